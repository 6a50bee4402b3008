/*
 * Drives a session's send path from a written frame to the datagrams it becomes. A write only
 * queues the frame, the next timeout step turns it into packets, and polling then hands out
 * protected datagrams one at a time until none is left. Queued RTCP feedback leaves through the
 * same poll. The fixtures differ in how they look at the result: by the bytes still readable under
 * SRTP, by opening the datagrams with a peer context, or by reading the raw-packet log. Time is
 * the fixture's own clock, which stands still except where the paced packets are collected.
 */
#include <gtest/gtest.h>

#include "engine/common/random.h"
#include "engine/media/rtp/descriptor_variants.h"
#include "engine/media/rtp/extension_codec.h"
#include "engine/media/rtp/frame_extensions.h"
#include "engine/media/rtp/red.h"
#include "engine/media/rtp/rtp_header.h"
#include "engine/media/session/session.h"
#include "tests/engine/media/test_crypto.h"
#include "tests/engine/media/test_session.h"

namespace telvo::media {
namespace {

using namespace std::chrono_literals;

// One video line with a send stream and its RTX SSRC, but no SRTP keys yet. A test has to call
// keys() before it can expect a datagram.
class SessionSend : public ::testing::Test {
 protected:
  SessionSend() : session(MediaConfig{}, std::make_shared<SeededRandom>(3)) {
    add_test_line(session, mid, sdp::MediaKind::Video, {Pt{96}});
    session.stream_tx_or_insert(Ssrc{10}, Ssrc{11}, {mid, std::nullopt}).reset_rtx(1000);
  }
  void keys() { session.set_keying_material(test_crypto(), kTestProfile, test_keying_material(), true); }
  // Queues a frame without checking it here: a payload type the line does not have shows up as an
  // error of the next handle_timeout.
  void write(size_t size, Pt pt = Pt{96}) {
    MediaWrite w;
    w.pt = pt;
    w.time = MediaTime{0, Frequency{90000}};
    w.wallclock = now;
    w.data = std::make_shared<const std::vector<uint8_t>>(size, uint8_t{7});
    session.write(mid, std::move(w));
  }
  // RTCP carries its packet type, 192 to 223, in the second byte, where RTP has the marker bit and
  // payload type. Payload type 96 gives 96, or 224 with the marker, both outside the range. Types
  // 64 to 95 with the marker set would be mistaken for RTCP.
  static bool is_rtcp(const std::vector<uint8_t>& d) { return d.size() > 1 && d[1] >= 192 && d[1] <= 223; }

