#include <gtest/gtest.h>

#include <numeric>

#include "engine/common/random.h"
#include "engine/media/rtp_header.h"
#include "engine/media/session.h"
#include "tests/engine/media/test_crypto.h"

namespace telvo::media {
namespace {

using namespace std::chrono_literals;

class SessionSend : public ::testing::Test {
 protected:
  SessionSend() : session(MediaConfig{}, std::make_shared<SeededRandom>(3)) {
    Media video = Media::new_with_random_ids(session.random());
    video.set_mid(mid);
    video.set_pts({Pt{96}});
    video.set_extensions(session.extensions());
    session.media().push_back(std::move(video));
    session.stream_tx_or_insert(Ssrc{10}, Ssrc{11}, {mid, std::nullopt}).reset_rtx(1000);
  }
  void keys() {
    std::vector<uint8_t> material(keying_material_length(SrtpProfile::AeadAes128Gcm));
    std::iota(material.begin(), material.end(), uint8_t{1});
    session.set_keying_material(test_crypto(), SrtpProfile::AeadAes128Gcm, material, true);
  }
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

}  // namespace
}  // namespace telvo::media
