// Stream retirement, the stream event order and deferred skips: a stream the
// peer resets while its data is unread keeps that data readable, its later
// generations wait in the held table, and the events come in a usable order.
#include <gtest/gtest.h>

#include "tests/engine/sctp/reset_fixture.h"

namespace telvo::sctp::testing {
namespace {

using Words = std::vector<std::string>;

// Stream 1 holds one unread message (TSN 77); the peer then resets it with
// its last TSN at 77 and gets this side's answering request (our RSN 1000).
Association retiring_stream_one() {
  Association a = established_server();
  feed_chunks(a, {peer_data(77, 1, 0)});
  EXPECT_EQ(take_events(a), (Words{"Accepted 1", "Data", "Readable 1"}));
  feed(a, packet_of(kPeerAid, reset_request(kPeerRsn, 77, {1})));
  auto answer = reconfigs_at(a);
  EXPECT_EQ(answer.order, "RA");
  EXPECT_EQ(a.stream_boundaries.at(1), std::deque<uint32_t>{77});
  return a;
}

TEST(StreamRetirement, OldMessageFirstThenRemovedThenTheNewGenerationFromSsnZero) {
  Association a = retiring_stream_one();
  // The peer reopens the id: the new data waits; the peer performs our
  // request. Nothing of stream 1 may be taken before the old message.
  feed_chunks(a, {peer_data(78, 1, 0), peer_data(79, 1, 1)});
  feed(a, packet_of(kPeerAid, reset_response(kOurRsn, ReconfigResult::SuccessPerformed)));
  EXPECT_EQ(a.held_chunks.size(), 2u);
  EXPECT_TRUE(take_events(a).empty());
  EXPECT_TRUE(a.is_stream_reset_pending(1));
  EXPECT_FALSE(a.stream_is_writable(1));
  EXPECT_EQ(a.open_local_stream(1).error().kind(), SctpError::ErrStreamAlreadyExist);

  auto old = a.read_message(1);
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->fragments.front().tsn, 77u);
  EXPECT_EQ(take_events(a), (Words{"Removed 1", "ResetDone 1", "StreamRemoved 1", "Accepted 1", "Data",
                                   "Readable 1", "Data", "Readable 1"}));
  EXPECT_TRUE(a.held_chunks.empty());
  EXPECT_FALSE(a.is_stream_reset_pending(1));
  EXPECT_TRUE(a.removals_ready.empty());
  EXPECT_TRUE(a.removals_taken.empty());
  for (uint16_t ssn : {0, 1}) {
    auto m = a.read_message(1);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->ssn, ssn);
  }
  EXPECT_TRUE(a.stream_is_writable(1));
}

TEST(StreamRetirement, TwoResetsWithoutDataBetweenRetireInOneRun) {
  Association a = retiring_stream_one();
  feed(a, packet_of(kPeerAid, reset_request(kPeerRsn + 1, 77, {1})));
  feed_chunks(a, {peer_data(78, 1, 0)});
  EXPECT_EQ(a.stream_boundaries.at(1), (std::deque<uint32_t>{77, 77}));
  ASSERT_TRUE(a.read_message(1).has_value());
  EXPECT_EQ(take_events(a), (Words{"Removed 1", "Removed 1", "StreamRemoved 1", "Accepted 1", "Data", "Readable 1"}));
  EXPECT_FALSE(a.stream_boundaries.contains(1));
  EXPECT_EQ(a.read_message(1)->fragments.front().tsn, 78u);
}

TEST(StreamRetirement, ALocalCloseDiscardsTheOldDataAndTheWaitingGenerations) {
  Association a = retiring_stream_one();
  feed_chunks(a, {peer_data(78, 1, 0)});
  const uint32_t credit = a.receive_window_credit();
  ASSERT_TRUE(a.close_stream(1).has_value());
  EXPECT_TRUE(a.held_chunks.empty());
  EXPECT_FALSE(a.stream_boundaries.contains(1));
  EXPECT_EQ(a.receive_window_credit(), credit + 20);
  // The peer's close still awaits its answer: the closed entry stays.
  EXPECT_TRUE(a.streams.contains(1));
  EXPECT_FALSE(a.stream_is_readable(1));
  EXPECT_EQ(take_events(a), Words{"Removed 1"});
  EXPECT_EQ(a.removals_taken.at(1), 1u);
}

TEST(StreamRetirement, AnOversizedHeldGenerationFailsTheIntake) {
  auto config = std::make_shared<TransportConfig>(*TransportConfig::make(25));
  Association a = make_association(Side::Server, config);
  feed(a, packet_of(0, peer_init()));
  feed(a, packet_of(kLocalAid, cookie_echo(*a.issued_cookie)));
  feed_chunks(a, {peer_data(77, 1, 0)});
  feed(a, packet_of(kPeerAid, reset_request(kPeerRsn, 77, {1})));
  feed_chunks(a, {peer_data(78, 1, 0, true, false, false, 20)});
  EXPECT_EQ(a.held_chunks.size(), 1u);
  // The held generation's message would reach 40 bytes, over the limit of 25.
  feed_chunks(a, {peer_data(79, 1, 0, false, true, false, 20)});
  EXPECT_EQ(a.state, AssociationState::Closed);
}

