// The depacketizing buffer: ordering, drops, overflow, give-up and
// hold-back, the reorder limit, telephone events and VP8/VP9 continuity.
#include <gtest/gtest.h>

#include <vector>

#include "engine/media/session/payload_lookup.h"
#include "engine/media/streams/depacketizing_buffer.h"

namespace telvo::media {
namespace {

using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

// Ten seconds past the beginning of time leaves room for instants earlier than t0, such as the
// arrival at t0 - 5 ms in the reordering test.
const Instant t0 = beginning_of_time() + std::chrono::seconds(10);
// The hold-back is handed to pop and deadline on each call rather than stored in the buffer. It is
// optional, and the stored-deadline test passes std::nullopt in its place.
constexpr auto kHold = std::optional<Duration>(std::chrono::seconds(1));

sdp::PayloadParams params_of(sdp::Codec codec, uint32_t rate = 90000) {
  sdp::PayloadParams p;
  p.pt = Pt{96};
  p.codec = codec;
  p.clock_rate = rate;
  return p;
}

// The sequence number goes in twice: cut to 16 bits in the header, as on the wire, and in full in
// p.seq, which is the one the tests compare. The rate sets the unit of the media time, so
// telephone-event packets must pass 8000 to get durations right.
ReceivedPacket packet(uint64_t seq, uint32_t ts, Bytes payload, bool marker = false, Instant at = t0,
                      uint32_t rate = 90000) {
  ReceivedPacket p;
  p.header.sequence_number = static_cast<uint16_t>(seq);
  p.header.timestamp = ts;
  p.header.marker = marker;
  p.header.payload_type = Pt{96};
  p.seq = SeqNo{seq};
  p.time = MediaTime{ts, Frequency{rate}};
  p.arrival = at;
  p.payload = SharedBytes(std::move(payload));
  return p;
}

// H.264 FU-A fragments of one IDR unit (NAL header 0x65).
Bytes fu_a(bool start, bool end, uint8_t fill) {
  // 0x7C is the FU indicator (NRI 3, type 28). The second byte holds the start bit 0x80, the end
  // bit 0x40 and the unit type 5. The rebuilt NAL header takes its top three bits from the first
  // byte and its type from the second: 0x60 | 0x05 = 0x65.
  return {0x7C, static_cast<uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0) | 0x05), fill, fill};
}

// A single H.264 unit (non-IDR slice).
Bytes single(uint8_t fill) { return {0x41, fill}; }

struct H264Buffer : ::testing::Test {
  DepacketizingBuffer buffer{params_of(sdp::Codec::H264), 30};
  void push(uint64_t seq, uint32_t ts, Bytes payload, bool marker, Instant at = t0) {
    buffer.push(packet(seq, ts, std::move(payload), marker, at), StartFlag::Detect);
  }
  // The result of pop is nested. An empty outer optional means no frame is ready; an outer value
  // without an inner one means the depacketizer failed. Both count as test failures here, and an
  // empty frame is returned so that nothing missing is dereferenced.
  DepacketizedFrame pop_frame(Instant now = t0) {
    auto r = buffer.pop(now, kHold);
    EXPECT_TRUE(r.has_value() && r->has_value());
    return r && *r ? std::move(**r) : DepacketizedFrame{};
  }
};

