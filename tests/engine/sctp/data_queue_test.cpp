// Serial-number order and the stores of the data path: the TSN-keyed
// payload queue, per-stream reassembly, the pending queue and the ranges
// that gap blocks acknowledged.
#include <gtest/gtest.h>

#include "engine/sctp/queues/acked_ranges.h"
#include "engine/sctp/queues/payload_queue.h"
#include "engine/sctp/queues/pending_queue.h"
#include "engine/sctp/queues/reassembly_queue.h"
#include "engine/sctp/serial.h"

namespace telvo::sctp {
namespace {

ChunkPayloadData fragment(uint32_t tsn, bool begin, bool end, size_t size = 10, bool unordered = true,
                          uint16_t ssn = 0) {
  ChunkPayloadData c;
  c.tsn = tsn;
  c.beginning_fragment = begin;
  c.ending_fragment = end;
  c.unordered = unordered;
  c.stream_sequence_number = ssn;
  c.stream_identifier = 1;
  c.payload_type = PayloadProtocolIdentifier::Binary;
  c.user_data = SharedBytes(std::vector<uint8_t>(size, static_cast<uint8_t>(tsn)));
  return c;
}

ChunkPayloadData ordered(uint16_t ssn, uint32_t tsn, size_t size = 10, bool begin = true, bool end = true) {
  return fragment(tsn, begin, end, size, false, ssn);
}

TEST(Serial, OrderAtTheWrapAndAtHalfTheSpace) {
  struct Case {
    uint32_t a, b;
    bool before, after;
  } cases[] = {
      {1, 2, true, false},
      {2, 1, false, true},
      {5, 5, false, false},
      {0xFFFFFFFF, 0, true, false},            // across the wrap
      {0, 0xFFFFFFFF, false, true},
      {0, 0x7FFFFFFF, true, false},            // 2^31 - 1 ahead
      {0, 0x80000000, false, true},            // exactly 2^31 apart: each after the other
      {0x80000000, 0, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serial_before(c.a, c.b), c.before) << c.a << " " << c.b;
    EXPECT_EQ(serial_after(c.a, c.b), c.after) << c.a << " " << c.b;
  }
  EXPECT_TRUE(serial_before<uint16_t>(65535, 0));
  EXPECT_TRUE(serial_before<uint16_t>(0, 32767));
  EXPECT_FALSE(serial_before<uint16_t>(0, 32768));
  EXPECT_TRUE(serial_after<uint16_t>(0, 32768));
  EXPECT_TRUE(serial_after<uint16_t>(32768, 0));
}

TEST(PayloadQueue, DuplicatesOrderAndPop) {
  PayloadQueue q;
  EXPECT_TRUE(q.push(fragment(7, true, true), 4));
  EXPECT_TRUE(q.push(fragment(5, true, true), 4));
  EXPECT_FALSE(q.push(fragment(7, true, true), 4));  // stored already
  EXPECT_FALSE(q.push(fragment(4, true, true), 4));  // at the cumulative TSN
  EXPECT_FALSE(q.push(fragment(2, true, true), 4));  // before it
  EXPECT_TRUE(q.push(fragment(4 + 0x80000000u, true, true), 4));  // exactly 2^31 ahead is new
  EXPECT_EQ(q.take_duplicates(), (std::vector<uint32_t>{7, 4, 2}));
  EXPECT_TRUE(q.take_duplicates().empty());
  EXPECT_EQ(q.sorted_tsns(), (std::deque<uint32_t>{5, 7, 4 + 0x80000000u}));
  EXPECT_EQ(q.byte_total(), 30u);
  EXPECT_FALSE(q.pop(7).has_value());  // only the smallest can be popped
  EXPECT_EQ(q.size(), 3u);
  EXPECT_EQ(q.pop(5)->tsn, 5u);
  EXPECT_EQ(q.release_chunk(7), 10u);
  EXPECT_TRUE(q.get(7)->acked);
  EXPECT_EQ(q.byte_total(), 10u);
  EXPECT_EQ(q.first_outstanding_tsn(), 4 + 0x80000000u);
}

TEST(PayloadQueue, OrdersAcrossTheTsnWrap) {
  PayloadQueue q;
  for (uint32_t tsn : {1u, 0xFFFFFFFFu, 0u, 0xFFFFFFFEu}) EXPECT_TRUE(q.push(fragment(tsn, true, true), 0xFFFFFFF0u));
  EXPECT_EQ(q.sorted_tsns(), (std::deque<uint32_t>{0xFFFFFFFE, 0xFFFFFFFF, 0, 1}));
  q.forget_up_to(0);
  EXPECT_EQ(q.sorted_tsns(), (std::deque<uint32_t>{1}));
  EXPECT_EQ(q.byte_total(), 10u);
}

TEST(ReassemblyQueue, UnorderedRunsComplete) {
  ReassemblyQueue q(1, 1000);
  EXPECT_FALSE(*q.push(fragment(10, true, false)));
  EXPECT_FALSE(*q.push(fragment(12, false, true)));
  EXPECT_TRUE(*q.push(fragment(11, false, false)));
  EXPECT_TRUE(*q.push(fragment(13, true, true)));
  auto first = q.pop_message();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->fragments.size(), 3u);
  EXPECT_EQ(q.pop_message()->fragments.size(), 1u);
  EXPECT_EQ(q.byte_total(), 0u);