  Mid mid = Mid::from_text("v");
  Instant now = beginning_of_time() + 1s;
  Session session;
};

TEST_F(SessionSend, NothingLeavesWithoutSrtpKeys) {
  write(100);
  // Packetizing needs no keys, so the step succeeds and the packet waits in the queue.
  ASSERT_TRUE(session.handle_timeout(now).has_value());
  EXPECT_FALSE(session.poll_datagram(now));
  keys();
  // No write or timeout step comes between the two polls, so this datagram can only be the packet
  // that was held back.
  EXPECT_TRUE(session.poll_datagram(now));  // the same packet, once the keys exist
}

TEST_F(SessionSend, RtcpGoesBeforeRtp) {
  keys();
  write(100);
  ASSERT_TRUE(session.handle_timeout(now).has_value());
  Pli pli;
  pli.sender_ssrc = Ssrc{10};
  pli.ssrc = Ssrc{99};
  // Queued after the media packet, yet it has to come out first: the order is by kind, not by age.
  session.feedback().push_back(Rtcp{pli});
  auto first = session.poll_datagram(now);
  ASSERT_TRUE(first);
  EXPECT_TRUE(is_rtcp(*first));
  auto second = session.poll_datagram(now);
  ASSERT_TRUE(second);
  EXPECT_FALSE(is_rtcp(*second));
  // The mask drops the marker bit, which shares this byte with the payload type.
  EXPECT_EQ((*second)[1] & 0x7F, 96);
}

TEST_F(SessionSend, ATimeoutStepPacketizesOneWritePerLine) {
  keys();
  write(100);
  write(100);
  ASSERT_TRUE(session.handle_timeout(now).has_value());
  EXPECT_LE(session.media_deadline(), now);  // the second write is due at once
  // A 100-byte frame makes one packet, so one datagram followed by none shows that the second
  // write has not been packetized yet.
  ASSERT_TRUE(session.poll_datagram(now));
  EXPECT_FALSE(session.poll_datagram(now));
  ASSERT_TRUE(session.handle_timeout(now).has_value());
  EXPECT_TRUE(session.poll_datagram(now));
}

TEST_F(SessionSend, WriteWithoutStreamOrCodecFails) {
  keys();
  // The line was set up with payload type 96 only.
  write(100, Pt{55});
  auto unknown = session.handle_timeout(now);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind, MediaStepError::Kind::UnknownPt);
  // This line is built by hand and gets no stream_tx_or_insert call, so there is no SSRC to send
  // its frame on.
  Media audio = Media::new_with_random_ids(session.random());
  audio.set_mid(Mid::from_text("a"));
  audio.set_kind(sdp::MediaKind::Audio);
  session.media().push_back(std::move(audio));
  MediaWrite w;
  w.pt = Pt{111};
  w.data = std::make_shared<const std::vector<uint8_t>>(10, uint8_t{1});
  session.write(Mid::from_text("a"), std::move(w));
  auto no_stream = session.handle_timeout(now);
  ASSERT_FALSE(no_stream.has_value());
  EXPECT_EQ(no_stream.error().kind, MediaStepError::Kind::NoSenderSource);
}

TEST_F(SessionSend, ModeZeroH264FrameWithALargeNalUnitFails) {
  keys();
  // The line now takes 125, so the write gets past the payload type check and fails in the
  // packetizer instead.
  session.media()[0].set_pts({Pt{125}});
  // A start code and one NAL header byte. The 0x33 fill holds no further start code, so the frame
  // is a single NAL unit of 2996 bytes. Mode 0 has no fragmentation units to split it with, and it
  // is too large for one packet.
  const std::vector<uint8_t> start = {0, 0, 0, 1, 0x65};
  std::vector<uint8_t> frame = start;
  frame.resize(3000, 0x33);
  MediaWrite w;
  w.pt = Pt{125};
  w.data = std::make_shared<const std::vector<uint8_t>>(frame);
  session.write(mid, std::move(w));
  auto failed = session.handle_timeout(now);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, MediaStepError::Kind::Packet);
  EXPECT_EQ(failed.error().error.kind, PacketError::Kind::ErrPayloadTooLarge);
}

TEST_F(SessionSend, AfterCloseOnlyRtcpLeaves) {
  keys();
  write(100);
  ASSERT_TRUE(session.handle_timeout(now).has_value());
  Pli pli;
  session.feedback().push_back(Rtcp{pli});
  session.close();  // drops the queued packet and the feedback queued so far
  EXPECT_FALSE(session.poll_datagram(now));
  session.feedback().push_back(Rtcp{pli});  // a goodbye queued after the close
  // The keys outlive the close; without them this packet could not be sealed and would stay
  // queued.
  auto bye = session.poll_datagram(now);
  ASSERT_TRUE(bye);
  EXPECT_TRUE(is_rtcp(*bye));
  EXPECT_FALSE(session.poll_datagram(now));
}