TEST_F(H264Buffer, ReorderedFragmentsMakeOneFrameInSequenceOrder) {
  push(10, 100, fu_a(true, false, 1), false);
  push(12, 100, fu_a(false, true, 3), true);
  // Start and end are both present, but 11 is missing between 10 and 12, so there is neither a
  // frame nor a first-segment arrival yet.
  EXPECT_FALSE(buffer.pop(t0, kHold).has_value());
  EXPECT_EQ(buffer.first_segment_arrival(), std::nullopt);
  // The packet that fills the gap carries the earliest arrival time, although it is pushed last
  // and sits in the middle. The frame's arrival must therefore be the minimum over its packets,
  // not that of its first one.
  push(11, 100, fu_a(false, false, 2), false, t0 - milliseconds(5));
  EXPECT_EQ(buffer.first_segment_arrival(), t0 - milliseconds(5));
  auto f = pop_frame();
  // The output is an Annex B start code, the rebuilt header 0x65 once, then the two fill bytes of
  // each fragment in sequence order.
  EXPECT_EQ(f.data, (Bytes{0, 0, 0, 1, 0x65, 1, 1, 2, 2, 3, 3}));
  ASSERT_EQ(f.packets.size(), 3u);
  EXPECT_EQ(f.packets[1].seq.value, 11u);
  EXPECT_TRUE(f.contiguous);
  EXPECT_TRUE(std::get<KeyframeExtra>(f.extra).is_keyframe);
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_EQ(buffer.position(), DepacketizingBuffer::Position::Emitted);
}

TEST_F(H264Buffer, LateAndDuplicatePacketsAreDropped) {
  push(10, 100, single(1), true);
  pop_frame();
  // Popping 10 moved the position there, so 10 again and the older 9 are both refused at push and
  // leave nothing stored.
  push(10, 100, single(1), true);
  push(9, 90, single(1), true);
  EXPECT_EQ(buffer.size(), 0u);
  push(12, 200, fu_a(true, false, 1), false);
  // Packet 12 is still waiting, so this copy is not late; it is dropped because its sequence
  // number is already stored.
  push(12, 200, fu_a(true, false, 1), false);
  EXPECT_EQ(buffer.size(), 1u);
}

TEST_F(H264Buffer, OverflowKeepsTheNewest4096) {
  // Middle fragments with neither start nor end never complete a frame, so the entries just pile
  // up. The 4097th push (sequence 4096) exceeds the cap and pushes out sequence 0, leaving 1 at
  // the front.
  for (uint64_t s = 0; s < 4097; ++s) push(s, 100, fu_a(false, false, 1), false);
  EXPECT_EQ(buffer.size(), 4096u);
  EXPECT_EQ(buffer.entries().front().seq.value, 1u);
}

TEST_F(H264Buffer, MissingMiddleIsGivenUpAfterHoldBackAndNextFrameIsNotContiguous) {
  push(1, 100, single(1), true);
  pop_frame();
  push(2, 200, fu_a(true, false, 1), false, t0 + milliseconds(10));
  push(4, 200, fu_a(false, true, 3), true, t0 + milliseconds(10));
  // This frame is complete but stands behind the broken one, so the deadline still follows the
  // head: 10 ms arrival + 1000 ms hold-back = 1010 ms.
  push(5, 300, single(5), true, t0 + milliseconds(40));
  EXPECT_EQ(buffer.deadline(kHold), t0 + milliseconds(1010));
  EXPECT_FALSE(buffer.pop(t0 + milliseconds(1009), kHold).has_value());
  // The head is given up; the next frame follows a skip, so it waits out its
  // own hold-back (or the reorder limit) before it goes.
  EXPECT_FALSE(buffer.pop(t0 + milliseconds(1010), kHold).has_value());
  // Giving up removes 2 and 4 together and puts the position on the last removed packet, 4. The
  // deadline then follows packet 5: 40 + 1000 = 1040 ms.
  EXPECT_EQ(buffer.position(), DepacketizingBuffer::Position::Skipped);
  EXPECT_EQ(buffer.position_seq().value, 4u);
  EXPECT_EQ(buffer.deadline(kHold), t0 + milliseconds(1040));
  auto f = pop_frame(t0 + milliseconds(1040));
  ASSERT_EQ(f.packets.size(), 1u);
  EXPECT_EQ(f.packets.front().seq.value, 5u);
  // Packet 5 directly follows position 4, yet the frame is not contiguous, because that position
  // was reached by skipping and not by emitting.
  EXPECT_FALSE(f.contiguous);
  EXPECT_EQ(buffer.size(), 0u);
  // The missing packet now comes too late.
  push(3, 200, fu_a(false, false, 2), false);
  EXPECT_EQ(buffer.size(), 0u);
}