  // A beginning fragment replaces the run in progress.
  ReassemblyQueue r(1, 1000);
  EXPECT_FALSE(*r.push(fragment(10, true, false)));
  EXPECT_FALSE(*r.push(fragment(11, true, false)));
  EXPECT_TRUE(*r.push(fragment(12, false, true)));
  EXPECT_EQ(r.pop_message()->fragments.front().tsn, 11u);
  EXPECT_EQ(r.unordered_fragment_count(), 1u);
}

TEST(ReassemblyQueue, OrderedMessagesWaitForTheirSequenceNumber) {
  ReassemblyQueue q(1, 1000);
  EXPECT_TRUE(*q.push(ordered(1, 21)));
  EXPECT_FALSE(q.is_readable());  // SSN 1 while 0 is next
  EXPECT_TRUE(*q.push(ordered(0, 20)));
  EXPECT_EQ(q.pop_message()->ssn, 0);
  EXPECT_EQ(q.pop_message()->ssn, 1);
  EXPECT_EQ(q.next_ssn(), 2);
  EXPECT_FALSE(*q.push(ordered(1, 22)));  // stale: next_ssn - 1 is dropped
  EXPECT_EQ(q.byte_total(), 0u);
  EXPECT_TRUE(*q.push(ordered(2 + 32768, 23)));  // half the space ahead is accepted
  EXPECT_EQ(q.byte_total(), 10u);
}

TEST(ReassemblyQueue, DuplicateFragmentChangesNothing) {
  ReassemblyQueue q(1, 1000);
  EXPECT_FALSE(*q.push(ordered(0, 30, 10, true, false)));
  EXPECT_FALSE(*q.push(ordered(0, 30, 10, true, false)));
  EXPECT_EQ(q.byte_total(), 10u);
  EXPECT_FALSE(*q.push(fragment(40, true, false)));
  EXPECT_FALSE(*q.push(fragment(40, true, false)));
  EXPECT_EQ(q.byte_total(), 20u);
  EXPECT_TRUE(*q.push(ordered(0, 31, 10, false, true)));
  EXPECT_EQ(q.pop_message()->length(), 20u);
}

TEST(ReassemblyQueue, MessageSizeLimit) {
  ReassemblyQueue q(1, 262144);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_FALSE(*q.push(ordered(0, 100 + i, 65536, i == 0, false)));
  EXPECT_TRUE(*q.push(ordered(0, 103, 65536, false, true)));  // exactly 262144
  EXPECT_EQ(q.pop_message()->length(), 262144u);
  for (uint32_t i = 0; i < 4; ++i) ASSERT_TRUE(q.push(ordered(1, 200 + i, 65536, i == 0, false)));
  auto refused = q.push(ordered(1, 204, 1, false, true));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), SctpError::ErrInboundPacketTooLarge);
  EXPECT_EQ(q.byte_total(), 262144u);
  // Unordered: only the chain next to the new fragment counts.
  ReassemblyQueue u(1, 100);
  ASSERT_TRUE(u.push(fragment(10, true, false, 90)));
  EXPECT_TRUE(u.push(fragment(20, false, true, 90)).has_value());  // not adjacent to 10
  EXPECT_FALSE(u.push(fragment(11, false, false, 20)).has_value());  // 90 + 20 + nothing at 12
}

TEST(ReassembledMessage, ReadRefusesAShortBuffer) {
  ReassembledMessage m;
  m.add_fragment(fragment(1, true, false, 4));
  m.add_fragment(fragment(2, false, true, 4));
  std::vector<uint8_t> whole(8), part(6);
  EXPECT_EQ(*m.read(whole), 8u);
  EXPECT_EQ(whole, (std::vector<uint8_t>{1, 1, 1, 1, 2, 2, 2, 2}));
  auto short_read = m.read(part);
  ASSERT_FALSE(short_read);
  EXPECT_EQ(short_read.error().kind(), SctpError::ErrShortBuffer);
  EXPECT_EQ(part, (std::vector<uint8_t>{1, 1, 1, 1, 2, 2}));
}

