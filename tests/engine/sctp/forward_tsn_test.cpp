// FORWARD-TSN and I-FORWARD-TSN intake on one receiving association: the
// cumulative TSN jumps, abandoned fragments leave the streams, and what the
// skip completes becomes readable.
#include <gtest/gtest.h>

#include "tests/engine/sctp/data_fixture.h"

namespace telvo::sctp::testing {
namespace {

// Each chunk travels in a packet of its own, so the association takes the list as separate
// arrivals in the given order.
void feed_data(Association& a, std::initializer_list<ChunkPayloadData> chunks) {
  for (const auto& c : chunks) feed(a, packet_of(kLocalAid, c));
}

bool has_readable_event(const Association& a, uint16_t id) {
  return std::ranges::any_of(a.events, [id](const AssociationEvent& e) {
    return e.kind == AssociationEventKind::Stream && e.stream.kind == StreamEventKind::Readable &&
           e.stream.stream_id == id;
  });
}

TEST(ForwardTsnIntake, OutdatedChunkOnlyAsksForASack) {
  Association a = established_server();
  feed_data(a, {peer_data(77, 1, 0)});
  (void)gather_at(a, kStart);
  // The skip names TSN 77, which the data before it already reached, so nothing can advance. The
  // gather above took what was waiting to be sent, so the SACK seen below is the answer to this
  // chunk.
  feed(a, packet_of(kLocalAid, forward_tsn(77)));
  EXPECT_EQ(a.peer_cumulative_tsn, 77u);
  auto g = gather_at(a, kStart);
  ASSERT_EQ(g.sacks.size(), 1u);
  EXPECT_EQ(g.sacks[0].cumulative_tsn_ack, 77u);
  // The SACK left at kStart itself, so no delayed acknowledgement may stay armed.
  EXPECT_FALSE(a.timer(TimerKind::Ack).deadline.has_value());
}

TEST(ForwardTsnIntake, JumpOverAGapLetsStoredTsnsFollow) {
  Association a = established_server();
  // TSNs 77 to 79 are missing, so 80 and 81 wait in the received queue and the cumulative TSN
  // stays at 76.
  feed_data(a, {peer_data(80, 1, 3), peer_data(81, 1, 4)});
  EXPECT_EQ(a.peer_cumulative_tsn, 76u);
  feed(a, packet_of(kLocalAid, forward_tsn(79, {{1, 2}})));
  EXPECT_EQ(a.peer_cumulative_tsn, 81u);
  EXPECT_TRUE(a.received_queue.empty());
  // SSNs 3 and 4 follow the skipped 0 to 2 and are read in order.
  ASSERT_TRUE(a.stream_is_readable(1));
  EXPECT_EQ(a.read_message(1)->ssn, 3);
  EXPECT_EQ(a.read_message(1)->ssn, 4);
  // Data the skip passed over is a duplicate when it comes late.
  feed_data(a, {peer_data(78, 1, 1)});
  // TSN 78 lies below 81, so no message may come of it even though its payload was never seen
  // before.
  EXPECT_FALSE(a.read_message(1).has_value());
  EXPECT_EQ(a.peer_cumulative_tsn, 81u);
}

TEST(ForwardTsnIntake, OrderedSkipDropsIncompleteMessagesAndFreesTheNext) {
  Association a = established_server();
  ASSERT_TRUE(a.open_local_stream(1).has_value());
  auto& queue = a.streams.at(1).reassembly;
  // With SSN 3 expected first, the incomplete message at TSN 77 holds back the complete SSN 4.
  queue.set_next_ssn(3);
  // SSN 3 incomplete, 4 complete, 5 incomplete (its end at 81 is lost), 7 incomplete.
  feed_data(a, {peer_data(77, 1, 3, true, false), peer_data(79, 1, 4), peer_data(80, 1, 5, true, false),
                peer_data(83, 1, 7, true, false)});
  EXPECT_FALSE(queue.is_readable());
  // Earlier events go, so the Readable found below was raised by the skip.
  a.events.clear();
  feed(a, packet_of(kLocalAid, forward_tsn(81, {{1, 5}})));
  EXPECT_EQ(a.peer_cumulative_tsn, 81u);
  // Skipping through SSN 5 makes 6 the next expected, yet the complete SSN 4 is kept for reading;
  // the incomplete 3 and 5 are dropped.
  EXPECT_EQ(queue.next_ssn(), 6);
  EXPECT_TRUE(has_readable_event(a, 1));
  auto m = a.read_message(1);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->ssn, 4);
  EXPECT_FALSE(a.read_message(1).has_value());
  EXPECT_EQ(queue.byte_total(), 10u);  // SSN 7 waits for its end
}

TEST(ForwardTsnIntake, UnorderedSkipReachesEveryStreamButKeepsWholeMessages) {
  Association a = established_server();
  feed_data(a, {peer_data(77, 1, 0, true, false, true), peer_data(78, 2, 0, true, true, true),
                peer_data(80, 2, 0, true, false, true)});
  // The chunk lists no stream, so unordered fragments are judged by TSN: 77 goes, 80 stays, and 78
  // is kept because it is a whole message.
  feed(a, packet_of(kLocalAid, forward_tsn(79)));
  EXPECT_EQ(a.streams.at(1).reassembly.byte_total(), 0u);
  EXPECT_EQ(a.streams.at(2).reassembly.unordered_fragment_count(), 1u);  // TSN 80 lies beyond the skip
  auto m = a.read_message(2);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->fragments.front().tsn, 78u);
  EXPECT_EQ(a.peer_cumulative_tsn, 80u);
}