TEST_F(H264Buffer, NonContiguousFrameWaitsForReorderLimitOrGiveUp) {
  // A limit of 3 instead of the fixture's 30 lets three waiting frames reach it.
  DepacketizingBuffer small{params_of(sdp::Codec::H264), 3};
  small.push(packet(1, 100, single(1), true), StartFlag::Detect);
  ASSERT_TRUE(small.pop(t0, kHold).has_value());
  // 2 is lost: frames 3 and 4 are complete but not contiguous.
  small.push(packet(3, 300, single(3), true), StartFlag::Detect);
  small.push(packet(4, 400, single(4), true), StartFlag::Detect);
  EXPECT_FALSE(small.pop(t0 + milliseconds(5), kHold).has_value());
  EXPECT_EQ(small.deadline(kHold), t0 + std::chrono::seconds(1));
  // The third complete frame reaches the limit, so frame 3 goes after 5 ms instead of waiting for
  // the full second.
  small.push(packet(5, 500, single(5), true), StartFlag::Detect);
  auto r = small.pop(t0 + milliseconds(5), kHold);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->packets.front().seq.value, 3u);
  EXPECT_FALSE((*r)->contiguous);
  // Frame 4 directly follows the emitted frame 3, so it goes at once, though just two frames are
  // left and the limit is no longer reached.
  r = small.pop(t0 + milliseconds(5), kHold);
  ASSERT_TRUE(r && *r);
  EXPECT_TRUE((*r)->contiguous);
  // With one frame left waiting after a new gap, only the hold-back frees it.
  small.push(packet(7, 700, single(7), true), StartFlag::Detect);
  small.pop(t0 + milliseconds(5), kHold);  // frame 5
  EXPECT_FALSE(small.pop(t0 + milliseconds(5), kHold).has_value());
  // Packet 7 arrived at t0, so its hold-back ends at t0 + 1 s. A complete frame is then emitted,
  // whereas an incomplete head is removed without a result.
  r = small.pop(t0 + std::chrono::seconds(1), kHold);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->packets.front().seq.value, 7u);
}

TEST_F(H264Buffer, MarkerlessFrameFollowedByAnotherTimestampIsHeldThenRemoved) {
  push(1, 100, single(1), false);
  push(2, 200, fu_a(true, false, 1), false, t0 + milliseconds(20));
  // Packet 1 is a whole unit, but without a marker its frame does not count as complete, even
  // though the next packet has another timestamp.
  EXPECT_FALSE(buffer.pop(t0 + milliseconds(999), kHold).has_value());
  // At 1000 ms the hold-back of packet 1 ends and it is removed. Packet 2 arrived 20 ms later, is
  // not due before 1020 ms and stays.
  EXPECT_FALSE(buffer.pop(t0 + milliseconds(1000), kHold).has_value());
  EXPECT_EQ(buffer.position(), DepacketizingBuffer::Position::Skipped);
  EXPECT_EQ(buffer.position_seq().value, 1u);
  ASSERT_EQ(buffer.size(), 1u);
  EXPECT_EQ(buffer.entries().front().seq.value, 2u);
}

TEST_F(H264Buffer, DepacketizerErrorRemovesTheFrame) {
  push(1, 100, {0x5E, 1}, true);  // NAL type 30 is not handled
  auto r = buffer.pop(t0, kHold);
  ASSERT_TRUE(r.has_value());
  // The outer value is present and the inner one is not: this is how pop reports an error, as
  // distinct from having nothing ready.
  ASSERT_FALSE(r->has_value());
  EXPECT_EQ(buffer.size(), 0u);
  // The failed frame counts as emitted, not as skipped, so the frame of packet 2 is contiguous and
  // need not wait.
  EXPECT_EQ(buffer.position(), DepacketizingBuffer::Position::Emitted);
  push(2, 200, single(2), true);
  EXPECT_TRUE(pop_frame().contiguous);
}