// What poll_datagram hands out, opened again with the peer's keys: the
// header values and payload of regular packets, resends and padding, and
// what each one counts. Bandwidth estimation is on, so the media budget
// takes what leaves.
class SessionSendOpened : public ::testing::Test {
 protected:
  // The initial bitrate is what switches estimation on, and with it the pacer that spreads packets
  // over time.
  SessionSendOpened() : session(estimating(), std::make_shared<SeededRandom>(3)) {
    add_test_line(session, mid, sdp::MediaKind::Video, {Pt{96}});
    session.stream_tx_or_insert(Ssrc{10}, Ssrc{11}, {mid, rid}).reset_rtx(1000);
    // The peer below gets the same material and the same flag, so it opens with the keys this
    // session seals with.
    session.set_keying_material(test_crypto(), kTestProfile, test_keying_material(), true);
  }
  static MediaConfig estimating() {
    MediaConfig config;
    config.settings.initial_bitrate = Bitrate(10'000'000.0);
    return config;
  }
  // A datagram after decryption, with the clock reading at the poll that returned it.
  struct Opened {
    RtpHeader header;
    std::vector<uint8_t> payload;
    Instant left;
  };
  // The next `n` datagrams, opened, as the paced pacer lets them out over
  // timeout steps 1 ms apart.
  std::vector<Opened> take(size_t n) {
    std::vector<Opened> out;
    // Moves the fixture's clock, so it ends 1 ms past the step of the last packet and a following
    // call starts on a fresh step. It gives up after 200 steps. The count is compared only between
    // steps, so surplus packets let out in the final step make the size check below fail.
    for (int step = 0; step < 200 && out.size() < n; ++step, now += 1ms) {
      EXPECT_TRUE(session.handle_timeout(now).has_value());
      while (auto datagram = session.poll_datagram(now)) {
        if ((*datagram)[1] >= 192 && (*datagram)[1] <= 223) continue;  // RTCP
        // SRTP leaves the header in the clear, so it can be read first; its length, SSRC and
        // sequence number are then needed to open the payload.
        auto header = RtpHeader::parse(*datagram, session.media()[0].extensions());
        EXPECT_TRUE(header.has_value());
        if (!header) continue;
        // The 16-bit number is used as the full one, which means a rollover count of zero. A
        // stream that had passed 65535 would no longer open here.
        auto plain =
            peer.unprotect_rtp(*datagram, header->header_length, header->ssrc, SeqNo{header->sequence_number});
        EXPECT_TRUE(plain.has_value()) << "does not open";
        if (!plain) continue;
        if (header->ext_vals.abs_send_time) {
          // The wire field wraps every 64 s, so a packet sent 100 s after the base reads as 36 s.
          // Unwrapping against the current time restores the right cycle.
          header->ext_vals.abs_send_time = unwrap_abs_send_time(*header->ext_vals.abs_send_time, now);
        }
        out.push_back({*header, std::vector<uint8_t>(plain->begin(), plain->end()), now});
      }
    }
    EXPECT_EQ(out.size(), n);
    return out;
  }
  StreamTx& stream() { return *session.stream_tx(Ssrc{10}); }
  // abs-send-time carries the instant the packet left, to its 2^-18 s
  // (and the whole microseconds each way rounds to).
  static void expect_sent_at(const Opened& p) {
    // A failed assertion returns from this helper only; the calling test carries on.
    ASSERT_TRUE(p.header.ext_vals.abs_send_time.has_value());
    const Instant at = *p.header.ext_vals.abs_send_time;
    // The smaller instant is taken from the larger, so the difference is not negative. One 2^-18 s
    // step is about 3.8 us, and up to 1 us of rounding each way brings that to 5.8 us, just under
    // the limit.
    EXPECT_LT(at > p.left ? at - p.left : p.left - at, 6us);
  }

  Mid mid = Mid::from_text("v");
  Rid rid = Rid::from_text("h");
  // Past the first 64 s cycle of abs-send-time after the base instant.
  Instant now = beginning_of_time() + 100s;
  Session session;
  SrtpContext peer{test_crypto(), kTestProfile, test_keying_material(), true};
};

