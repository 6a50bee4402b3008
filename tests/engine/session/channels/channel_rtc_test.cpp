// Data channels between two engine sessions in memory, through ICE, DTLS
// and SCTP: the carrier's five agreed lanes, in-band opens after the
// connection is up, handles and their writes, and the answer's maximum
// message size.
#include <gtest/gtest.h>

#include <string>

#include "tests/engine/session/rtc/rtc_pair.h"

namespace telvo::rtc {
namespace {

using testing::PairPeer;
using testing::RtcPair;

// The carrier's lanes 1 to 4; lane 0 "ctl" is the pair's own.
void add_lanes(Rtc& rtc) {
  // The third field is the agreed stream id. Both sides must add the same four, since negotiated
  // channels are not announced in-band.
  ASSERT_TRUE(rtc.add_channel({"in", "", uint16_t{1}, Reliability::reliable(), true}).has_value());
  ASSERT_TRUE(rtc.add_channel({"mv", "", uint16_t{2}, Reliability::max_retransmits(0), false}).has_value());
  ASSERT_TRUE(rtc.add_channel({"vid", "", uint16_t{3}, Reliability::reliable(), true}).has_value());
  ASSERT_TRUE(rtc.add_channel({"file", "", uint16_t{4}, Reliability::reliable(), true}).has_value());
}

std::vector<Event::ChannelOpen> opens(const PairPeer& p) {
  std::vector<Event::ChannelOpen> out;
  for (const auto& e : p.events)
    if (const auto* o = std::get_if<Event::ChannelOpen>(&e.value)) out.push_back(*o);
  return out;
}

std::vector<ChannelData> data(const PairPeer& p) {
  std::vector<ChannelData> out;
  for (const auto& e : p.events)
    if (const auto* d = std::get_if<ChannelData>(&e.value)) out.push_back(*d);
  return out;
}

// Starts each test with all five lanes open on both sides, so the open counts in the tests begin
// at 5, not 0. The lanes are added before the negotiation. If an ASSERT in SetUp fails, gtest
// skips the test body.
struct Lanes : ::testing::Test {
  RtcPair pair;
  void SetUp() override {
    add_lanes(*pair.a().rtc);
    add_lanes(*pair.b().rtc);
    auto [ra, rb] = pair.negotiate();
    ASSERT_TRUE(ra && rb);
    ASSERT_TRUE(pair.run([&] { return opens(pair.a()).size() == 5 && opens(pair.b()).size() == 5; }));
  }
  // True only when the channel is usable, the write gave no error and the message was accepted, so
  // a test can assert on one value.
  bool write(PairPeer& p, ChannelId id, const std::vector<uint8_t>& m, bool binary = true) {
    auto channel = p.rtc->channel(id);
    if (!channel) return false;
    auto written = channel->write(m, binary);
    return written && *written;
  }
};

TEST_F(Lanes, OpenOnBothSidesInLaneOrderAndCarryMessagesBothWays) {
  const char* labels[] = {"ctl", "in", "mv", "vid", "file"};
  for (PairPeer* p : {&pair.a(), &pair.b()}) {
    const auto o = opens(*p);
    for (size_t lane = 0; lane < 5; ++lane) {
      EXPECT_EQ(o[lane].label, labels[lane]);
      // Channel id and stream id both equal the lane index here, because the lanes are added in
      // stream order after "ctl". The later tests rely on this when they write ChannelId{2} for
      // lane 2.
      EXPECT_EQ(o[lane].id.value, lane);
      ASSERT_TRUE(p->rtc->channel(o[lane].id).has_value());
      EXPECT_EQ(p->rtc->channel(o[lane].id)->stream_id(), lane);
    }
    EXPECT_TRUE(p->errors.empty());
  }
  for (uint64_t lane = 0; lane < 5; ++lane) {
    // The size grows with the lane, from 0 to 4000 bytes, so lane 0 also checks that an empty
    // message arrives as a message of its own.
    const std::vector<uint8_t> m(static_cast<size_t>(lane) * 1000, static_cast<uint8_t>(lane));
    ASSERT_TRUE(write(pair.a(), ChannelId{lane}, m));
    ASSERT_TRUE(write(pair.b(), ChannelId{lane}, m, false));
  }
  ASSERT_TRUE(pair.run([&] { return data(pair.a()).size() == 5 && data(pair.b()).size() == 5; }));
  for (uint64_t lane = 0; lane < 5; ++lane) {
    // Indexing by lane expects the messages to arrive in the order they were written, across lanes
    // as well as within one.
    EXPECT_EQ(data(pair.b())[lane], (ChannelData{ChannelId{lane}, true, std::vector<uint8_t>(lane * 1000, uint8_t(lane))}));
    EXPECT_FALSE(data(pair.a())[lane].binary);
  }
}

TEST_F(Lanes, InBandChannelsAddedLaterOpenByParity) {
  // A is the DTLS and so the SCTP client: even ids from 0 that are free,
  // B odd ones. The agreed lanes hold 0 to 4.
  auto ia = pair.a().rtc->add_channel({"late-a", "p", std::nullopt, Reliability::max_packet_lifetime(300), false});
  // No stream id is given, so each side picks its own. Lanes 0, 2 and 4 hold the low even ids and
  // A gets 6; 1 and 3 are held and B gets 5.
  auto ib = pair.b().rtc->add_channel({"late-b", "", std::nullopt, Reliability::reliable(), true});
  ASSERT_TRUE(ia && ib);
  // Only channels on an existing m-line: no offer, the configuration is in.
  EXPECT_FALSE(pair.a().rtc->create_offer().has_value());
  EXPECT_FALSE(pair.b().rtc->create_offer().has_value());
  // Seven is the five lanes plus both late channels: each side reports an open for its own channel
  // and for the one its peer announced.
  ASSERT_TRUE(pair.run([&] { return opens(pair.a()).size() == 7 && opens(pair.b()).size() == 7; }));
  EXPECT_EQ(pair.a().rtc->channel(*ia)->stream_id(), 6);
  EXPECT_EQ(pair.b().rtc->channel(*ib)->stream_id(), 5);
  // The peer learns the channel from its OPEN, with a fresh id.
  const auto b_opens = opens(pair.b());
  // Looked up by label, so the test does not depend on which of the two late channels opened first
  // on B.
  const auto peer = std::ranges::find(b_opens, std::string("late-a"), &Event::ChannelOpen::label);
  ASSERT_NE(peer, b_opens.end());
  // Channel ids are local to a session. The two sides share only the stream id, 6 on both, while
  // each names the channel by its own id.
  EXPECT_NE(peer->id, *ia);
  const auto stream = pair.b().rtc->channel(peer->id)->stream_id();
  EXPECT_EQ(stream, 6);
  ASSERT_TRUE(write(pair.b(), peer->id, {42}));
  ASSERT_TRUE(pair.run([&] { return !data(pair.a()).empty(); }));
  // The reply was written under B's id but must surface on A under the id that add_channel
  // returned there.
  EXPECT_EQ(data(pair.a()).back(), (ChannelData{*ia, true, {42}}));
}

TEST_F(Lanes, RefusedChannelsLeaveTheSessionWorking) {
  // Stream 2 already belongs to lane "mv", so the add must fail and name that stream.
  auto taken = pair.a().rtc->add_channel({"again", "", uint16_t{2}, Reliability::reliable(), true});
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().to_string(), "sctp_stream_id (2) exists already");
  auto long_label = pair.a().rtc->add_channel({std::string(1489, 'x'), "", std::nullopt, Reliability::reliable(), true});
  ASSERT_FALSE(long_label.has_value());
  EXPECT_EQ(long_label.error().kind, ChannelAddError::Kind::LabelTooLong);
  ASSERT_TRUE(write(pair.a(), ChannelId{0}, {1, 2}));
  // Traffic on lane 0 after both refusals shows that the failed adds did not disturb the open
  // channels.
  ASSERT_TRUE(pair.run([&] { return !data(pair.b()).empty(); }));
  // Nothing waits: the deadline is not pinned to now.
  ASSERT_TRUE(pair.drain(pair.a()));
  // A refused channel left behind as pending work would keep asking to be run at once; a deadline
  // in the future rules that out.
  EXPECT_GT(pair.a().deadline, pair.now());
}

TEST_F(Lanes, ClosingALaneReachesThePeer) {
  auto lane = pair.b().rtc->channel(ChannelId{2});
  ASSERT_TRUE(lane.has_value());
  lane->close();
  // Both sides must report exactly one close, the side that asked for it included.
  auto closed = [](const PairPeer& p) { return p.count<Event::ChannelClose>(); };
  ASSERT_TRUE(pair.run([&] { return closed(pair.a()) == 1 && closed(pair.b()) == 1; }));
  const auto* on_a = pair.a().first<Event::ChannelClose>();
  ASSERT_NE(on_a, nullptr);
  EXPECT_EQ(on_a->id, ChannelId{2});
  // After the close the id no longer yields a channel on A, even though it was B that closed it.
  EXPECT_FALSE(pair.a().rtc->channel(ChannelId{2}).has_value());
  // The other lanes still work.
  ASSERT_TRUE(write(pair.a(), ChannelId{3}, {3}));
  ASSERT_TRUE(pair.run([&] { return !data(pair.b()).empty(); }));
  EXPECT_TRUE(pair.a().errors.empty());
}

// A channel added locally is no handle yet: channel() stays empty before the negotiation, and
// still does once the answers are in and only A's own output has been drained.
TEST(ChannelWrite, NotUsableBeforeTheAssociationIsUp) {
  RtcPair pair;
  EXPECT_FALSE(pair.a().rtc->channel(ChannelId{0}).has_value());
  auto [ra, rb] = pair.negotiate();
  ASSERT_TRUE(ra && rb);
  ASSERT_TRUE(pair.drain(pair.a()));
  EXPECT_FALSE(pair.a().rtc->channel(ChannelId{0}).has_value());
}

TEST(ChannelWrite, AnswerWithoutMessageSizeLimitTakesLargeMessages) {
  // a=max-message-size:0 means no limit (RFC 8841 section 6): a message
  // above the 65536-byte default must still go.
  RtcPair pair;
  // The answers are built by hand from the two offers, which lets the test edit the one A receives
  // before it is accepted.
  auto t = pair.offers();
  std::string a_answer = RtcPair::as_answer(t.b_offer, t.a_offer, "passive");
  const std::string size = testing::sdp_value(a_answer, "a=max-message-size:");
  // An empty value would mean the answer has no such line and the replacement below would change
  // nothing, so the test stops here.
  ASSERT_FALSE(size.empty());
  // Only the answer given to A is changed, so the lifted limit applies to what A sends.
  testing::replace_all(a_answer, "a=max-message-size:" + size, "a=max-message-size:0");
  ASSERT_TRUE(pair.a().rtc->accept_answer(std::move(t.a_pending), *sdp::Sdp::parse(a_answer)));
  ASSERT_TRUE(pair.b().rtc->accept_answer(std::move(t.b_pending),
                                          *sdp::Sdp::parse(RtcPair::as_answer(t.a_offer, t.b_offer, "actpass"))));
  ASSERT_TRUE(pair.run([&] { return pair.a().rtc->channel(ChannelId{0}).has_value(); }));
  const std::vector<uint8_t> big(200000, 7);
  auto written = pair.a().rtc->channel(ChannelId{0})->write(big);
  ASSERT_TRUE(written.has_value()) << written.error().display();
  // The write must take the whole message: no error and no report of full capacity.
  EXPECT_TRUE(*written);
  ASSERT_TRUE(pair.run([&] { return !data(pair.b()).empty(); }));
  // One data event of the full 200000 bytes shows that the message arrived reassembled, not in
  // pieces.
  EXPECT_EQ(data(pair.b())[0].data.size(), big.size());
}

}  // namespace
}  // namespace telvo::rtc