TEST_F(H264Buffer, StoredGiveUpDeadlineReplacesHoldBack) {
  push(2, 200, fu_a(true, false, 1), false);
  buffer.set_give_up_deadline(t0 + milliseconds(300));
  EXPECT_EQ(buffer.deadline(kHold), t0 + milliseconds(300));
  EXPECT_FALSE(buffer.pop(t0 + milliseconds(299), kHold).has_value());
  // Here no hold-back is passed, so the stored deadline alone makes the buffer give up the
  // incomplete frame. With the one-second hold-back it would have stayed until 1000 ms.
  EXPECT_FALSE(buffer.pop(t0 + milliseconds(300), std::nullopt).has_value());
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_EQ(buffer.position(), DepacketizingBuffer::Position::Skipped);
}

// The second argument is the limit for audio and the third the one for video. Telephone events get
// 0 whatever the two are.
TEST(DepacketizingBuffer, ReorderLimitByCodecKind) {
  EXPECT_EQ(DepacketizingBuffer::reorder_limit_of(sdp::Codec::AmrWb, 15, 30), 15u);
  EXPECT_EQ(DepacketizingBuffer::reorder_limit_of(sdp::Codec::H264, 15, 30), 30u);
  EXPECT_EQ(DepacketizingBuffer::reorder_limit_of(sdp::Codec::TelephoneEvent, 15, 30), 0u);
}

TEST(DepacketizingBuffer, RoutingMakesOneBufferPerPayloadTypeAndRid) {
  auto vp8 = params_of(sdp::Codec::Vp8);
  vp8.rtx_pt = Pt{97};
  auto opus = params_of(sdp::Codec::Opus, 48000);
  opus.pt = Pt{111};
  const std::vector<sdp::PayloadParams> params{vp8, opus};
  // A payload type matches either the main or the RTX type of an entry, and the result points into
  // the passed vector, so the vector must outlive it.
  EXPECT_EQ(find_payload_params(params, Pt{97}), &params[0]);
  EXPECT_EQ(find_payload_params(params, Pt{111}), &params[1]);
  EXPECT_EQ(find_payload_params(params, Pt{98}), nullptr);

  DepacketizingBuffers buffers;
  auto with_pt = [](uint64_t seq, Pt pt) {
    auto p = packet(seq, 100, {0x10, 0x00, 1});
    p.header.payload_type = pt;
    return p;
  };
  route_to_depacketizer(buffers, false, std::nullopt, with_pt(1, Pt{96}), 15, 30, params);
  EXPECT_TRUE(buffers.empty());  // the media line does not receive
  route_to_depacketizer(buffers, true, std::nullopt, with_pt(1, Pt{96}), 15, 30, params);
  // The same payload type with a rid gets a buffer of its own, because the key is the pair of
  // both.
  route_to_depacketizer(buffers, true, Rid::from_text("h"), with_pt(1, Pt{96}), 15, 30, params);
  route_to_depacketizer(buffers, true, std::nullopt, with_pt(2, Pt{111}), 15, 30, params);
  route_to_depacketizer(buffers, true, std::nullopt, with_pt(3, Pt{97}), 15, 30, params);  // RTX
  route_to_depacketizer(buffers, true, std::nullopt, with_pt(4, Pt{98}), 15, 30, params);  // unknown
  // The three buffers are 96 without a rid, 96 with "h" and 111. The RTX and unknown packets
  // create none, and the size of 1 below shows that the RTX packet did not land in the buffer of
  // 96 either.
  EXPECT_EQ(buffers.size(), 3u);
  EXPECT_EQ((buffers.at({Pt{96}, std::nullopt}).size()), 1u);
}