TEST_F(SessionSendOpened, RegularResendAndPaddingPacketsOpenAsSent) {
  MediaWrite w;
  w.pt = Pt{96};
  w.rid = rid;
  w.time = MediaTime{9000, Frequency{90000}};
  w.wallclock = now;
  w.data = std::make_shared<const std::vector<uint8_t>>(2500, uint8_t{0x10});
  session.write(mid, std::move(w));
  const auto regular = take(3);
  ASSERT_EQ(regular.size(), 3u);
  uint64_t payload_bytes = 0;
  for (const auto& p : regular) {
    EXPECT_EQ(p.header.payload_type, Pt{96});
    EXPECT_EQ(p.header.ssrc, Ssrc{10});
    EXPECT_EQ(p.header.timestamp, 9000u);
    expect_sent_at(p);
    EXPECT_EQ(p.header.ext_vals.mid, mid);
    EXPECT_EQ(p.header.ext_vals.rid, rid);
    EXPECT_TRUE(p.header.ext_vals.transport_cc.has_value());
    payload_bytes += p.payload.size();
  }
  // The write never sets a marker; the end of the frame does.
  EXPECT_TRUE(regular.back().header.marker);
  EXPECT_EQ(session.media_bytes_sent(), payload_bytes);
  if (const PacerBudget* budget = session.budget()) {
    EXPECT_EQ(budget->last_update(), regular.back().left);  // what left was spent
  } else {
    ADD_FAILURE() << "no media budget";
  }

  // A resend goes on the RTX SSRC with the original number first, and
  // names the stream it repairs instead of its own.
  stream().request_resend(SeqNo{stream().last_sent_seq().value - 1}, now, 0ms);
  // One below the last number sent is the middle of the three packets, hence the comparisons with
  // regular[1].
  const auto resent = take(1);
  ASSERT_EQ(resent.size(), 1u);
  const Opened& r = resent[0];
  EXPECT_EQ(r.header.payload_type, Pt{97});
  EXPECT_EQ(r.header.ssrc, Ssrc{11});
  ASSERT_GE(r.payload.size(), 2u);
  // The original number is in network byte order, high byte first.
  EXPECT_EQ((r.payload[0] << 8) | r.payload[1], regular[1].header.sequence_number);
  EXPECT_EQ(std::vector<uint8_t>(r.payload.begin() + 2, r.payload.end()), regular[1].payload);
  EXPECT_FALSE(r.header.ext_vals.rid.has_value());
  EXPECT_EQ(r.header.ext_vals.rid_repair, rid);
  expect_sent_at(r);
  // The whole resent payload counts, including the two bytes of the original number.
  EXPECT_EQ(session.media_bytes_sent(), payload_bytes + r.payload.size());

  // Padding is no media: it leaves on the RTX SSRC and counts nothing.
  ASSERT_TRUE(stream().padding_enabled());
  // Read after the resend, so that only the padding could change it.
  const uint64_t media_before = session.media_bytes_sent();
  stream().set_padding_request(40);
  const auto padding = take(1);
  ASSERT_EQ(padding.size(), 1u);
  EXPECT_EQ(padding[0].header.ssrc, Ssrc{11});
  EXPECT_TRUE(padding[0].header.padding);
  EXPECT_EQ(session.media_bytes_sent(), media_before);
}

// The pacer sees a padding request as packets of 800 bytes at most, each
// having waited 5 ms.
TEST_F(SessionSendOpened, APaddingRequestReportsItsPackets) {
  // 2000 bytes split into 800, 800 and 400, which makes three packets, and three times 5 ms gives
  // the 15 ms below. No frame is written, so the padding alone decides the priority.
  stream().set_padding_request(2000);
  const PacerQueueReport report = stream().queue_report(now);
  EXPECT_EQ(report.packet_count, 3u);
  EXPECT_EQ(report.size, 2000u);
  EXPECT_EQ(report.queue_time_origin, 15ms);
  EXPECT_EQ(report.priority, QueuePriority::Padding);
}

