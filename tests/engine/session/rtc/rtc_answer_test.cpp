// Answer acceptance: the refusals with their texts and what each leaves
// behind, the DTLS role from a=setup, and the choice of the remote
// fingerprint.
#include <gtest/gtest.h>

#include "tests/engine/session/rtc/rtc_pair.h"

namespace telvo::rtc {
namespace {

using testing::replace_all;
using testing::RtcPair;
using testing::sdp_value;

// A's answer as B's offer renamed, with `edit` applied to the text.
struct AnswerCase {
  RtcPair pair;
  RtcPair::Texts texts = pair.offers();
  std::string answer = RtcPair::as_answer(texts.b_offer, texts.a_offer, "passive");

  std::expected<void, RtcError> accept() {
    auto parsed = sdp::Sdp::parse(answer);
    EXPECT_TRUE(parsed.has_value()) << parsed.error().display();
    return pair.a().rtc->accept_answer(std::move(texts.a_pending), std::move(*parsed));
  }
  void remove_lines(const std::string& prefix) {
    for (size_t at = answer.find(prefix); at != std::string::npos; at = answer.find(prefix)) {
      answer.erase(at, answer.find("\r\n", at) + 2 - at);
    }
  }
};

TEST(RtcAnswer, RefusalsCarryTheirTextAndLeaveTheirState) {
  struct Case {
    const char* name;
    std::function<void(AnswerCase&)> edit;
    std::string text;
    bool credentials_applied;
    bool role_decided;
    RtcState state;
  };
  const Case cases[] = {
      {"no credentials", [](AnswerCase& c) { c.remove_lines("a=ice-ufrag:"); }, "remote sdp: missing a=ice-ufrag/pwd",
       false, false, RtcState::Alive},
      {"no fingerprint", [](AnswerCase& c) { c.remove_lines("a=fingerprint:"); }, "remote sdp: missing a=fingerprint",
       true, true, RtcState::Closed},
      {"no group", [](AnswerCase& c) { c.remove_lines("a=group:"); },
       "SDP inconsistent: Session attribute a=group missing", true, true, RtcState::Alive},
      {"group too long",
       [](AnswerCase& c) {
         const std::string mid = sdp_value(c.answer, "a=mid:");
         replace_all(c.answer, "a=group:BUNDLE " + mid, "a=group:BUNDLE " + mid + " zz");
       },
       "SDP inconsistent: a=group mid count doesn't match m-line count 2 != 1", true, true, RtcState::Alive},
      {"mid not offered",
       [](AnswerCase& c) {
         const std::string mid = sdp_value(c.answer, "a=mid:");
         replace_all(c.answer, mid + "\r\n", "zz9\r\n");
       },
       "remote sdp: Mid in answer is not in offer: zz9", true, true, RtcState::Alive},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerCase answer;
    c.edit(answer);
    auto result = answer.accept();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), c.text);
    const Rtc& rtc = *answer.pair.a().rtc;
    EXPECT_EQ(rtc.ice_agent().remote_credentials().has_value(), c.credentials_applied);
    EXPECT_EQ(rtc.dtls_active().has_value(), c.role_decided);
    EXPECT_EQ(rtc.state(), c.state);
    EXPECT_FALSE(rtc.sctp().started());
  }
}

TEST(RtcAnswer, AStaleOfferIsRefusedAndChangesNothing) {
  RtcPair pair;
  auto first = pair.a().rtc->create_offer();
  (void)pair.a().rtc->add_channel(ChannelConfig{"more", "", std::nullopt, Reliability{}, true});
  ASSERT_TRUE(pair.a().rtc->create_offer().has_value());
  auto answer = sdp::Sdp::parse(RtcPair::as_answer(pair.b().rtc->create_offer()->sdp.to_text(),
                                                   first->sdp.to_text(), "passive"));
  auto result = pair.a().rtc->accept_answer(std::move(first->pending), std::move(*answer));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "Changes made out of order");
  EXPECT_FALSE(pair.a().rtc->ice_agent().remote_credentials().has_value());
  EXPECT_FALSE(pair.a().rtc->dtls_active().has_value());
}

TEST(RtcAnswer, BothIceLiteIsRefused) {
  RtcConfig lite = testing::seeded_config(1);
  lite.ice_lite = true;
  AnswerCase c{RtcPair(std::move(lite))};
  c.answer.insert(c.answer.find("a=group:"), "a=ice-lite\r\n");
  auto result = c.accept();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "remote sdp: Both peers being ICE-Lite not supported");
}