TEST(DepacketizingBuffer, TelephoneEventReportsAreSplit) {
  DepacketizingBuffer buffer{params_of(sdp::Codec::TelephoneEvent, 8000), 0};
  // Two reports: event 5 lasting 160 ticks, then event 6 ending at 320.
  buffer.push(packet(1, 1000, {5, 0x0A, 0x00, 0xA0, 6, 0x8A, 0x01, 0x40}, true, t0, 8000), StartFlag::Detect);
  auto first = buffer.pop(t0, kHold);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->time.value, 1000u);
  EXPECT_EQ(std::get<TelephoneEvent>((*first)->extra).code, 5);
  // The duration field 0x00A0 is 160 ticks, and 160 / 8000 Hz = 20 ms.
  EXPECT_EQ(std::get<TelephoneEvent>((*first)->extra).duration, milliseconds(20));
  auto second = buffer.pop(t0, kHold);
  ASSERT_TRUE(second && *second);
  // The second report starts where the first one ends: 1000 + 160 = 1160. It comes from the same
  // packet, with no further push.
  EXPECT_EQ((*second)->time.value, 1160u);
  EXPECT_EQ(std::get<TelephoneEvent>((*second)->extra).code, 6);
  EXPECT_TRUE(std::get<TelephoneEvent>((*second)->extra).end);
  // The packet was pushed with its marker set, but the frame split off as second must not show it
  // again.
  EXPECT_FALSE((*second)->packets.front().header.marker);
  EXPECT_EQ(buffer.size(), 0u);
  // A payload of whole reports is required.
  buffer.push(packet(2, 2000, {5, 0, 0, 1, 2, 3}, true, t0, 8000), StartFlag::Detect);
  // Each report takes four bytes, so six bytes cannot be split evenly and pop returns an error.
  auto bad = buffer.pop(t0, kHold);
  ASSERT_TRUE(bad && !*bad);
}

TEST(DepacketizingBuffer, PaddingIsPrunedBeyondTheReorderLimit) {
  DepacketizingBuffer buffer{params_of(sdp::Codec::H264), 2};
  buffer.push(packet(1, 100, single(1), true), StartFlag::Detect);
  ASSERT_TRUE(buffer.pop(t0, kHold));
  // Empty payloads stand for padding. They reuse the timestamp of the emitted frame and are pushed
  // without start detection, so they form no frame.
  for (uint64_t s = 2; s <= 6; ++s) buffer.push(packet(s, 100, {}), StartFlag::No);
  EXPECT_FALSE(buffer.pop(t0, kHold).has_value());
  EXPECT_EQ(buffer.size(), 2u);
  // Five padding packets wait and the limit is 2, so pop removes 2, 3 and 4 and moves the position
  // along; 5 and 6 stay.
  EXPECT_EQ(buffer.position_seq().value, 4u);
  buffer.push(packet(7, 700, single(7), true), StartFlag::Detect);
  auto r = buffer.pop(t0, kHold);
  ASSERT_TRUE(r && *r);
  EXPECT_TRUE((*r)->contiguous);  // only padding lay between
}

// VP8 payload: descriptor with a 15-bit picture id, TL0PICIDX and TID.
Bytes vp8(uint16_t picture_id, uint8_t tl0, uint8_t tid, bool key) {
  // 0x90 sets the extension and start-of-partition bits; 0xE0 announces picture id, TL0PICIDX and
  // TID. The 0x80 in the next byte marks the 15-bit id. In the VP8 header bit 0 is inverted: 0
  // means keyframe.
  return {0x90, 0xE0, static_cast<uint8_t>(0x80 | (picture_id >> 8)), static_cast<uint8_t>(picture_id), tl0,
          static_cast<uint8_t>(tid << 6), static_cast<uint8_t>(key ? 0x00 : 0x01), 0xAA};
}

