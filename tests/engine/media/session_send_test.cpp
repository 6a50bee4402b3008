#include <gtest/gtest.h>

#include "engine/common/random.h"
#include "engine/media/rtp/descriptor_variants.h"
#include "engine/media/rtp/frame_extensions.h"
#include "engine/media/rtp/red.h"
#include "engine/media/rtp/rtp_header.h"
#include "engine/media/session/session.h"
#include "tests/engine/media/test_crypto.h"
#include "tests/engine/media/test_session.h"

namespace telvo::media {
namespace {

using namespace std::chrono_literals;

class SessionSend : public ::testing::Test {
 protected:
  SessionSend() : session(MediaConfig{}, std::make_shared<SeededRandom>(3)) {
    add_test_line(session, mid, sdp::MediaKind::Video, {Pt{96}});
    session.stream_tx_or_insert(Ssrc{10}, Ssrc{11}, {mid, std::nullopt}).reset_rtx(1000);
  }
  void keys() { session.set_keying_material(test_crypto(), kTestProfile, test_keying_material(), true); }
  void write(size_t size, Pt pt = Pt{96}) {
    MediaWrite w;
    w.pt = pt;
    w.time = MediaTime{0, Frequency{90000}};
    w.wallclock = now;
    w.data = std::make_shared<const std::vector<uint8_t>>(size, uint8_t{7});
    session.write(mid, std::move(w));
  }
  static bool is_rtcp(const std::vector<uint8_t>& d) { return d.size() > 1 && d[1] >= 192 && d[1] <= 223; }

  Mid mid = Mid::from_text("v");
  Instant now = beginning_of_time() + 1s;
  Session session;
};

TEST_F(SessionSend, NothingLeavesWithoutSrtpKeys) {
  write(100);
  ASSERT_TRUE(session.handle_timeout(now).has_value());
  EXPECT_FALSE(session.poll_datagram(now));
  keys();
  EXPECT_TRUE(session.poll_datagram(now));  // the same packet, once the keys exist
}

TEST_F(SessionSend, RtcpGoesBeforeRtp) {
  keys();
  write(100);
  ASSERT_TRUE(session.handle_timeout(now).has_value());
  Pli pli;
  pli.sender_ssrc = Ssrc{10};
  pli.ssrc = Ssrc{99};
  session.feedback().push_back(Rtcp{pli});
  auto first = session.poll_datagram(now);
  ASSERT_TRUE(first);
  EXPECT_TRUE(is_rtcp(*first));
  auto second = session.poll_datagram(now);
  ASSERT_TRUE(second);
  EXPECT_FALSE(is_rtcp(*second));
  EXPECT_EQ((*second)[1] & 0x7F, 96);
}

TEST_F(SessionSend, ATimeoutStepPacketizesOneWritePerLine) {
  keys();
  write(100);
  write(100);
  ASSERT_TRUE(session.handle_timeout(now).has_value());
  EXPECT_LE(session.media_deadline(), now);  // the second write is due at once
  ASSERT_TRUE(session.poll_datagram(now));
  EXPECT_FALSE(session.poll_datagram(now));
  ASSERT_TRUE(session.handle_timeout(now).has_value());
  EXPECT_TRUE(session.poll_datagram(now));
}

TEST_F(SessionSend, WriteWithoutStreamOrCodecFails) {
  keys();
  write(100, Pt{55});
  auto unknown = session.handle_timeout(now);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind, MediaStepError::Kind::UnknownPt);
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
  session.media()[0].set_pts({Pt{125}});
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
  auto bye = session.poll_datagram(now);
  ASSERT_TRUE(bye);
  EXPECT_TRUE(is_rtcp(*bye));
  EXPECT_FALSE(session.poll_datagram(now));
}

// Packetizing with the raw-packet log on, so every packet that leaves can be
// looked at as it was sent.
class SessionPacketize : public ::testing::Test {
 protected:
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
  EXPECT_EQ(set_descriptor_frame_flags(d, true, false), bytes_of({0x85, 0x12, 0x34}));
  EXPECT_EQ(set_descriptor_frame_flags(d, true, true), bytes_of({0xC5, 0x12, 0x34}));
  EXPECT_EQ(set_descriptor_frame_flags(bytes_of({0xC5}), false, false), bytes_of({0x05}));
  const auto unchanged = set_descriptor_frame_flags(d, false, false);
  EXPECT_EQ(unchanged.data(), d.data());  // the same bytes, not a copy
  EXPECT_TRUE(set_descriptor_frame_flags(SharedBytes{}, true, true).empty());
}

TEST_F(SessionPacketize, DescriptorsStartAndEndTheFrame) {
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
    ASSERT_EQ(sent.size(), c.packets);
    for (size_t i = 0; i < sent.size(); ++i) {
      const auto& values = sent[i].header.ext_vals.user_values;
      const auto* dd = values.get<DependencyDescriptorBytes>();
      ASSERT_NE(dd, nullptr);
      const bool first = i == 0;
      const bool last = i + 1 == sent.size();
      const auto flags = static_cast<uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | 0x01);
      EXPECT_EQ(dd->bytes, first ? bytes_of({flags, 0x00, 0x07, 0xAA, 0xBB}) : bytes_of({flags, 0x00, 0x07}));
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
    config.settings.red_distances = {1, 2};
    return config;
  }
};

TEST_F(SessionPacketizeRed, EachPayloadCarriesTheFramesBeforeIt) {
  std::vector<std::vector<uint8_t>> payloads;
  for (uint8_t k = 0; k < 3; ++k) {
    const auto sent = send(frame(Pt{111}, 20 + k, k, 960ULL * k));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header.payload_type, Pt{63});
    payloads.push_back(sent[0].payload);
  }
  // The first carries only its primary.
  EXPECT_EQ(payloads[0].size(), 1u + 20);
  EXPECT_EQ(payloads[0][0], 111);
  // The third: the frame two back, then one back, then its own.
  const auto split = split_red_blocks(payloads[2], Pt{111});
  ASSERT_TRUE(split);
  ASSERT_EQ(split->redundant.size(), 2u);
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
  auto sent = send(frame(Pt{111}, 30, 2, 960));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload.size(), 1u + 30);  // nothing of the 1100-byte frame
  sent = send(frame(Pt{111}, 1110, 3, 1920));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload.size(), 1u + 1110);  // no room for the 30 bytes
}

}  // namespace
}  // namespace telvo::media