TEST(ForwardTsnIntake, IForwardTsnNamesMessagesByTheirLow16Bits) {
  Association a = established_server();
  ASSERT_TRUE(a.open_local_stream(1).has_value());
  feed_data(a, {peer_data(77, 1, 2, true, false), peer_data(80, 1, 6)});
  ChunkIForwardTsn skip;
  skip.new_cumulative_tsn = 79;
  // 0x10005 has 5 in its low 16 bits, so the expected SSN becomes 6 and the waiting message at TSN
  // 80 is freed.
  skip.streams = {{1, false, 0x10005}, {9, false, 3}};  // stream 9 has no entry: ignored
  feed(a, packet_of(kLocalAid, skip));
  EXPECT_EQ(a.streams.at(1).reassembly.next_ssn(), 6);
  EXPECT_EQ(a.read_message(1)->ssn, 6);
  EXPECT_FALSE(a.streams.contains(9));
  EXPECT_EQ(a.peer_cumulative_tsn, 80u);
}

TEST(ForwardTsnIntake, PeerWithoutTheExtensionGetsAnErrorAndNothingMoves) {
  Association a = make_association(Side::Server);
  ChunkInit init = peer_init();
  // Without parameters the INIT announces no FORWARD-TSN support, which is the condition under
  // test.
  init.params.clear();
  feed(a, packet_of(0, init));
  feed(a, packet_of(kLocalAid, cookie_echo(*a.issued_cookie)));
  (void)gather_at(a, kStart);
  ASSERT_EQ(a.state, AssociationState::Established);
  feed(a, packet_of(kLocalAid, forward_tsn(90)));
  EXPECT_EQ(a.peer_cumulative_tsn, 76u);
  EXPECT_EQ(a.state, AssociationState::Established);
  auto g = gather_at(a, kStart);
  ASSERT_EQ(g.errors.size(), 1u);
  ASSERT_EQ(g.errors[0].error_causes.size(), 1u);
  EXPECT_EQ(g.errors[0].error_causes[0].code.value, 0);
  EXPECT_TRUE(g.errors[0].error_causes[0].raw.empty());
}

}  // namespace
}  // namespace telvo::sctp::testing
