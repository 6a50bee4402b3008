// Receive streams: the NACK register, sequence and timestamp extension,
// the per-SSRC windows, jitter, pause, and the SSRC look-ups.
#include <gtest/gtest.h>

#include <vector>

#include "engine/media/streams/receive_streams.h"

namespace telvo::media {
namespace {

using std::chrono::milliseconds;

std::vector<uint64_t> values(const std::vector<SeqNo>& seqs) {
  std::vector<uint64_t> out;
  for (auto s : seqs) out.push_back(s.value);
  return out;
}

// Both ends are included, so range(51, 150) gives 100 values.
std::vector<uint64_t> range(uint64_t from, uint64_t to) {
  std::vector<uint64_t> out;
  for (uint64_t v = from; v <= to; ++v) out.push_back(v);
  return out;
}

// One run of a register: the arrivals in order, with one expected flag for each, then the state
// after the last of them.
struct NackCase {
  const char* name;
  std::vector<uint64_t> arrivals;
  std::vector<bool> new_flags;
  uint64_t first;
  uint64_t newest;
  std::vector<uint64_t> missing;
};

TEST(NackRegister, GapsArrivalsAndDuplicates) {
  // first is the lowest number still missing, or the newest when nothing is. It also trails the
  // newest by at most 100: 1 then 151 gives 151 - 100 = 51, and the missing numbers 2 to 50 are
  // given up. In the last case hole 1 is dropped the same way, since 103 - 100 = 3. In the far
  // jump 399 lies below first = 400 and so counts as old.
  const NackCase cases[] = {
      {"gap", {1, 2, 4}, {true, true, true}, 3, 4, {3}},
      {"gap filled", {1, 2, 4, 3}, {true, true, true, true}, 4, 4, {}},
      {"duplicate", {1, 2, 2}, {true, true, false}, 2, 2, {}},
      {"below first is old", {5, 6, 3}, {true, true, false}, 6, 6, {}},
      {"late fill inside window", {10, 14, 12}, {true, true, true}, 11, 14, {11, 13}},
      {"gap of 150 keeps 100", {1, 151}, {true, true}, 51, 151, range(51, 150)},
      {"far jump forgets old slots", {1, 2, 4, 500, 399}, {true, true, true, true, false}, 400, 500, range(400, 499)},
      {"sliding past a hole", {0, 2, 103}, {true, true, true}, 3, 103, range(3, 102)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NackRegister r;
    std::vector<bool> flags;
    for (auto n : c.arrivals) flags.push_back(r.update(SeqNo{n}));
    EXPECT_EQ(flags, c.new_flags);
    EXPECT_EQ(r.first().value, c.first);
    EXPECT_EQ(r.newest().value, c.newest);
    EXPECT_EQ(values(r.missing()), c.missing);
  }
}

// Bit i of the window stands for newest - i, and the starting number is marked at once.
TEST(ReceiveRegister, WindowOf128) {
  auto r = ReceiveRegister::starting_at(SeqNo{200});
  // 200 - 73 = 127 is the last bit there is; 72 would need bit 128 and is ignored, so the count
  // stays 2.
  r.mark(SeqNo{73});
  EXPECT_TRUE(r.window.test(127));
  r.mark(SeqNo{72});
  EXPECT_EQ(r.window.count(), 2u);
  EXPECT_FALSE(r.contains(SeqNo{72}));
  // The newest moves up by 5, so 200 goes to bit 5 and 73 would go to bit 132, which does not
  // exist.
  r.mark(SeqNo{205});
  EXPECT_TRUE(r.contains(SeqNo{200}));
  EXPECT_FALSE(r.contains(SeqNo{73}));  // shifted out
  // 333 - 205 = 128 shifts out every earlier mark and leaves the new number alone.
  r.mark(SeqNo{333});
  EXPECT_EQ(r.window.count(), 1u);
  EXPECT_TRUE(r.window.test(0));
  EXPECT_EQ(r.newest.value, 333u);
}

class StreamRxTest : public ::testing::Test {
 protected:
  StreamRx stream{Ssrc{1}, Mid::from_text("v"), std::nullopt, false, milliseconds(1500)};
  ReceiveRegisters registers;
  Instant t0 = beginning_of_time() + std::chrono::seconds(10);

  // Takes a packet through the three steps of reception: extend the 16-bit number, mark it in the
  // per-SSRC window, then register it with the stream. Extending comes first because both later
  // steps need the full number. The optional is dereferenced unchecked, so use it with numbers
  // that can be extended.
  RegisteredPacket receive(uint16_t seq, uint32_t ts, Instant at, uint32_t rate = 90000) {
    const SeqNo n = *stream.extend_seq(seq, false, registers);
    extend_seq_for_ssrc(registers, stream.ssrc(), n, stream.mid(), at);
    last = n;
    return stream.register_packet(at, ts, rate, false, n, false);
  }
  SeqNo last;
};

// Number 0 after 65535 is read as one step forward, 65536. The duplicate is reported as not new
// and adds neither to the received count nor to the history.
TEST_F(StreamRxTest, SequenceWrapAndDuplicateCount) {
  receive(65535, 0, t0);
  EXPECT_EQ(last.value, 65535u);
  receive(0, 0, t0);
  EXPECT_EQ(last.value, 65536u);
  EXPECT_FALSE(receive(0, 0, t0).is_new);
  EXPECT_EQ(stream.received(), 2u);
  EXPECT_EQ(stream.first_seq()->value, 65535u);
  EXPECT_EQ(stream.history().size(), 2u);
}

// The override supplies the upper bits for the next packet: 7 * 65536 + 11 = 458763. Number 12
// then follows from that value by normal extension.
TEST_F(StreamRxTest, RollOverOverrideFixesNextNumberOnce) {
  receive(10, 0, t0);
  stream.override_roll_over(7);
  receive(11, 0, t0);
  EXPECT_EQ(last.value, (7u << 16) | 11u);
  receive(12, 0, t0);
  EXPECT_EQ(last.value, (7u << 16) | 12u);
}

// The step from 0xFFFFFFF0 to 0x10 is 32 ticks forward, so it passes 2^32. The third timestamp is
// 17 ticks behind the second and goes back below the wrap instead of gaining another 2^32.
TEST_F(StreamRxTest, RtpTimestampExtendsAcrossWrap) {
  EXPECT_EQ(receive(1, 0xFFFFFFF0u, t0).extended_timestamp, 0xFFFFFFF0u);
  EXPECT_EQ(receive(2, 0x10, t0).extended_timestamp, (uint64_t{1} << 32) + 0x10);
  EXPECT_EQ(receive(3, 0xFFFFFFFFu, t0).extended_timestamp, 0xFFFFFFFFu);  // reordered back
  // The stream reports the timestamp of the latest arrival, not the highest one seen.
  EXPECT_EQ(*stream.extended_timestamp(), 0xFFFFFFFFu);
}

TEST_F(StreamRxTest, JitterGrowsWithDelayAndDecaysBySixteenths) {
  receive(1, 0, t0);
  // 90 ticks is 1 ms of media but the packet comes 17 ms later: D = 16 ms.
  receive(2, 90, t0 + milliseconds(17));
  // The estimate moves by a sixteenth of the difference: 16000 us / 16 = 1000 us.
  EXPECT_FLOAT_EQ(stream.jitter_us(), 1000.0f);
  float expected = 1000.0f;
  // Each packet is 900 ticks, or 10 ms, later in both media and arrival time, so D is 0 and the
  // estimate loses a sixteenth: 1000, 937.5, about 878.9.
  for (int i = 1; i <= 3; ++i) {
    receive(static_cast<uint16_t>(2 + i), 90 + 900u * i, t0 + milliseconds(17 + 10 * i));
    expected -= expected / 16;
    EXPECT_NEAR(stream.jitter_us(), expected, 0.01);
  }
  // Same timestamp again (another packet of the frame): no change.
  receive(6, 90 + 2700, t0 + milliseconds(80));
  EXPECT_NEAR(stream.jitter_us(), expected, 0.01);
}

// A stream starts out paused, so its first packet already counts as a change. The limit is
// inclusive: 1499 ms of silence keep it running and exactly 1500 ms pause it.
TEST_F(StreamRxTest, PauseAndResumeEachSetPausedChanged) {
  EXPECT_TRUE(stream.paused());
  receive(1, 0, t0);
  EXPECT_TRUE(stream.take_paused_changed());
  stream.check_pause(t0 + milliseconds(1499));
  EXPECT_FALSE(stream.paused());
  stream.check_pause(t0 + milliseconds(1500));
  EXPECT_TRUE(stream.paused());
  EXPECT_TRUE(stream.take_paused_changed());
  receive(2, 3000, t0 + milliseconds(1600));
  EXPECT_FALSE(stream.paused());
  EXPECT_TRUE(stream.take_paused_changed());
}

// Packet 2 is missing, and the pause after two seconds does not stop requests for it. Writing
// through slot_of changes the live slot, and five requests use up the allowance.
TEST_F(StreamRxTest, PausedStreamNacksUntilFiveRequests) {
  receive(1, 0, t0);
  receive(3, 0, t0);
  stream.check_pause(t0 + std::chrono::seconds(2));
  EXPECT_TRUE(stream.has_pending_nack());
  stream.nack_register()->slot_of(SeqNo{2}).request_count = 5;
  EXPECT_FALSE(stream.has_pending_nack());
}

// The second stream object is new, but the shared registers still know 101 for this SSRC.
// extend_seq starts the NACK register there, so 103 reveals the gap at 102; starting at 103 would
// leave that loss unnoticed.
TEST_F(StreamRxTest, RegisterRestartsFromSsrcWindow) {
  receive(100, 0, t0);
  receive(101, 0, t0);
  StreamRx again{Ssrc{1}, Mid::from_text("v"), std::nullopt, false, milliseconds(1500)};
  const SeqNo n = *again.extend_seq(103, false, registers);
  EXPECT_EQ(again.nack_register()->first().value, 101u);
  again.register_packet(t0, 0, 90000, false, n, false);
  EXPECT_EQ(values(again.nack_register()->missing()), std::vector<uint64_t>{102});
}

// A restored packet goes to the end of the history, which is in order of arrival and not of
// sequence number.
TEST_F(StreamRxTest, RestoredPacketFillsTheGapAndTheHistory) {
  receive(1, 0, t0);
  receive(3, 6000, t0);
  stream.update_receive_registers(SeqNo{2}, 3000);
  EXPECT_TRUE(stream.nack_register()->missing().empty());
  EXPECT_EQ(stream.history().back().seq.value, 2u);
  EXPECT_EQ(stream.history().back().extended_timestamp, 3000u);
  for (uint16_t s = 4; s < 40; ++s) receive(s, 0, t0);
  EXPECT_EQ(stream.history().size(), StreamRx::kHistoryLength);
  // After packet 39 the history holds 8 to 39, which is 32 entries, and the older ones have been
  // dropped.
  EXPECT_EQ(stream.history().front().seq.value, 39u - 31u);
}

// Repair packets are judged by their own window and leave the NACK register unset. A late 4 is new
// because it was not seen, but 172 is refused although it never arrived, as nothing can be known
// about it any more.
TEST_F(StreamRxTest, RepairWindowTellsNewFromSeen) {
  stream.set_repair_ssrc(Ssrc{2});
  auto repair = [&](uint16_t seq) {
    const SeqNo n = *stream.extend_seq(seq, true, registers);
    return stream.register_packet(t0, 0, 90000, true, n, false).is_new;
  };
  EXPECT_TRUE(repair(5));
  EXPECT_FALSE(repair(5));
  EXPECT_TRUE(repair(4));
  EXPECT_TRUE(repair(300));
  EXPECT_FALSE(repair(172));  // 128 below the newest: outside the window
  EXPECT_FALSE(stream.nack_register().has_value());
}

class ReceiveStreamsTest : public ::testing::Test {
 protected:
  ReceiveStreams rx{milliseconds(1500)};
  Mid video = Mid::from_text("video");
  Instant t0 = beginning_of_time() + std::chrono::seconds(10);
};

// Without a RID any stream of the mid matches, and here the lower SSRC wins although it was
// inserted second. A RID that is given must match; there is no fallback to another layer.
TEST_F(ReceiveStreamsTest, FindStreamMatchesRidOnlyWhenGiven) {
  rx.stream_rx_or_insert(Ssrc{20}, std::nullopt, video, Rid::from_text("h"), false);
  rx.stream_rx_or_insert(Ssrc{10}, std::nullopt, video, Rid::from_text("l"), false);
  ASSERT_NE(rx.find_stream(video, std::nullopt), nullptr);
  EXPECT_EQ(rx.find_stream(video, std::nullopt)->ssrc(), Ssrc{10});
  EXPECT_EQ(rx.find_stream(video, Rid::from_text("h"))->ssrc(), Ssrc{20});
  EXPECT_EQ(rx.find_stream(video, Rid::from_text("m")), nullptr);
  EXPECT_EQ(rx.find_stream(Mid::from_text("audio"), std::nullopt), nullptr);
}

// A repair SSRC leads to the main SSRC of its stream, and each successful look-up leaves a
// binding. The failed look-up of 12 adds none.
TEST_F(ReceiveStreamsTest, MidForSsrcBindsMainAndRepair) {
  rx.stream_rx_or_insert(Ssrc{10}, Ssrc{11}, video, std::nullopt, false);
  EXPECT_EQ(rx.mid_for_ssrc(t0, Ssrc{11}), (SsrcOwner{video, Ssrc{10}}));
  EXPECT_EQ(rx.mid_for_ssrc(t0, Ssrc{10}), (SsrcOwner{video, Ssrc{10}}));
  EXPECT_EQ(rx.mid_for_ssrc(t0, Ssrc{12}).error(), Unbound::NoStream);
  EXPECT_EQ(rx.bindings().size(), 2u);
  // This look-up renews the binding of 10. At the sweep it is 11 seconds old and stays, while that
  // of 11 is 31 seconds old and goes.
  rx.mid_for_ssrc(t0 + std::chrono::seconds(20), Ssrc{10});
  rx.sweep_bindings(t0 + std::chrono::seconds(31));
  EXPECT_EQ(rx.bindings().size(), 1u);
  EXPECT_TRUE(rx.bindings().contains(Ssrc{10}));
}

TEST_F(ReceiveStreamsTest, SsrcChangeResetsStateAndDropsBuffersOfItsRid) {
  const auto rid = Rid::from_text("h");
  auto& s = rx.stream_rx_or_insert(Ssrc{10}, Ssrc{11}, video, rid, false);
  // Fills the state that belongs to the old SSRC, so that the checks after the switch can tell a
  // reset from fields that were empty all along.
  s.last_sender_report = StreamRx::SenderReport{.arrival = t0, .ntp_time = 1};
  s.pending_keyframe_request = FeedbackKind::Pli;
  s.last_report = t0;
  const SeqNo n = *s.extend_seq(500, false, rx.registers());
  s.register_packet(t0, 1000, 90000, false, n, false);
  // Both look-ups create bindings, which the switch has to remove together with the old key.
  rx.mid_for_ssrc(t0, Ssrc{10});
  rx.mid_for_ssrc(t0, Ssrc{11});

  DepacketizingBuffers buffers;
  sdp::PayloadParams vp8;
  vp8.pt = Pt{96};
  vp8.codec = sdp::Codec::Vp8;
  vp8.clock_rate = 90000;
  // The two buffers share a payload type and differ in RID, so the one that survives shows that
  // the RID decides.
  buffers.emplace(std::pair{Pt{96}, std::optional(rid)}, DepacketizingBuffer(vp8, 30));
  buffers.emplace(std::pair{Pt{96}, std::optional(Rid::from_text("l"))}, DepacketizingBuffer(vp8, 30));

  // The stream is filed under its new SSRC, so the returned reference is the one to use from here
  // on.
  StreamRx& moved = rx.update_stream_ssrc(video, rid, Ssrc{20}, Ssrc{21}, buffers, true);
  EXPECT_EQ(moved.ssrc(), Ssrc{20});
  EXPECT_EQ(moved.previous_ssrc(), Ssrc{10});
  EXPECT_EQ(moved.repair_ssrc(), Ssrc{21});
  EXPECT_FALSE(moved.nack_register().has_value());
  EXPECT_FALSE(moved.extended_timestamp().has_value());
  EXPECT_FALSE(moved.last_sender_report.has_value());
  EXPECT_FALSE(moved.pending_keyframe_request.has_value());
  EXPECT_EQ(moved.last_report, t0);  // a switch brings no report forward
  EXPECT_EQ(rx.stream(Ssrc{10}), nullptr);
  EXPECT_EQ(rx.streams().size(), 1u);
  EXPECT_TRUE(rx.bindings().empty());
  ASSERT_EQ(buffers.size(), 1u);
  EXPECT_EQ(buffers.begin()->first.second, Rid::from_text("l"));
  // The next packet of the new SSRC starts a fresh register.
  const SeqNo first = *moved.extend_seq(7, false, rx.registers());
  EXPECT_EQ(first.value, 7u);
}

TEST_F(ReceiveStreamsTest, SwitchBackToPreviousSsrcKeepsKeyAndSsrcTogether) {
  DepacketizingBuffers buffers;
  const Ssrc a{10};
  const Ssrc g{20};
  rx.stream_rx_or_insert(a, std::nullopt, video, std::nullopt, false);
  // Going back to a earlier SSRC is the delicate case: the map key and the SSRC inside the stream
  // have to change together, with one entry left each time.
  for (const Ssrc next : {g, a, g, a}) {
    StreamRx& s = rx.update_stream_ssrc(video, std::nullopt, next, std::nullopt, buffers, true);
    EXPECT_EQ(s.ssrc(), next);
    ASSERT_EQ(rx.streams().size(), 1u);
    EXPECT_EQ(rx.streams().begin()->first, next);
    EXPECT_EQ(rx.streams().begin()->second.ssrc(), next);
    // The look-up also leaves a binding, so the next switch starts with one for the SSRC being
    // left.
    EXPECT_EQ(rx.mid_for_ssrc(t0, next), (SsrcOwner{video, next}));
  }
  const StreamRx* s = rx.stream(a);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->previous_ssrc(), g);
}

}  // namespace
}  // namespace telvo::media