TEST(RtcAnswer, PassiveMakesThisSideTheDtlsClient) {
  struct Case {
    std::string setup;  // empty: no a=setup line
    bool client;
  };
  for (const auto& c : {Case{"passive", true}, Case{"active", false}, Case{"actpass", false}, Case{"", false}}) {
    SCOPED_TRACE(c.setup);
    AnswerCase answer;
    if (c.setup.empty()) {
      answer.remove_lines("a=setup:");
    } else {
      replace_all(answer.answer, "a=setup:passive", "a=setup:" + c.setup);
    }
    ASSERT_TRUE(answer.accept().has_value());
    EXPECT_EQ(answer.pair.a().rtc->dtls_active(), c.client);
    EXPECT_EQ(answer.pair.a().rtc->sctp().start, c.client ? SctpStartState::Client : SctpStartState::Server);
    // A client sends its ClientHello without waiting for a datagram; it
    // waits for a send path, which ICE has not given yet.
    EXPECT_EQ(answer.pair.a().rtc->sctp().association() != nullptr, c.client);
  }
}

TEST(RtcAnswer, TheStrongestFingerprintIsStoredTheEarliestOnATie) {
  struct Case {
    const char* first;
    const char* second;
    std::string stored_name;
    size_t stored_length;
  };
  const Case cases[] = {{"sha-1", "SHA-256", "SHA-256", 32}, {"sha-256", "sha-256", "sha-256", 20}};
  for (const auto& c : cases) {
    AnswerCase answer;
    const std::string line = "a=fingerprint:sha-256 " + sdp_value(answer.answer, "a=fingerprint:sha-256 ");
    const std::string sha1_digest = "01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:10:11:12:13:14";
    const std::string first = std::string("a=fingerprint:") + c.first + " " + sha1_digest + "\r\n";
    const std::string second =
        std::string("a=fingerprint:") + c.second + " " + sdp_value(answer.answer, "a=fingerprint:sha-256 ") + "\r\n";
    replace_all(answer.answer, line + "\r\n", first + second);
    ASSERT_TRUE(answer.accept().has_value());
    const auto& stored = answer.pair.a().rtc->remote_fingerprint();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->hash_func, c.stored_name);
    EXPECT_EQ(stored->bytes.size(), c.stored_length);
  }
}

TEST(RtcAnswer, AnUpperCaseHashNameStillPassesTheCertificateCheck) {
  RtcPair pair;
  auto t = pair.offers();
  std::string a_answer = RtcPair::as_answer(t.b_offer, t.a_offer, "passive");
  replace_all(a_answer, "a=fingerprint:sha-256", "a=fingerprint:SHA-256");
  ASSERT_TRUE(pair.a().rtc->accept_answer(std::move(t.a_pending), *sdp::Sdp::parse(a_answer)).has_value());
  ASSERT_TRUE(pair.b()
                  .rtc->accept_answer(std::move(t.b_pending),
                                      *sdp::Sdp::parse(RtcPair::as_answer(t.a_offer, t.b_offer, "actpass")))
                  .has_value());
  ASSERT_TRUE(pair.run([&] { return pair.established(); }));
  EXPECT_TRUE(pair.established());
  EXPECT_TRUE(pair.a().errors.empty());
}

TEST(RtcAnswer, AForeignCertificateClosesTheSession) {
  RtcPair pair;
  auto t = pair.offers();
  std::string a_answer = RtcPair::as_answer(t.b_offer, t.a_offer, "passive");
  const std::string digest = sdp_value(a_answer, "a=fingerprint:sha-256 ");
  std::string other = digest;
  other[0] = other[0] == 'A' ? 'B' : 'A';
  replace_all(a_answer, digest, other);
  ASSERT_TRUE(pair.a().rtc->accept_answer(std::move(t.a_pending), *sdp::Sdp::parse(a_answer)).has_value());
  ASSERT_TRUE(pair.b()
                  .rtc->accept_answer(std::move(t.b_pending),
                                      *sdp::Sdp::parse(RtcPair::as_answer(t.a_offer, t.b_offer, "actpass")))
                  .has_value());
  ASSERT_TRUE(pair.run([&] { return !pair.a().errors.empty(); }));
  ASSERT_FALSE(pair.a().errors.empty());
  EXPECT_EQ(pair.a().errors.front().display(), "remote sdp: remote fingerprint no match");
  EXPECT_EQ(pair.a().rtc->state(), RtcState::Closed);
  EXPECT_FALSE(pair.a().rtc->dtls_connected());
}

}  // namespace
}  // namespace telvo::rtc
