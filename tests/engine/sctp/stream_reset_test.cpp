// Stream reset on one association fed hand-made RE-CONFIG chunks: outgoing
// requests and their outcomes, and the sequencing of the peer's requests.
#include <gtest/gtest.h>

#include "tests/engine/sctp/reset_fixture.h"

namespace telvo::sctp::testing {
namespace {

using std::chrono::milliseconds;
using Ids = std::vector<uint16_t>;

Association with_streams(std::initializer_list<uint16_t> ids) {
  Association a = established_server();
  for (uint16_t id : ids) EXPECT_TRUE(a.open_local_stream(id).has_value());
  return a;
}

void write(Association& a, uint16_t id, size_t n = 100) {
  const std::vector<uint8_t> bytes(n, 7);
  ASSERT_TRUE(a.stream_write(id, bytes, PayloadProtocolIdentifier::Binary).has_value());
}

TEST(StreamResetOutgoing, WaitsForTheStreamsDataWhileStreamsWithoutDataLeaveTogether) {
  Association a = with_streams({1, 2, 3});
  write(a, 1);
  for (uint16_t id : {1, 2, 3}) ASSERT_TRUE(a.close_stream(id).has_value());
  EXPECT_FALSE(a.stream_is_writable(1));
  EXPECT_FALSE(a.stream_is_readable(1));

  // Stream 1's chunk goes into flight; 2 and 3 leave in one request behind it.
  auto first = reconfigs_at(a);
  ASSERT_EQ(first.all.data.size(), 1u);
  ASSERT_EQ(first.requests.size(), 1u);
  EXPECT_EQ(first.requests[0].reconfig_request_sequence_number, kOurRsn);
  EXPECT_EQ(first.requests[0].stream_identifiers, (Ids{2, 3}));
  EXPECT_EQ(first.requests[0].sender_last_tsn, first.all.data[0].tsn);
  EXPECT_EQ(first.requests[0].reconfig_response_sequence_number, kPeerRsn - 1);
  EXPECT_EQ(a.outstanding_reset_rsn, kOurRsn);
  EXPECT_TRUE(a.timer(TimerKind::Reconfig).deadline.has_value());

  // One request at a time; stream 1 still has data in flight.
  EXPECT_TRUE(reconfigs_at(a).requests.empty());
  feed(a, packet_of(kPeerAid, reset_response(kOurRsn, ReconfigResult::SuccessPerformed)));
  EXPECT_FALSE(a.outstanding_reset_rsn.has_value());
  EXPECT_FALSE(a.timer(TimerKind::Reconfig).deadline.has_value());
  EXPECT_TRUE(reconfigs_at(a).requests.empty());
  EXPECT_TRUE(a.is_stream_reset_pending(1));
  EXPECT_FALSE(a.is_stream_reset_pending(2));

  feed(a, packet_of(kPeerAid, sack_of(first.all.data[0].tsn)));
  auto second = reconfigs_at(a);
  ASSERT_EQ(second.requests.size(), 1u);
  EXPECT_EQ(second.requests[0].reconfig_request_sequence_number, kOurRsn + 1);
  EXPECT_EQ(second.requests[0].stream_identifiers, Ids{1});
  feed(a, packet_of(kPeerAid, reset_response(kOurRsn + 1, ReconfigResult::SuccessNop)));
  // This direction starts again from SSN 0; the closed entry stays without an event.
  EXPECT_EQ(a.streams.at(1).sequence_number, 0);
  EXPECT_EQ(a.streams.at(1).state, 0);
  EXPECT_FALSE(a.is_stream_reset_pending(1));
  EXPECT_EQ(take_events(a), std::vector<std::string>{"BufferedAmountLow 1"});
}

TEST(StreamResetOutgoing, FailedOutcomesMarkTheStreamsUntilALaterResetSucceeds) {
  struct Case {
    ReconfigResult result;
    uint8_t outcome;
  };
  for (const Case& c : {Case{ReconfigResult::Denied, 0}, Case{ReconfigResult::ErrorWrongSsn, 1},
                        Case{ReconfigResult::ErrorBadSequenceNumber, 1}}) {
    SCOPED_TRACE(to_string(c.result));
    Association a = with_streams({4});
    ASSERT_TRUE(a.close_stream(4).has_value());
    ASSERT_EQ(reconfigs_at(a).requests.size(), 1u);
    // An answer to another number is ignored.
    feed(a, packet_of(kPeerAid, reset_response(kOurRsn + 5, c.result)));
    EXPECT_EQ(a.outstanding_reset_rsn, kOurRsn);
    feed(a, packet_of(kPeerAid, reset_response(kOurRsn, c.result)));
    EXPECT_EQ(take_events(a), std::vector<std::string>{"ResetFailed(" + std::to_string(c.outcome) + ") 4"});
    EXPECT_TRUE(a.failed_reset_streams.contains(4));
    EXPECT_TRUE(a.is_stream_reset_pending(4));
    EXPECT_FALSE(a.stream_is_writable(4));
  }
}

TEST(StreamResetOutgoing, TheTimerResendsAndItsLimitFailsTheRequest) {
  auto config = std::make_shared<TransportConfig>(*TransportConfig::make(262144));
  config->init_retransmit_limit = 2;
  Association a = make_association(Side::Server, config);
  feed(a, packet_of(0, peer_init()));
  feed(a, packet_of(kLocalAid, cookie_echo(*a.issued_cookie)));
  ASSERT_TRUE(a.open_local_stream(6).has_value());
  ASSERT_TRUE(a.close_stream(6).has_value());
  a.events.clear();
  Instant now = kStart;
  ASSERT_EQ(reconfigs_at(a, now).requests.size(), 1u);

  // InProgress keeps it outstanding; the re-armed timer's expiry resends
  // without counting.
  feed(a, packet_of(kPeerAid, reset_response(kOurRsn, ReconfigResult::InProgress)));
  EXPECT_FALSE(a.timer(TimerKind::Reconfig).deadline.has_value());
  EXPECT_TRUE(reconfigs_at(a, now).requests.empty());
  ASSERT_TRUE(a.timer(TimerKind::Reconfig).deadline.has_value());
  for (int expiry = 0; expiry < 3; ++expiry) {
    now = *a.timer(TimerKind::Reconfig).deadline;
    a.handle_timeout(now);
    auto resent = reconfigs_at(a, now);
    ASSERT_EQ(resent.requests.size(), 1u);
    EXPECT_EQ(resent.requests[0].reconfig_request_sequence_number, kOurRsn);
    EXPECT_EQ(a.timer(TimerKind::Reconfig).retransmit_count, static_cast<uint64_t>(expiry));
  }
  // The third counted expiry exceeds the limit of 2.
  now = *a.timer(TimerKind::Reconfig).deadline;
  a.handle_timeout(now);
  EXPECT_EQ(take_events(a), std::vector<std::string>{"ResetFailed(1) 6"});
  EXPECT_FALSE(a.outstanding_reset_rsn.has_value());
  EXPECT_FALSE(a.timer(TimerKind::Reconfig).deadline.has_value());
}

TEST(StreamResetOutgoing, ClosingOutsideEstablishedOnlyStopsWriting) {
  Association a = make_association(Side::Server);  // Closed, as before the handshake
  ASSERT_TRUE(a.open_local_stream(1).has_value());
  EXPECT_EQ(a.close_stream(1).error().kind(), SctpError::ErrResetPacketInStateNotExist);
  EXPECT_EQ(a.streams.at(1).state, AssociationStream::kReadable);
  EXPECT_TRUE(a.streams_to_reset.empty());
  EXPECT_EQ(a.close_stream(2).error().kind(), SctpError::ErrStreamNotExisted);

  Association b = with_streams({1});
  ASSERT_TRUE(b.close_stream(1).has_value());
  b.close(CloseReason::Ended);
  EXPECT_TRUE(b.streams.empty());
  EXPECT_TRUE(b.streams_to_reset.empty());
  EXPECT_EQ(b.close_stream(1).error().kind(), SctpError::ErrStreamNotExisted);
  EXPECT_EQ(take_events(b), (std::vector<std::string>{"StreamRemoved 1", "Terminated"}));
}

// An abort takes along every reset this side could not send yet, as a
// request ahead of the ABORT in its one packet, numbered as the peer
// expects next: behind the request that answered the peer's reset, behind
// a request that waits for its stream's data, or none at all.
TEST(StreamResetOutgoing, AnAbortCarriesTheResetsLeftWaiting) {
  struct Case {
    const char* name;
    bool data_on_peer_stream;  // this side still has data to send on the peer's stream
    bool peer_resets;          // the peer resets stream 2 (or 4, with data) first
    uint32_t rsn;
    Ids ids;  // none: the ABORT goes alone
  };
  const Case cases[] = {
      {"behind the answer to the peer's reset", false, true, kOurRsn + 1, {0, 1, 3, 4}},
      {"behind an answer held by its stream's data", true, true, kOurRsn, {0, 1, 2, 3, 4}},
      {"every reset already sent", false, false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Association a = with_streams({0, 1, 2, 3, 4});
    const uint16_t peer_stream = c.data_on_peer_stream ? 4 : 2;
    // More than the first window takes: most of it stays unsent.
    if (c.data_on_peer_stream) {
      for (int i = 0; i < 10; ++i) write(a, peer_stream, 10'000);
    }
    if (c.peer_resets) {
      feed(a, packet_of(kPeerAid, reset_request(kPeerRsn, kPeerRsn - 1, {peer_stream})));
      const auto answered = reconfigs_at(a);
      ASSERT_EQ(answered.responses.size(), 1u);
      EXPECT_EQ(answered.requests.size(), c.data_on_peer_stream ? 0u : 1u);
    }
    for (uint16_t id : {0, 1, 2, 3, 4}) (void)a.close_stream(id);
    const auto before = reconfigs_at(a);
    EXPECT_EQ(before.requests.size(), c.peer_resets ? 0u : 1u);  // one request on the wire at a time

    a.abort_user_initiated();
    const auto last = reconfigs_at(a);
    EXPECT_EQ(last.all.datagrams, 1u);
    if (c.ids.empty()) {
      EXPECT_EQ(last.all.types, std::vector<ChunkType>{ChunkType::Abort});
      continue;
    }
    EXPECT_EQ(last.all.types, (std::vector<ChunkType>{ChunkType::Reconfig, ChunkType::Abort}));
    ASSERT_EQ(last.requests.size(), 1u);
    EXPECT_EQ(last.requests[0].reconfig_request_sequence_number, c.rsn);
    EXPECT_EQ(last.requests[0].reconfig_response_sequence_number, kPeerRsn);
    EXPECT_EQ(last.requests[0].stream_identifiers, c.ids);
    EXPECT_EQ(last.requests[0].sender_last_tsn, a.next_tsn - 1);
    // Closed, the association waits for no answer.
    EXPECT_FALSE(a.poll_timeout().has_value());
    EXPECT_TRUE(reconfigs_at(a).all.types.empty());
  }
}

// Streams 1 and 2 opened by the peer with one message each, read.
Association with_peer_streams() {
  Association a = established_server();
  feed_chunks(a, {peer_data(77, 1, 0), peer_data(78, 2, 0)});
  EXPECT_TRUE(a.read_message(1).has_value());
  EXPECT_TRUE(a.read_message(2).has_value());
  (void)take_events(a);
  (void)reconfigs_at(a);
  return a;
}

TEST(StreamResetIncoming, RequestsAreTakenInSequenceAndPerformedOnceTheirDataIsIn) {
  Association a = with_peer_streams();
  // Out of sequence: the peer's last accepted number is its initial TSN - 1.
  feed(a, packet_of(kPeerAid, reset_request(kPeerRsn + 1, 78, {1})));
  auto answer = reconfigs_at(a);
  ASSERT_EQ(answer.responses.size(), 1u);
  EXPECT_EQ(answer.responses[0].result, ReconfigResult::ErrorBadSequenceNumber);

  // Its data up to TSN 80 is not in yet.
  feed(a, packet_of(kPeerAid, reset_request(kPeerRsn, 80, {1})));
  answer = reconfigs_at(a);
  ASSERT_EQ(answer.responses.size(), 1u);
  EXPECT_EQ(answer.responses[0].reconfig_response_sequence_number, kPeerRsn);
  EXPECT_EQ(answer.responses[0].result, ReconfigResult::InProgress);
  // Another request while that one waits; the same one again is re-examined.
  feed(a, packet_of(kPeerAid, reset_request(kPeerRsn + 1, 80, {2})));
  feed(a, packet_of(kPeerAid, reset_request(kPeerRsn, 80, {1})));
  answer = reconfigs_at(a);
  ASSERT_EQ(answer.responses.size(), 2u);
  EXPECT_EQ(answer.responses[0].result, ReconfigResult::ErrorRequestAlreadyInProgress);
  EXPECT_EQ(answer.responses[1].result, ReconfigResult::InProgress);
  EXPECT_TRUE(a.stream_is_writable(1));

  // TSN 79 is not enough; TSN 80 performs it, with no second InProgress.
  feed_chunks(a, {peer_data(79, 2, 1)});
  EXPECT_TRUE(reconfigs_at(a).responses.empty());
  EXPECT_TRUE(a.read_message(2).has_value());
  feed_chunks(a, {peer_data(80, 2, 2)});
  answer = reconfigs_at(a);
  // This side's own request for the stream goes first, then the answer.
  EXPECT_EQ(answer.order, "RA");
  ASSERT_EQ(answer.requests.size(), 1u);
  EXPECT_EQ(answer.requests[0].stream_identifiers, Ids{1});
  EXPECT_EQ(answer.requests[0].reconfig_response_sequence_number, kPeerRsn);
  EXPECT_EQ(answer.responses[0].result, ReconfigResult::SuccessPerformed);
  EXPECT_FALSE(a.streams.contains(1));
  EXPECT_TRUE(a.is_stream_reset_pending(1));
  EXPECT_EQ(a.open_local_stream(1).error().kind(), SctpError::ErrStreamResetPending);
  EXPECT_EQ(take_events(a), (std::vector<std::string>{"Data", "Readable 2", "Data", "Readable 2",
                                                      "StreamRemoved 1", "Removed 1"}));

  // Repeated after it was performed: answered as performed, nothing else.
  feed(a, packet_of(kPeerAid, reset_request(kPeerRsn, 80, {1})));
  answer = reconfigs_at(a);
  ASSERT_EQ(answer.responses.size(), 1u);
  EXPECT_EQ(answer.responses[0].result, ReconfigResult::SuccessPerformed);
  EXPECT_TRUE(answer.requests.empty());
  EXPECT_TRUE(take_events(a).empty());

  // The peer performs this side's request: the reset of stream 1 is done
  // and the id may be opened again.
  feed(a, packet_of(kPeerAid, reset_response(kOurRsn, ReconfigResult::SuccessPerformed)));
  EXPECT_EQ(take_events(a), std::vector<std::string>{"ResetDone 1"});
  EXPECT_FALSE(a.is_stream_reset_pending(1));
  EXPECT_TRUE(a.removals_ready.empty());
  EXPECT_TRUE(a.removals_taken.empty());
  EXPECT_TRUE(a.open_local_stream(1).has_value());
}

TEST(StreamResetIncoming, AnEmptyListResetsEveryStreamAndUnknownIdsAreSkipped) {
  Association a = with_peer_streams();
  feed(a, packet_of(kPeerAid, reset_request(kPeerRsn, 78, {})));
  auto answer = reconfigs_at(a);
  ASSERT_EQ(answer.requests.size(), 1u);
  EXPECT_TRUE(answer.requests[0].stream_identifiers.empty());
  EXPECT_EQ(a.reset_request_streams.at(kOurRsn), (Ids{1, 2}));
  EXPECT_EQ(take_events(a),
            (std::vector<std::string>{"StreamRemoved 1", "Removed 1", "StreamRemoved 2", "Removed 2"}));
  // The peer's own request carries the answer to ours.
  feed(a, packet_of(kPeerAid, reset_request(kPeerRsn + 1, 78, {7, 8}, kOurRsn)));
  answer = reconfigs_at(a);
  EXPECT_TRUE(answer.requests.empty());  // no stream of 7 or 8 exists
  ASSERT_EQ(answer.responses.size(), 1u);
  EXPECT_EQ(answer.responses[0].result, ReconfigResult::SuccessPerformed);
  EXPECT_EQ(take_events(a), (std::vector<std::string>{"ResetDone 1", "ResetDone 2"}));
  EXPECT_FALSE(a.is_stream_reset_pending(2));
}

TEST(StreamResetIncoming, AParameterThatIsNoResetClosesTheAssociation) {
  Association a = with_peer_streams();
  ChunkReconfig odd;
  odd.param_a.emplace(ParamHeartbeatInfo(SharedBytes(std::vector<uint8_t>{1, 2})));
  feed(a, packet_of(kPeerAid, odd));
  EXPECT_EQ(a.state, AssociationState::Closed);
}

TEST(StreamResetIncoming, DataAfterAPendingResetIsHeldAcknowledgedAndCounted) {
  Association a = with_peer_streams();
  feed(a, packet_of(kPeerAid, reset_request(kPeerRsn, 80, {})));
  (void)reconfigs_at(a);
  // Beyond the request's last TSN, on any stream: held, no stream opened,
  // no event, but acknowledged and taken from the window.
  feed_chunks(a, {peer_data(81, 5, 0)});
  EXPECT_EQ(a.held_chunks.size(), 1u);
  EXPECT_FALSE(a.streams.contains(5));
  EXPECT_TRUE(take_events(a).empty());
  EXPECT_EQ(a.receive_window_credit(), a.receive_buffer_size - 10);
  auto sack = reconfigs_at(a).all.sacks;
  ASSERT_EQ(sack.size(), 1u);
  EXPECT_EQ(sack[0].gap_ack_blocks.size(), 1u);
  feed_chunks(a, {peer_data(81, 5, 0)});  // again: a duplicate
  EXPECT_EQ(reconfigs_at(a).all.sacks.at(0).duplicate_tsn, std::vector<uint32_t>{81});

  // At or before the last TSN: to its stream. Stream 2 is read empty and
  // goes; stream 3's message is unread, so stream 3 retires.
  feed_chunks(a, {peer_data(79, 2, 1)});
  EXPECT_TRUE(a.read_message(2).has_value());
  feed_chunks(a, {peer_data(80, 3, 0)});
  EXPECT_EQ(a.peer_cumulative_tsn, 81u);
  EXPECT_TRUE(a.held_chunks.empty());
  EXPECT_EQ(a.stream_boundaries.at(3), std::deque<uint32_t>{80});
  // Stream 5's chunk reached a new stream once the reset was performed.
  EXPECT_TRUE(a.stream_is_readable(5));
  EXPECT_EQ(take_events(a), (std::vector<std::string>{"Data", "Readable 2", "Accepted 3", "Data", "Readable 3",
                                                      "StreamRemoved 1", "Removed 1", "StreamRemoved 2",
                                                      "Removed 2", "Accepted 5", "Data", "Readable 5"}));
}

}  // namespace
}  // namespace telvo::sctp::testing