// Packetizing with the raw-packet log on, so every packet that leaves can be
// looked at as it was sent.
class SessionPacketize : public ::testing::Test {
 protected:
  // The line takes 96 and 111 together, so frames at a video and at an audio clock rate can go
  // through the same stream. Derived fixtures pass their own configuration, which has to keep the
  // log on.
  explicit SessionPacketize(MediaConfig config = logged()) : session(std::move(config), std::make_shared<SeededRandom>(3)) {
    add_test_line(session, mid, sdp::MediaKind::Video, {Pt{96}, Pt{111}});
    session.stream_tx_or_insert(Ssrc{10}, std::nullopt, {mid, std::nullopt});
    session.set_keying_material(test_crypto(), kTestProfile, test_keying_material(), true);
  }
  static MediaConfig logged() {
    MediaConfig config;
    config.settings.raw_packet_log = true;
    return config;
  }
  // Writes one frame and returns the RTP packets it left as.
  std::vector<RawPacket::RtpTx> send(MediaWrite w) {
    w.wallclock = now;
    session.write(mid, std::move(w));
    EXPECT_TRUE(session.handle_timeout(now).has_value());
    while (session.poll_datagram(now)) {
    }
    // The datagrams are encrypted, so the packets are read from the log. Entries are moved out and
    // the log is cleared, so the next call returns its own packets only. With the log off the
    // result is empty.
    std::vector<RawPacket::RtpTx> out;
    auto* log = session.raw_packets();
    if (!log) return out;
    for (auto& p : *log) {
      if (auto* rtp = std::get_if<RawPacket::RtpTx>(&p.entry)) out.push_back(std::move(*rtp));
    }
    log->clear();
    return out;
  }
  static MediaWrite frame(Pt pt, size_t size, uint8_t fill, uint64_t time) {
    MediaWrite w;
    w.pt = pt;
    // The time is in ticks of the payload type's clock: 48 kHz for 111, 90 kHz for the rest.
    w.time = MediaTime{time, Frequency{pt == Pt{111} ? 48000U : 90000U}};
    w.marker = true;
    w.data = std::make_shared<const std::vector<uint8_t>>(size, fill);
    return w;
  }

  Mid mid = Mid::from_text("m");
  Instant now = beginning_of_time() + 1s;
  Session session;
};

SharedBytes bytes_of(std::initializer_list<uint8_t> b) { return SharedBytes(std::vector<uint8_t>(b)); }

TEST(DescriptorFlags, OnlyTheFlagBitsOfTheFirstByteChange) {
  const auto d = bytes_of({0x05, 0x12, 0x34});
  // 0x80 marks the start of a frame and 0x40 its end: 0x05 becomes 0x85 with the first and 0xC5
  // with both, and the low six bits stay.
  EXPECT_EQ(set_descriptor_frame_flags(d, true, false), bytes_of({0x85, 0x12, 0x34}));
  EXPECT_EQ(set_descriptor_frame_flags(d, true, true), bytes_of({0xC5, 0x12, 0x34}));
  // Flags already set are cleared too, not only added.
  EXPECT_EQ(set_descriptor_frame_flags(bytes_of({0xC5}), false, false), bytes_of({0x05}));
  const auto unchanged = set_descriptor_frame_flags(d, false, false);
  EXPECT_EQ(unchanged.data(), d.data());  // the same bytes, not a copy
  // An empty descriptor has no first byte to change and stays empty.
  EXPECT_TRUE(set_descriptor_frame_flags(SharedBytes{}, true, true).empty());
}

TEST_F(SessionPacketize, DescriptorsStartAndEndTheFrame) {
  // The full form is expected on a frame's first packet and the three-byte form on those after it.
  const DescriptorForms forms{bytes_of({0x01, 0x00, 0x07, 0xAA, 0xBB}), bytes_of({0x01, 0x00, 0x07})};
  struct Case {
    size_t size;
    size_t packets;
  };
  uint64_t time = 0;
  for (const Case c : {Case{100, 1}, Case{3000, 3}}) {
    SCOPED_TRACE(c.size);
    MediaWrite w = frame(Pt{96}, c.size, 7, time += 3000);
    w.dependency_descriptor = forms;
    w.ext_vals.user_values.set(DependencyDescriptorFrameValue{bytes_of({9})});
    const auto sent = send(std::move(w));
    // At most 1110 payload bytes fit a packet here, so two could hold 2220 and 3000 bytes need a
    // third.
    ASSERT_EQ(sent.size(), c.packets);
    for (size_t i = 0; i < sent.size(); ++i) {
      const auto& values = sent[i].header.ext_vals.user_values;
      const auto* dd = values.get<DependencyDescriptorBytes>();
      ASSERT_NE(dd, nullptr);
      const bool first = i == 0;
      const bool last = i + 1 == sent.size();
      // A frame in one packet gets both flags, 0xC1. Three packets get 0x81, 0x01 and 0x41.
      const auto flags = static_cast<uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | 0x01);
      EXPECT_EQ(dd->bytes, first ? bytes_of({flags, 0x00, 0x07, 0xAA, 0xBB}) : bytes_of({flags, 0x00, 0x07}));
      // The per-frame value rides on the first packet only.
      EXPECT_EQ(values.get<DependencyDescriptorFrameValue>() != nullptr, first);
      EXPECT_EQ(sent[i].header.marker, last);
      // The full descriptor's room is kept free of payload.
      EXPECT_LE(sent[i].payload.size(), 1120u - (5 + 5));
    }
  }
}

