// The media session's receive path on its own: packets protected with the
// peer's keys go in, and what comes out of the depacketizing buffers (and
// the registers the path feeds) shows each decision.
#include <gtest/gtest.h>

#include <numeric>

#include "engine/common/random.h"
#include "engine/media/rtp/extension_codec.h"
#include "engine/media/rtp/red.h"
#include "engine/media/rtp/rtp_header.h"
#include "engine/media/session/session.h"
#include "tests/engine/media/test_crypto.h"
#include "tests/engine/media/test_session.h"

namespace telvo::media {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

class SessionReceive : public ::testing::Test {
 protected:
  SessionReceive()
      : session(MediaConfig{}, std::make_shared<SeededRandom>(3)), peer(test_crypto(), kTestProfile, test_keying_material(), true) {
    sdp::PayloadParams vp8;
    vp8.pt = Pt{96};
    vp8.rtx_pt = Pt{97};
    vp8.codec = sdp::Codec::Vp8;
    vp8.clock_rate = 90000;
    sdp::PayloadParams opus;
    opus.pt = Pt{111};
    opus.red_pt = Pt{63};
    opus.codec = sdp::Codec::Opus;
    opus.clock_rate = 48000;
    opus.channels = 2;
    session.codecs().params() = {vp8, opus};
    add_test_line(session, video, sdp::MediaKind::Video, {Pt{96}});
    add_test_line(session, audio, sdp::MediaKind::Audio, {Pt{111}});
    session.set_keying_material(test_crypto(), kTestProfile, test_keying_material(), false);
  }

  RtpOutcome send(Pt pt, uint16_t seq, uint32_t ts, Ssrc ssrc, Bytes payload, std::optional<Mid> mid = std::nullopt,
                  bool marker = true, uint8_t padding = 0, std::optional<uint16_t> twcc = std::nullopt) {
    RtpHeader h;
    h.payload_type = pt;
    h.sequence_number = seq;
    h.timestamp = ts;
    h.ssrc = ssrc;
    h.marker = marker;
    h.padding = padding != 0;
    h.ext_vals.mid = mid;
    h.ext_vals.transport_cc = twcc;
    Bytes header;
    h.write_to(header, session.extensions());
    if (h.padding) header[0] |= 0x20;
    if (padding) {
      payload.resize(payload.size() + padding);
      payload.back() = padding;
    }
    return session.handle_rtp(now, peer.protect_rtp(header, payload, ssrc, SeqNo{(roll_overs << 16) | seq}));
  }

  std::vector<ReceivedFrame> frames() {
    std::vector<ReceivedFrame> out;
    while (auto f = session.poll_frame(now + 2s)) out.push_back(std::move(*f));
    return out;
  }

  Mid video = Mid::from_text("v");
  Mid audio = Mid::from_text("a");
  Instant now = beginning_of_time() + 10s;
  // The roll-over count the peer protects with.
  uint64_t roll_overs = 0;
  Session session;
  SrtpContext peer;
};

TEST_F(SessionReceive, UnknownSsrcBindsThroughItsMidAndRepeatsAreDropped) {
  const Bytes payload(40, 0x33);
  EXPECT_EQ(send(Pt{111}, 500, 960, Ssrc{7}, payload), RtpOutcome::Dropped);  // no mid: nothing to bind to
  EXPECT_EQ(send(Pt{111}, 500, 960, Ssrc{7}, payload, audio), RtpOutcome::Taken);
  EXPECT_EQ(session.media_bytes_received(), 40u);
  EXPECT_EQ(send(Pt{111}, 500, 960, Ssrc{7}, payload, audio), RtpOutcome::Dropped);  // a replay
  EXPECT_EQ(session.media_bytes_received(), 40u);
  EXPECT_EQ(send(Pt{111}, 501, 1920, Ssrc{7}, payload), RtpOutcome::Taken);  // bound now: the mid may go
  const auto got = frames();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].mid, audio);
  EXPECT_EQ(got[1].frame->time.value, 1920u);
}

