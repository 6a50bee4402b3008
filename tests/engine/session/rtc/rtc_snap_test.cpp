// The SCTP start from the answer: SNAP from two INIT chunks exchanged in the
// SDP, the fallback to the plain start, and a start that fails.
#include <gtest/gtest.h>

#include "tests/engine/session/rtc/rtc_pair.h"

namespace telvo::rtc {
namespace {

using testing::replace_all;
using testing::RtcPair;
using testing::sdp_value;

// Both arguments matter when two ends are paired: the SNAP test gives them seeds 1 and 2, so their
// configs differ.
RtcConfig snap_config(uint64_t seed) {
  RtcConfig config = testing::seeded_config(seed);
  config.snap = true;
  return config;
}

TEST(RtcSnap, TwoInitChunksInTheSdpStartTheAssociationWithoutAHandshake) {
  RtcPair pair(snap_config(1), snap_config(2));
  auto t = pair.offers();
  ASSERT_FALSE(sdp_value(t.a_offer, "a=sctp-init:").empty());
  // Both ends made an offer, so neither is a plain answerer: each takes the other's offer,
  // rewritten as the answer to its own.
  auto ra = pair.a().rtc->accept_answer(std::move(t.a_pending),
                                        *sdp::Sdp::parse(RtcPair::as_answer(t.b_offer, t.a_offer, "passive")));
  auto rb = pair.b().rtc->accept_answer(std::move(t.b_pending),
                                        *sdp::Sdp::parse(RtcPair::as_answer(t.a_offer, t.b_offer, "actpass")));
  ASSERT_TRUE(ra.has_value()) << ra.error().display();
  ASSERT_TRUE(rb.has_value()) << rb.error().display();
  // Checked before `run`, so the Snap state has to come from `accept_answer` itself and not from
  // later packets.
  EXPECT_EQ(pair.a().rtc->sctp().start, SctpStartState::Snap);
  EXPECT_EQ(pair.b().rtc->sctp().start, SctpStartState::Snap);
  ASSERT_TRUE(pair.run([&] { return pair.established() && pair.b().first<Event::ChannelOpen>(); }));
  EXPECT_TRUE(pair.established());
  EXPECT_NE(pair.b().first<Event::ChannelOpen>(), nullptr);
}

TEST(RtcSnap, AnAnswerWithoutAUsableInitFallsBackToThePlainStart) {
  // The empty string means no attribute is inserted at all; "AAA" is three characters, which is no
  // complete padded Base64 group. Both must count as no INIT rather than as an error.
  for (std::string init : {std::string(), std::string("AAA")}) {
    SCOPED_TRACE(init);
    // A new pair for each value, because `accept_answer` consumes the pending offer.
    RtcPair pair(snap_config(1));
    auto t = pair.offers();
    std::string answer = RtcPair::as_answer(t.b_offer, t.a_offer, "passive");
    // The attribute goes in just before the max-message-size line. That line must exist: with
    // `npos` as the position, `insert` throws.
    if (!init.empty()) answer.insert(answer.find("a=max-message-size"), "a=sctp-init:" + init + "\r\n");
    ASSERT_TRUE(pair.a().rtc->accept_answer(std::move(t.a_pending), *sdp::Sdp::parse(answer)).has_value());
    EXPECT_EQ(pair.a().rtc->sctp().start, SctpStartState::Client);
    EXPECT_FALSE(pair.a().rtc->sctp().snap.has_value());
  }
}

TEST(RtcSnap, AFailedStartStillInstallsTheOfferedChannels) {
  RtcPair pair(snap_config(1));
  auto t = pair.offers();
  std::string answer = RtcPair::as_answer(t.b_offer, t.a_offer, "passive");
  // Canonical Base64 of four bytes that are no INIT chunk.
  answer.insert(answer.find("a=max-message-size"), "a=sctp-init:AQIDBA==\r\n");
  auto result = pair.a().rtc->accept_answer(std::move(t.a_pending), *sdp::Sdp::parse(answer));
  // Unlike "AAA" above, this value decodes, so the bad chunk is reported as an error and does not
  // lead to the plain start.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), RtcError::Kind::Sctp);
  // `rfind` from position 0 can only match at the start, so 0 means the text has this prefix.
  EXPECT_EQ(result.error().display().rfind("SNAP error: ", 0), 0u) << result.error().display();
  EXPECT_EQ(pair.a().rtc->sctp().start, SctpStartState::NotStarted);
  // The error comes back from the start alone; the channel offered before it keeps its entry and
  // its config.
  ASSERT_EQ(pair.a().rtc->channel_configs().entries().size(), 1u);
  EXPECT_TRUE(pair.a().rtc->channel_configs().entries()[0].config.has_value());
}

TEST(RtcSnap, MaxMessageSizeOfTheAnswerIsClampedToThirtyTwoBits) {
  struct Case {
    std::string value;
    uint32_t stored;
  };
  // In SDP a value of 0 means no limit, so it is stored as the largest 32-bit number. 5000000000
  // exceeds 4294967295 and is cut to it, while 1024 fits and stays.
  for (const auto& c : {Case{"0", 4294967295u}, Case{"5000000000", 4294967295u}, Case{"1024", 1024u}}) {
    RtcPair pair;
    auto t = pair.offers();
    std::string answer = RtcPair::as_answer(t.b_offer, t.a_offer, "passive");
    // The current value is read from the answer first, so the replacement holds whatever size the
    // peer offers.
    replace_all(answer, "a=max-message-size:" + sdp_value(answer, "a=max-message-size:"),
                "a=max-message-size:" + c.value);
    ASSERT_TRUE(pair.a().rtc->accept_answer(std::move(t.a_pending), *sdp::Sdp::parse(answer)).has_value());
    EXPECT_EQ(pair.a().rtc->sctp().remote_max_message_size, c.stored);
  }
}

}  // namespace
}  // namespace telvo::rtc