class SessionPacketizeRed : public SessionPacketize {
 protected:
  SessionPacketizeRed() : SessionPacketize(red_config()) {}
  static MediaConfig red_config() {
    MediaConfig config = logged();
    for (auto& p : config.codecs.params()) {
      if (p.pt == Pt{111}) p.red_pt = Pt{63};
    }
    // Each payload is to repeat the frames one and two places before its own.
    config.settings.red_distances = {1, 2};
    return config;
  }
};

TEST_F(SessionPacketizeRed, EachPayloadCarriesTheFramesBeforeIt) {
  std::vector<std::vector<uint8_t>> payloads;
  for (uint8_t k = 0; k < 3; ++k) {
    // Sizes of 20, 21 and 22 bytes and fills of 0, 1 and 2 tell the frames apart once they are
    // packed together. 960 ticks at 48 kHz are 20 ms.
    const auto sent = send(frame(Pt{111}, 20 + k, k, 960ULL * k));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header.payload_type, Pt{63});
    payloads.push_back(sent[0].payload);
  }
  // The first carries only its primary.
  EXPECT_EQ(payloads[0].size(), 1u + 20);
  // The primary's header is a single byte, its payload type with the top bit clear, so it reads as
  // plain 111.
  EXPECT_EQ(payloads[0][0], 111);
  // The third: the frame two back, then one back, then its own.
  const auto split = split_red_blocks(payloads[2], Pt{111});
  ASSERT_TRUE(split);
  ASSERT_EQ(split->redundant.size(), 2u);
  // Offsets count back from the packet's own timestamp: 1920 - 0 for the oldest frame, 1920 - 960
  // for the next.
  EXPECT_EQ(split->redundant[0].timestamp_offset, 2 * 960);
  EXPECT_EQ(split->redundant[0].data.size(), 20u);
  EXPECT_EQ(split->redundant[1].timestamp_offset, 960);
  EXPECT_EQ(split->redundant[1].data.size(), 21u);
  EXPECT_EQ(split->primary.size(), 22u);
  EXPECT_EQ(split->primary[0], 2);
}

TEST_F(SessionPacketizeRed, BlocksThatDoNotFitAreLeftOut) {
  // A frame of 1024 bytes or more never rides as a block, and a block that
  // would overrun the budget ends the list.
  ASSERT_EQ(send(frame(Pt{111}, 1100, 1, 0)).size(), 1u);
  // The history lasts from one send to the next, so the 1100-byte frame is the candidate one back.
  // A RED block's length field has 10 bits and ends at 1023, so it is passed over.
  auto sent = send(frame(Pt{111}, 30, 2, 960));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload.size(), 1u + 30);  // nothing of the 1100-byte frame
  // The primary takes 1111 bytes with its header. The 30-byte frame and its four-byte block header
  // would make 1145, over the 1120 a packet holds, and the frame two back is again the one of 1100
  // bytes.
  sent = send(frame(Pt{111}, 1110, 3, 1920));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload.size(), 1u + 1110);  // no room for the 30 bytes
}

}  // namespace
}  // namespace telvo::media