TEST_F(SessionReceive, RtxIsUnwrappedIntoTheMainStreamAndShortRtxIsDropped) {
  Bytes key{0x10, 0x10, 0x02, 0x00, 0x9d, 0x01, 0x2a, 0x80, 0x02, 0xe0, 0x01};
  ASSERT_EQ(send(Pt{96}, 999, 90, Ssrc{20}, Bytes{0x10, 0x11}, video), RtpOutcome::Taken);
  // Packet 1000 is lost; its repair comes on the RTX SSRC.
  Bytes rtx{0x03, 0xE8};
  rtx.insert(rtx.end(), key.begin(), key.end());
  ASSERT_EQ(send(Pt{97}, 5, 3090, Ssrc{21}, rtx, video), RtpOutcome::Taken);
  const StreamRx* stream = session.streams_rx().stream(Ssrc{20});
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->repair_ssrc(), Ssrc{21});
  EXPECT_EQ(stream->received(), 2u);
  // A one-byte RTX payload cannot name a packet: it is not packet 0.
  EXPECT_EQ(send(Pt{97}, 6, 3090, Ssrc{21}, Bytes{0x42}, video), RtpOutcome::Dropped);
  EXPECT_EQ(stream->received(), 2u);
  // A padding-only RTX packet is registered and goes no further.
  EXPECT_EQ(send(Pt{97}, 7, 3090, Ssrc{21}, {}, video, false, 16), RtpOutcome::Taken);

  const auto got = frames();
  ASSERT_EQ(got.size(), 2u);
  ASSERT_TRUE(got[1].frame.has_value());
  EXPECT_EQ(got[1].frame->packets.at(0).seq.wire(), 1000);
  EXPECT_EQ(got[1].frame->packets.at(0).header.ssrc, Ssrc{20});
  EXPECT_EQ(got[1].frame->data, Bytes(key.begin() + 1, key.end()));
}

// A number just below roll-over 0 has no place: extending it once wrapped
// the count to the top, the register's newest number became 2^64 - 1 and the
// next timeout step never ended its walk. Both ways in, RTX and a peer's
// roll-over counter, are dropped and counted; the register stays put.
class SessionReceiveBeforeRollOverZero : public SessionReceive {
 protected:
  void SetUp() override { ASSERT_EQ(send(Pt{96}, 100, 90, Ssrc{20}, Bytes{0x10, 0x11}, video), RtpOutcome::Taken); }
  void expect_register_unchanged_and_steps_end() {
    const StreamRx* stream = session.streams_rx().stream(Ssrc{20});
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->nack_register()->newest(), SeqNo{100});
    for (int step = 0; step < 3; ++step) {
      now += 50ms;
      EXPECT_TRUE(session.handle_timeout(now).has_value());
      while (session.poll_datagram(now)) {
      }
    }
  }
};

TEST_F(SessionReceiveBeforeRollOverZero, RtxNamingSequence65535) {
  ASSERT_EQ(send(Pt{97}, 5, 90, Ssrc{21}, Bytes{0xFF, 0xFF, 0x10, 0x11}, video), RtpOutcome::Dropped);
  expect_register_unchanged_and_steps_end();
}

TEST_F(SessionReceiveBeforeRollOverZero, PacketProtectedWithTheTopRollOverCount) {
  roll_overs = 0xFFFFFFFF;
  ASSERT_EQ(send(Pt{96}, 65535, 180, Ssrc{20}, Bytes{0x10, 0x11}, video), RtpOutcome::Dropped);
  expect_register_unchanged_and_steps_end();
}