TEST(StreamEventOrder, AWaitingRemovedHoldsBackOnlyItsOwnIdsLaterEvents) {
  Association a = established_server();
  const auto stream = [](StreamEventKind k, uint16_t id) { return AssociationEvent::of_stream(k, id); };
  a.events = {stream(StreamEventKind::Removed, 1), stream(StreamEventKind::BufferedAmountLow, 1),
              stream(StreamEventKind::ResetDone, 1), stream(StreamEventKind::Readable, 1),
              AssociationEvent::data_received(), stream(StreamEventKind::BufferedAmountLow, 2),
              AssociationEvent::reset_failed(2, 0)};
  EXPECT_EQ(take_events(a), (Words{"Readable 1", "Data", "BufferedAmountLow 2", "ResetFailed(0) 2"}));
  // Once retired, Removed leaves first and lets the rest follow.
  count_up(a.removals_ready, 1);
  EXPECT_EQ(take_events(a), (Words{"Removed 1", "BufferedAmountLow 1", "ResetDone 1"}));
  EXPECT_TRUE(a.removals_ready.empty());
  EXPECT_TRUE(a.removals_taken.empty());

  // Once Closed, the queue is taken in order and counts nothing.
  a.events = {stream(StreamEventKind::Removed, 3), stream(StreamEventKind::ResetDone, 3)};
  a.close(CloseReason::Ended);
  EXPECT_EQ(take_events(a), (Words{"Removed 3", "ResetDone 3", "Terminated"}));
  EXPECT_TRUE(a.removals_taken.empty());
}

TEST(DeferredSkips, ASkipForTheHeldGenerationWaitsUntilItIsCurrent) {
  Association a = retiring_stream_one();
  // New generation: SSN 0 begins at 78 and ends at 79, which the peer
  // abandons; SSN 1 is whole at 80.
  feed_chunks(a, {peer_data(78, 1, 0, true, false), peer_data(80, 1, 1)});
  feed(a, packet_of(kPeerAid, forward_tsn(79, {{1, 0}})));
  EXPECT_EQ(a.peer_cumulative_tsn, 80u);
  // Kept for the generation after the boundary (with the unordered skip
  // every FORWARD-TSN implies), not applied to the old queue; the abandoned
  // fragment is dropped from the held table at once.
  ASSERT_EQ(a.deferred_skips.at(1).size(), 2u);
  EXPECT_EQ(a.deferred_skips.at(1)[0], (DeferredSkip{std::nullopt, false, 0, 79}));
  EXPECT_EQ(a.deferred_skips.at(1)[1], (DeferredSkip{std::nullopt, true, 0, 79}));
  EXPECT_EQ(a.held_chunks.size(), 1u);
  EXPECT_TRUE(a.held_chunks.contains(80));
  EXPECT_EQ(a.streams.at(1).reassembly.next_ssn(), 0);

  // A second skip of the same generation with another SSN adds a record;
  // the unordered one is raised in place.
  feed(a, packet_of(kPeerAid, forward_tsn(81, {{1, 2}})));
  ASSERT_EQ(a.deferred_skips.at(1).size(), 3u);
  EXPECT_EQ(a.deferred_skips.at(1)[1].tsn, 81u);
  EXPECT_EQ(a.deferred_skips.at(1)[2], (DeferredSkip{std::nullopt, false, 2, 81}));

  ASSERT_TRUE(a.read_message(1).has_value());
  // Retired: the skip of SSN 0 lets SSN 1 be read; the one of SSN 2 waits on.
  auto m = a.read_message(1);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->ssn, 1);
  EXPECT_EQ(a.deferred_skips.at(1).size(), 1u);
}

TEST(DeferredSkips, RecordsTakeTheEpochOfTheResetThatMeetsThem) {
  Association a = retiring_stream_one();
  feed_chunks(a, {peer_data(78, 1, 0, true, false)});
  feed(a, packet_of(kPeerAid, forward_tsn(79, {{1, 0}})));
  ASSERT_EQ(a.deferred_skips.at(1).size(), 2u);
  // A second peer reset of the stream ends that generation at TSN 79.
  feed(a, packet_of(kPeerAid, reset_request(kPeerRsn + 1, 79, {1})));
  EXPECT_EQ(a.stream_boundaries.at(1), (std::deque<uint32_t>{77, 79}));
  EXPECT_EQ(a.deferred_skips.at(1)[0].epoch, std::optional<uint32_t>{79});
  // Retiring both generations drops the record with its generation.
  ASSERT_TRUE(a.read_message(1).has_value());
  EXPECT_FALSE(a.stream_boundaries.contains(1));
  EXPECT_FALSE(a.deferred_skips.contains(1));
  EXPECT_FALSE(a.streams.contains(1));
}

}  // namespace
}  // namespace telvo::sctp::testing