// VP9 payload (flexible off): I, L, B, E with picture id, layer byte and TL0PICIDX.
Bytes vp9(uint16_t picture_id, uint8_t tl0, uint8_t tid, bool key) {
  // The flags are I 0x80, P 0x40, L 0x20, B 0x08 and E 0x04. P marks a frame predicted from
  // earlier ones, so a keyframe leaves it clear. With B and E both set, one packet is a whole
  // frame.
  return {static_cast<uint8_t>(0x80 | 0x20 | (key ? 0 : 0x40) | 0x08 | 0x04),
          static_cast<uint8_t>(0x80 | (picture_id >> 8)),
          static_cast<uint8_t>(picture_id),
          static_cast<uint8_t>(tid << 5),
          tl0,
          0xBB};
}

struct ContinuityFrame {
  uint16_t picture_id;
  uint8_t tl0;
  uint8_t tid;
  bool key;
  int expected;  // -1 dropped, else the contiguous flag
};

// Each row becomes one packet that is a whole frame. Sequence numbers run on without gaps, so a
// dropped or non-contiguous result can come just from the picture id, TL0PICIDX and layer.
void run_continuity(sdp::Codec codec, const std::vector<ContinuityFrame>& frames) {
  DepacketizingBuffer buffer{params_of(codec), 30};
  uint64_t seq = 1;
  for (const auto& f : frames) {
    SCOPED_TRACE(f.picture_id);
    Bytes payload = codec == sdp::Codec::Vp8 ? vp8(f.picture_id, f.tl0, f.tid, f.key) : vp9(f.picture_id, f.tl0, f.tid, f.key);
    buffer.push(packet(seq, static_cast<uint32_t>(seq * 3000), payload, true), StartFlag::Detect);
    auto r = buffer.pop(t0, kHold);
    if (f.expected < 0) {
      EXPECT_FALSE(r.has_value());
    } else {
      ASSERT_TRUE(r && *r);
      EXPECT_EQ((*r)->contiguous, f.expected == 1);
    }
    EXPECT_EQ(buffer.size(), 0u);
    // The position moves on for dropped frames too; otherwise the next row would follow a sequence
    // gap and its result would mean something else.
    EXPECT_EQ(buffer.position_seq().value, seq);
    ++seq;
  }
}

TEST(DepacketizingBuffer, Vp8Continuity) {
  // A gap is judged by layer. In a higher layer a skipped id (6 to 8) drops the frame; in the base
  // layer a skipped TL0PICIDX (1 to 3) still delivers it, but flagged as not contiguous. A
  // keyframe passes even with a lower id.
  run_continuity(sdp::Codec::Vp8, {
                                      {4, 1, 0, true, 1},
                                      {5, 1, 1, false, 1},   // layer 1, same TL0PICIDX, next id
                                      {6, 1, 1, false, 1},
                                      {8, 1, 1, false, -1},  // an id skipped: dropped
                                      {9, 3, 0, false, 0},   // base layer, TL0PICIDX skips one
                                      {9, 3, 0, false, -1},  // not above the last id
                                      {2, 0, 0, true, 0},    // keyframe of a restarted sender
                                      {3, 0, 1, false, 1},   // the tracker restarted from it
                                  });
}

TEST(DepacketizingBuffer, Vp9Continuity) {
  // The rules match VP8: 104 skips id 103 in a higher layer and is dropped, 105 jumps from
  // TL0PICIDX 8 to 10 and is flagged, and the keyframe with the lower id 50 is delivered as not
  // contiguous.
  run_continuity(sdp::Codec::Vp9, {
                                      {100, 7, 0, true, 1},
                                      {101, 8, 0, false, 1},
                                      {102, 8, 1, false, 1},
                                      {104, 8, 2, false, -1},
                                      {105, 10, 0, false, 0},
                                      {50, 0, 0, true, 0},
                                  });
}

}  // namespace
}  // namespace telvo::media