TEST_F(SessionReceive, RedBlockRestoresTheMissingPacket) {
  auto opus = [&](uint16_t seq, uint32_t ts, Bytes payload, Pt pt = Pt{111}) {
    return send(pt, seq, ts, Ssrc{7}, std::move(payload), audio);
  };
  ASSERT_EQ(opus(10, 0, Bytes(20, 10)), RtpOutcome::Taken);
  ASSERT_EQ(opus(12, 6000, Bytes(20, 12)), RtpOutcome::Taken);
  const Bytes lost(20, 11);
  const RedBlock redundant{lost, 6000, Pt{111}};
  const Bytes primary(20, 13);
  ASSERT_EQ(opus(13, 9000, write_red_payload({&redundant, 1}, Pt{111}, primary), Pt{63}), RtpOutcome::Taken);
  std::vector<std::pair<uint64_t, uint8_t>> got;
  for (const auto& f : frames()) got.emplace_back(f.frame->time.value, f.frame->data.at(0));
  EXPECT_EQ(got, (std::vector<std::pair<uint64_t, uint8_t>>{{0, 10}, {3000, 11}, {6000, 12}, {9000, 13}}));
}

// A frame held behind a gap gives the session its next deadline: the
// hold-back time after it arrived, when the buffer stops waiting.
TEST_F(SessionReceive, AFrameHeldBehindAGapSetsTheMediaDeadline) {
  ASSERT_EQ(send(Pt{111}, 10, 0, Ssrc{7}, Bytes(20, 10), audio), RtpOutcome::Taken);
  ASSERT_EQ(send(Pt{111}, 12, 1920, Ssrc{7}, Bytes(20, 12), audio), RtpOutcome::Taken);
  ASSERT_TRUE(session.handle_timeout(now).has_value());  // the first reports go now
  ASSERT_TRUE(session.poll_frame(now));                   // packet 10
  EXPECT_FALSE(session.poll_frame(now));                  // 12 waits for 11
  const Instant give_up = now + session.settings().hold_back;
  EXPECT_EQ(session.media_deadline(), give_up);
  EXPECT_FALSE(session.poll_frame(give_up - 1ns));
  const auto held = session.poll_frame(give_up);
  ASSERT_TRUE(held && held->frame);
  EXPECT_EQ(held->frame->data.at(0), 12);
}

TEST_F(SessionReceive, RedBlockOfAPacketAlreadyReceivedIsSkipped) {
  for (uint16_t seq : {10, 11, 12}) {
    ASSERT_EQ(send(Pt{111}, seq, uint32_t(3000 * (seq - 10)), Ssrc{7}, Bytes(20, uint8_t(seq)), audio),
              RtpOutcome::Taken);
  }
  const Bytes copy(20, 0xEE);
  const RedBlock redundant{copy, 6000, Pt{111}};
  ASSERT_EQ(send(Pt{63}, 13, 9000, Ssrc{7}, write_red_payload({&redundant, 1}, Pt{111}, Bytes(20, 13)), audio),
            RtpOutcome::Taken);
  const auto got = frames();
  ASSERT_EQ(got.size(), 4u);
  for (const auto& f : got) EXPECT_NE(f.frame->data.at(0), 0xEE);
}

TEST_F(SessionReceive, ProbePaddingFeedsTwccAndIsNeverDelivered) {
  EXPECT_EQ(send(Pt{127}, 1, 0, Ssrc{0}, {}, std::nullopt, false, 200, 40), RtpOutcome::Taken);
  EXPECT_EQ(send(Pt{125}, 2, 0, Ssrc{0}, {}, std::nullopt, false, 200, 41), RtpOutcome::Taken);
  EXPECT_EQ(session.twcc_recv().received(), 2u);
  const StreamRx* probe = session.streams_rx().stream(Ssrc{0});
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->mid(), Mid::probe());
  EXPECT_EQ(probe->received(), 2u);
  EXPECT_EQ(session.media_bytes_received(), 0u);
  EXPECT_TRUE(frames().empty());
  // A transport-wide number far past the newest is not recorded.
  EXPECT_EQ(send(Pt{125}, 3, 0, Ssrc{0}, {}, std::nullopt, false, 200, 41 + 40000), RtpOutcome::Taken);
  EXPECT_EQ(session.twcc_recv().received(), 2u);
}