TEST(PendingQueue, UnorderedFirstButNeverInsideAHalfSentMessage) {
  PendingQueue q;
  q.push(fragment(0, true, false, 10, false));
  q.push(fragment(0, false, true, 10, false));
  EXPECT_FALSE(q.take()->unordered);  // ordered message begins
  q.push(fragment(0, true, true, 5, true));
  EXPECT_FALSE(q.take()->unordered);  // ...and finishes first
  EXPECT_TRUE(q.take()->unordered);
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.byte_total(), 0u);
  q.push(fragment(0, true, true, 5, false));
  q.push(fragment(0, true, true, 5, true));
  EXPECT_TRUE(q.peek()->unordered);  // nothing half sent: unordered goes first
}

// The streams' ordered messages take turns: a short message written behind
// another stream's backlog leaves after the message in progress, and a
// dropped head gives its SSN back only within its own stream.
TEST(PendingQueue, StreamsTakeTurnsAMessageEach) {
  auto on = [](uint16_t stream, uint64_t message, uint16_t ssn, bool begin, bool end, size_t size = 10) {
    ChunkPayloadData c = fragment(static_cast<uint32_t>(message), begin, end, size, false, ssn);
    c.stream_identifier = stream;
    c.message_id = message;
    return c;
  };
  PendingQueue q;
  for (uint16_t ssn = 0; ssn < 3; ++ssn) {  // "file": three messages of two 2 KiB fragments
    q.push(on(4, ssn, ssn, true, false, 2048));
    q.push(on(4, ssn, ssn, false, true, 2048));
  }
  EXPECT_EQ(q.take()->message_id, 0u);  // the first begins
  for (uint16_t ssn = 0; ssn < 3; ++ssn) q.push(on(1, 10 + ssn, ssn, true, true));  // "in" is written now
  q.push(on(3, 20, 0, true, true));
  EXPECT_EQ(q.stream_bytes(4), 5u * 2048);
  EXPECT_EQ(q.stream_bytes(1), 30u);
  std::vector<std::pair<uint16_t, uint64_t>> order;
  while (auto c = q.take()) order.emplace_back(c->stream_identifier, c->message_id);
  // The short messages of one stream go in one turn.
  EXPECT_EQ(order, (std::vector<std::pair<uint16_t, uint64_t>>{
                       {4, 0}, {1, 10}, {1, 11}, {1, 12}, {3, 20}, {4, 1}, {4, 1}, {4, 2}, {4, 2}}));
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.byte_total(), 0u);
  EXPECT_EQ(q.stream_bytes(4), 0u);

  q.push(on(4, 30, 5, true, true, 4096));
  q.push(on(4, 31, 6, true, true, 4096));
  q.push(on(2, 40, 9, true, true));
  EXPECT_EQ(q.peek()->stream_identifier, 2);  // turn after stream 4: stream 2 first
  const auto dropped = q.drop_head_message();
  EXPECT_EQ(dropped.bytes, 10u);
  EXPECT_EQ(q.take()->stream_sequence_number, 5);  // stream 4 keeps its numbers
  EXPECT_EQ(q.take()->stream_sequence_number, 6);
}

// Ranges merge when they touch, answer how far a known run goes, and are
// cut at the cumulative TSN, across the wrap of the TSN.
TEST(AckedRanges, MergeRunAndTrimAcrossTheWrap) {
  AckedRanges r;
  const uint32_t cum = 0xFFFFFFF0u;
  r.add(cum + 3, cum + 5);
  r.add(cum + 9, cum + 20);  // past the wrap
  EXPECT_EQ(r.run_from(cum + 2), 0u);
  EXPECT_EQ(r.run_from(cum + 3), 3u);
  EXPECT_EQ(r.run_from(cum + 6), 0u);
  EXPECT_EQ(r.run_from(cum + 19), 2u);
  r.add(cum + 6, cum + 8);  // fills the hole: one run
  EXPECT_EQ(r.run_from(cum + 3), 18u);
  r.trim(cum + 10);
  EXPECT_EQ(r.run_from(cum + 10), 0u);
  EXPECT_EQ(r.run_from(cum + 11), 10u);
  r.trim(cum + 20);
  EXPECT_EQ(r.run_from(cum + 20), 0u);
  EXPECT_EQ(r.run_from(cum + 21), 0u);
}

}  // namespace
}  // namespace telvo::sctp