TEST_F(SessionReceive, MalformedHeadersAndBadPaddingAreDropped) {
  ASSERT_EQ(send(Pt{111}, 1, 0, Ssrc{7}, Bytes(20, 1), audio), RtpOutcome::Taken);
  Bytes unknown_profile{0x90, 111, 0, 2, 0, 0, 0, 0, 0, 0, 0, 7, 0x12, 0x34, 0, 0};
  EXPECT_EQ(session.handle_rtp(now, unknown_profile), RtpOutcome::Malformed);
  Bytes short_block{0x90, 111, 0, 2, 0, 0, 0, 0, 0, 0, 0, 7, 0xBE, 0xDE};
  EXPECT_EQ(session.handle_rtp(now, short_block), RtpOutcome::Malformed);
  Bytes long_block{0x90, 111, 0, 2, 0, 0, 0, 0, 0, 0, 0, 7, 0xBE, 0xDE, 0, 2, 0x40, 0};
  EXPECT_EQ(session.handle_rtp(now, long_block), RtpOutcome::Malformed);
  // A padding count longer than the payload.
  RtpHeader h;
  h.payload_type = Pt{111};
  h.sequence_number = 3;
  h.ssrc = Ssrc{7};
  h.padding = true;
  Bytes header;
  h.write_to(header, session.extensions());
  header[0] |= 0x20;
  EXPECT_EQ(session.handle_rtp(now, peer.protect_rtp(header, Bytes{1, 2, 9}, Ssrc{7}, SeqNo{3})), RtpOutcome::Dropped);
  EXPECT_EQ(session.rtp_dropped(), 4u);
  EXPECT_EQ(frames().size(), 1u);
}

// On a path of 2 ms a frame that lacks its last packet waits long enough
// for a NACK to be answered, not three round trips (6 ms).
TEST_F(SessionReceive, AFrameWaitsForItsResendOnAShortPath) {
  ASSERT_EQ(send(Pt{96}, 100, 0, Ssrc{20}, Bytes{0x10, 0x01}, video), RtpOutcome::Taken);
  ASSERT_EQ(send(Pt{96}, 101, 3000, Ssrc{20}, Bytes{0x10, 0x02}, video, false), RtpOutcome::Taken);
  // 102, the frame's last packet, is lost; the next frame is complete.
  ASSERT_EQ(send(Pt{96}, 103, 6000, Ssrc{20}, Bytes{0x10, 0x04}, video), RtpOutcome::Taken);
  session.streams_rx().stream(Ssrc{20})->rtt = 2ms;
  const auto poll = [&](Duration after) {
    session.update_depacketize_deadlines();
    std::vector<ReceivedFrame> out;
    while (auto f = session.poll_frame(now + after)) out.push_back(std::move(*f));
    return out;
  };
  EXPECT_EQ(poll(0ms).size(), 1u);
  EXPECT_TRUE(poll(50ms).empty()) << "the frame behind the gap waits";
  ASSERT_EQ(send(Pt{96}, 102, 3000, Ssrc{20}, Bytes{0x00, 0x03}, video), RtpOutcome::Taken);
  const auto got = poll(50ms);
  ASSERT_EQ(got.size(), 2u);
  ASSERT_TRUE(got[0].frame.has_value() && got[1].frame.has_value());
  EXPECT_EQ(got[0].frame->data, (Bytes{0x02, 0x03}));
  EXPECT_TRUE(got[1].frame->contiguous);
}

TEST(AbsSendTime, LandsInTheCycleOfTheArrival) {
  // An arrival 0.2 s after a UNIX-time multiple of 64 s.
  Instant at = beginning_of_time() + 200s;
  const Duration unix = instant_to_unix_time(at);
  at = at - (unix % 64s) + 64s + 200ms;
  const Duration arrival_unix = instant_to_unix_time(at);
  auto parsed = [](Duration within) { return beginning_of_time() + within; };
  EXPECT_EQ(arrival_unix - instant_to_unix_time(unwrap_abs_send_time(parsed(63900ms), at)), 300ms);
  EXPECT_EQ(arrival_unix - instant_to_unix_time(unwrap_abs_send_time(parsed(100ms), at)), 100ms);
}

}  // namespace
}  // namespace telvo::media
