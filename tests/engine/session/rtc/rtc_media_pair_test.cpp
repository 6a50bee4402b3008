// Two sessions in memory with one audio and one video line: frames written
// on one side leave as SRTP that the other side's keys open and arrive there
// as frames (also reordered, and repaired over RTX), a NACK gets its RTX
// resend, and a padding request goes out on the RTX stream.
#include <gtest/gtest.h>

#include "engine/media/rtcp/rtcp_compound.h"
#include "tests/engine/session/rtc/media_pair.h"

namespace telvo::rtc {
namespace {

using sdp::Direction;
using sdp::MediaKind;
using testing::is_rtp;
using testing::Opened;
using testing::vp8_frame;

using MediaPair = testing::MediaPairTest;

TEST_F(MediaPair, FramesLeaveAsSrtpWithTheNegotiatedValues) {
  const auto& video = a_video();
  const auto& audio = a().media()[0];
  ASSERT_FALSE(video.pts().empty());
  const Pt vp8 = video.pts()[0];
  std::vector<uint8_t> frame(3000);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(pair.a().rtc->write_media(video.mid(), std::nullopt, vp8, MediaTime{9000, Frequency{90000}},
                                         pair.now(), frame).has_value());
  ASSERT_TRUE(pair.a().rtc->write_media(audio.mid(), std::nullopt, Pt{111}, MediaTime{960, Frequency{48000}},
                                         pair.now(), std::vector<uint8_t>(80, 0x11)).has_value());
  const auto sent = a_rtp(4);
  ASSERT_EQ(sent.size(), 4u);

  std::vector<Opened> video_packets;
  size_t audio_packets = 0;
  for (const auto& tx : sent) {
    auto opened = open(tx);
    ASSERT_TRUE(opened) << "B's receive context opens every packet";
    EXPECT_TRUE(opened->header.ext_vals.transport_cc.has_value());
    if (opened->header.payload_type == Pt{111}) {
      ++audio_packets;
      EXPECT_EQ(opened->header.ext_vals.mid, audio.mid());
      EXPECT_EQ(opened->header.timestamp, 960u);
      EXPECT_EQ(opened->payload, std::vector<uint8_t>(80, 0x11));
    } else {
      EXPECT_EQ(opened->header.payload_type, vp8);
      EXPECT_EQ(opened->header.ext_vals.mid, video.mid());
      EXPECT_EQ(opened->header.timestamp, 9000u);
      EXPECT_EQ(opened->header.ssrc, a_video_stream().ssrc());
      video_packets.push_back(std::move(*opened));
    }
  }
  EXPECT_EQ(audio_packets, 1u);
  ASSERT_EQ(video_packets.size(), 3u);
  for (size_t i = 1; i < video_packets.size(); ++i) {
    EXPECT_EQ(video_packets[i].header.sequence_number, uint16_t(video_packets[i - 1].header.sequence_number + 1));
  }
  EXPECT_FALSE(video_packets[0].header.marker);
  EXPECT_TRUE(video_packets[2].header.marker);
  // The VP8 payloads (descriptor byte, then the frame) carry the whole frame.
  std::vector<uint8_t> joined;
  for (const auto& p : video_packets) joined.insert(joined.end(), p.payload.begin() + 1, p.payload.end());
  EXPECT_EQ(joined, frame);
  EXPECT_GT(a().media_bytes_sent(), frame.size());
}

TEST_F(MediaPair, NackGetsAnRtxResendAndPaddingFillsAProbe) {
  const auto& video = a_video();
  ASSERT_TRUE(pair.a().rtc->write_media(video.mid(), std::nullopt, video.pts()[0], MediaTime{0, Frequency{90000}},
                                         pair.now(), std::vector<uint8_t>(2000, 0x42)).has_value());
  const auto sent = a_rtp(2);
  ASSERT_EQ(sent.size(), 2u);
  auto original = open(sent[1]);
  ASSERT_TRUE(original);

  // B asks for the second packet again.
  auto& stream = a_video_stream();
  ASSERT_TRUE(stream.rtx().has_value());
  media::Nack nack;
  nack.sender_ssrc = Ssrc{1};
  nack.ssrc = stream.ssrc();
  nack.reports.push({original->header.sequence_number, 0});
  std::deque<media::Rtcp> queue{media::Rtcp{nack}};
  auto rtcp = media::write_rtcp_compound(queue, 1150, b().srtp_tx());
  ASSERT_TRUE(rtcp);
  pair.deliver(Transmit{TransportProtocol::udp, pair.b().address, pair.a().address, std::move(*rtcp)});

  auto resent = a_rtp(1);
  ASSERT_EQ(resent.size(), 1u);
  auto rtx = open(resent[0]);
  ASSERT_TRUE(rtx);
  EXPECT_EQ(rtx->header.ssrc, *stream.rtx());
  const auto* params = a().codecs().find(video.pts()[0]);
  ASSERT_TRUE(params && params->rtx_pt);
  EXPECT_EQ(rtx->header.payload_type, *params->rtx_pt);
  // The frame's last packet: its resend keeps the marker, or the receiver
  // never sees the frame end.
  ASSERT_TRUE(original->header.marker);
  EXPECT_TRUE(rtx->header.marker);
  auto inner = media::parse_rtx_payload(rtx->payload);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->first, original->header.sequence_number);
  EXPECT_EQ(std::vector<uint8_t>(inner->second.begin(), inner->second.end()), original->payload);
  EXPECT_EQ(stream.packets_resent(), 1u);

  // A probe asks for 300 bytes of padding: nothing cached is small enough,
  // so a blank RTX packet carries 240 of them.
  stream.set_padding_request(300);
  pair.advance_to(pair.now());
  auto padded = a_rtp(1);
  ASSERT_EQ(padded.size(), 1u);
  auto pad = open(padded[0]);
  ASSERT_TRUE(pad);
  EXPECT_EQ(pad->header.ssrc, *stream.rtx());
  EXPECT_TRUE(pad->header.padding);
  EXPECT_EQ(pad->payload.size(), 240u);
  EXPECT_EQ(pad->payload.back(), 240);
  EXPECT_EQ(stream.padding_request(), 60u);
}

// B's receiver report holds one block per SSRC it receives, the RTX one
// included: once both arrived, A's packets and resends stop naming their
// mid and rid.
TEST_F(MediaPair, ReportBlocksOnTheMainAndRtxSsrcEndTheMidOnEveryPacket) {
  const auto& video = a_video();
  auto& stream = a_video_stream();
  ASSERT_TRUE(stream.rtx().has_value());
  const auto write = [&](uint64_t ts) {
    ASSERT_TRUE(pair.a().rtc->write_media(video.mid(), std::nullopt, video.pts()[0], MediaTime{ts, Frequency{90000}},
                                           pair.now(), std::vector<uint8_t>(500, 0x42)).has_value());
  };
  write(0);
  auto first = a_rtp(1);
  ASSERT_EQ(first.size(), 1u);
  auto before = open(first[0]);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->header.ext_vals.mid, video.mid());

  media::ReceiverReport report;
  report.sender_ssrc = Ssrc{1};
  for (const Ssrc ssrc : {stream.ssrc(), *stream.rtx()}) {
    media::ReceptionReport block;
    block.ssrc = ssrc;
    report.reports.push(block);
  }
  std::deque<media::Rtcp> queue{media::Rtcp{report}};
  auto rtcp = media::write_rtcp_compound(queue, 1150, b().srtp_tx());
  ASSERT_TRUE(rtcp);
  pair.deliver(Transmit{TransportProtocol::udp, pair.b().address, pair.a().address, std::move(*rtcp)});
  EXPECT_TRUE(stream.main_acked);
  EXPECT_TRUE(stream.rtx_acked);

  write(3000);
  auto second = a_rtp(1);
  ASSERT_EQ(second.size(), 1u);
  auto after = open(second[0]);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->header.ext_vals.mid);

  media::Nack nack;
  nack.sender_ssrc = Ssrc{1};
  nack.ssrc = stream.ssrc();
  nack.reports.push({after->header.sequence_number, 0});
  std::deque<media::Rtcp> nacks{media::Rtcp{nack}};
  auto nack_rtcp = media::write_rtcp_compound(nacks, 1150, b().srtp_tx());
  ASSERT_TRUE(nack_rtcp);
  pair.deliver(Transmit{TransportProtocol::udp, pair.b().address, pair.a().address, std::move(*nack_rtcp)});
  auto resent = a_rtp(1);
  ASSERT_EQ(resent.size(), 1u);
  auto rtx = open(resent[0]);
  ASSERT_TRUE(rtx);
  EXPECT_EQ(rtx->header.ssrc, *stream.rtx());
  EXPECT_FALSE(rtx->header.ext_vals.mid);
}

TEST_F(MediaPair, NackForAStreamWithoutRtxIsIgnored) {
  // The audio stream has no RTX SSRC: a NACK naming it queues nothing and
  // nothing is resent.
  const auto& audio = a().media()[0];
  auto* stream = a().stream_tx_by_mid_rid({audio.mid(), std::nullopt});
  ASSERT_NE(stream, nullptr);
  ASSERT_FALSE(stream->rtx().has_value());
  ASSERT_TRUE(pair.a().rtc->write_media(audio.mid(), std::nullopt, Pt{111}, MediaTime{0, Frequency{48000}},
                                         pair.now(), std::vector<uint8_t>(50, 1)).has_value());
  const auto sent = a_rtp(1);
  ASSERT_EQ(sent.size(), 1u);
  auto opened = open(sent[0]);
  ASSERT_TRUE(opened);
  media::Nack nack;
  nack.sender_ssrc = Ssrc{1};
  nack.ssrc = stream->ssrc();
  nack.reports.push({opened->header.sequence_number, 0xFFFF});
  std::deque<media::Rtcp> queue{media::Rtcp{nack}};
  auto rtcp = media::write_rtcp_compound(queue, 1150, b().srtp_tx());
  ASSERT_TRUE(rtcp);
  pair.deliver(Transmit{TransportProtocol::udp, pair.b().address, pair.a().address, std::move(*rtcp)});
  EXPECT_EQ(stream->resends_queued(), 0u);
  EXPECT_TRUE(a_rtp(1).empty());
  EXPECT_EQ(stream->packets_resent(), 0u);
  EXPECT_TRUE(pair.a().errors.empty());
}

class MediaReceive : public MediaPair {
 protected:
  // Writes `frames.size()` video frames 33 ms apart and one audio frame.
  void write_video(const std::vector<std::vector<uint8_t>>& frames) {
    const auto& video = a_video();
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_TRUE(pair.a().rtc->write_media(video.mid(), std::nullopt, video.pts()[0],
                                             MediaTime{3000 * (i + 1), Frequency{90000}}, pair.now(), frames[i])
                      .has_value());
    }
  }

  // Every frame B's output loop hands out within `wait`, in order.
  std::vector<MediaFrame> b_frames(Duration wait = std::chrono::seconds(2)) {
    std::vector<MediaFrame> out;
    const Instant until = pair.now() + wait;
    for (;;) {
      EXPECT_TRUE(pair.drain(pair.b()));
      auto& events = pair.b().events;
      for (auto& e : events) {
        if (auto* f = std::get_if<MediaFrame>(&e.value)) out.push_back(std::move(*f));
      }
      std::erase_if(events, [](const Event& e) { return std::holds_alternative<MediaFrame>(e.value); });
      if (pair.now() >= until) break;
      pair.advance_to(pair.now() + std::chrono::milliseconds(50));
    }
    return out;
  }

  size_t a_video_rtp(const Transmit& tx) {
    return tx.source == pair.a().address && is_rtp(tx) && open(tx) &&
                   open(tx)->header.ssrc == a_video_stream().ssrc()
               ? 1
               : 0;
  }
};

TEST_F(MediaReceive, VideoAndAudioFramesArriveWholeAndInOrder) {
  std::vector<std::vector<uint8_t>> frames{vp8_frame(true, 4000, 1), vp8_frame(false, 1500, 2),
                                           vp8_frame(false, 2600, 3)};
  write_video(frames);
  const auto& audio = a().media()[0];
  ASSERT_TRUE(pair.a().rtc->write_media(audio.mid(), std::nullopt, Pt{111}, MediaTime{960, Frequency{48000}},
                                         pair.now(), std::vector<uint8_t>(80, 0x11)).has_value());
  // The wire swaps the second and third video packets.
  std::optional<Transmit> held;
  size_t video_seen = 0;
  ASSERT_TRUE(pair.run([] { return false; }, 100, [&](Transmit& tx, int&) {
    if (!a_video_rtp(tx)) return true;
    ++video_seen;
    if (video_seen == 2) {
      held = tx;
      return false;
    }
    if (video_seen == 3 && held) {
      pair.deliver(tx);
      pair.deliver(*held);
      return false;
    }
    return true;
  }));
  ASSERT_GE(video_seen, 3u);

  const auto got = b_frames();
  std::vector<std::vector<uint8_t>> video_data;
  size_t audio_frames = 0;
  for (const auto& f : got) {
    if (f.mid == b().media()[0].mid()) {
      ++audio_frames;
      EXPECT_EQ(f.payload, std::vector<uint8_t>(80, 0x11));
      EXPECT_EQ(f.media_time.value, 960u);
    } else {
      EXPECT_EQ(f.mid, b().media()[1].mid());
      video_data.push_back(f.payload);
    }
  }
  EXPECT_EQ(audio_frames, 1u);
  EXPECT_EQ(video_data, frames);
  EXPECT_GT(b().media_bytes_received(), 8100u);
  EXPECT_GT(b().twcc_recv().received(), 0u);
  EXPECT_TRUE(pair.b().errors.empty());
}

TEST_F(MediaReceive, ALostPacketIsRepairedOverRtx) {
  std::vector<std::vector<uint8_t>> frames{vp8_frame(true, 3000, 5)};
  write_video(frames);
  // The wire loses the second packet of the keyframe.
  std::optional<media::RtpHeader> lost;
  size_t video_seen = 0;
  ASSERT_TRUE(pair.run([&] { return video_seen >= 3; }, 100, [&](Transmit& tx, int&) {
    if (!a_video_rtp(tx) || ++video_seen != 2) return true;
    lost = open(tx)->header;
    return false;
  }));
  ASSERT_TRUE(lost);
  EXPECT_TRUE(b_frames(std::chrono::milliseconds(100)).empty());

  // B asks for it; the resend comes on the RTX SSRC and completes the frame.
  media::Nack nack;
  nack.sender_ssrc = Ssrc{1};
  nack.ssrc = lost->ssrc;
  nack.reports.push({lost->sequence_number, 0});
  std::deque<media::Rtcp> queue{media::Rtcp{nack}};
  auto rtcp = media::write_rtcp_compound(queue, 1150, b().srtp_tx());
  ASSERT_TRUE(rtcp);
  pair.deliver(Transmit{TransportProtocol::udp, pair.b().address, pair.a().address, std::move(*rtcp)});
  ASSERT_TRUE(pair.run([&] { return a_video_stream().packets_resent() == 1; }, 20));
  pair.run([] { return false; }, 1);
  EXPECT_EQ(a_video_stream().packets_resent(), 1u);

  const auto got = b_frames();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, frames[0]);
}

TEST_F(MediaReceive, MalformedAndReplayedPacketsAreCountedNotErrors) {
  write_video({vp8_frame(true, 500, 9)});
  std::vector<Transmit> sent;
  ASSERT_TRUE(pair.run([] { return false; }, 50, [&](Transmit& tx, int&) {
    if (a_video_rtp(tx)) sent.push_back(tx);
    return true;
  }));
  ASSERT_EQ(sent.size(), 1u);
  const uint64_t bytes = b().media_bytes_received();
  const uint64_t dropped = pair.b().rtc->dropped_media_datagrams();

  Transmit unknown_profile = sent[0];
  unknown_profile.contents[12] = 0x12;  // the extension block's profile
  Transmit truncated = sent[0];
  truncated.contents.resize(16);
  Transmit tampered = sent[0];
  tampered.contents.back() ^= 1;
  tampered.contents[2] ^= 0x40;  // another sequence number, so not a replay
  for (const Transmit& tx : {sent[0], unknown_profile, truncated, tampered}) pair.deliver(tx);

  EXPECT_EQ(pair.b().rtc->dropped_media_datagrams(), dropped + 4);
  EXPECT_EQ(b().media_bytes_received(), bytes);
  EXPECT_TRUE(pair.b().errors.empty());
  EXPECT_EQ(b_frames().size(), 1u);
}

// The sessions' own deadlines drive their reports: with the clock jumping
// from one deadline to the next, A's video sender reports leave exactly one
// report interval apart, and B reports on A's stream.
TEST_F(MediaReceive, ReportsLeaveOnTheSessionsOwnDeadlines) {
  write_video({vp8_frame(true, 500, 9)});
  const Ssrc video = a_video_stream().ssrc();
  std::vector<Instant> sender_reports;
  std::vector<media::ReceptionReport> blocks;
  bool cname = false;
  auto is_rtcp = [](const Transmit& tx) {
    const uint8_t b1 = tx.contents.size() > 1 ? tx.contents[1] : 0;
    return (tx.contents[0] & 0xC0) == 0x80 && ((b1 >= 64 && b1 <= 95) || (b1 >= 192 && b1 <= 223));
  };
  const Instant until = pair.now() + std::chrono::milliseconds(3500);
  ASSERT_TRUE(pair.run([&] { return pair.now() >= until; }, 5000, [&](Transmit& tx, int&) {
    if (!is_rtcp(tx)) return true;
    // Opening it here uses up its SRTCP index: the receiver would refuse it
    // as a replay, so it goes no further.
    const bool from_a = tx.source == pair.a().address;
    auto plain = (from_a ? b() : a()).srtp_rx()->unprotect_rtcp(tx.contents);
    if (!plain) return false;
    for (const auto& item : media::Rtcp::parse_compound(SharedBytes::copy_of(*plain))) {
      if (const auto* sr = std::get_if<media::SenderReport>(&item.item); from_a && sr && sr->sender_info.ssrc == video) {
        sender_reports.push_back(pair.now());
      }
      if (const auto* sdes = std::get_if<media::Descriptions>(&item.item); from_a && sdes) {
        for (const auto& chunk : sdes->reports) {
          cname = cname || (chunk.ssrc == video && chunk.values[0].second == a_video().cname());
        }
      }
      // B sends too, so its report blocks may ride in its sender reports.
      auto keep_blocks = [&](const auto& reports) {
        for (const auto& block : reports) {
          if (block.ssrc == video) blocks.push_back(block);
        }
      };
      if (const auto* rr = std::get_if<media::ReceiverReport>(&item.item); !from_a && rr) keep_blocks(rr->reports);
      if (const auto* sr = std::get_if<media::SenderReport>(&item.item); !from_a && sr) keep_blocks(sr->reports);
    }
    return false;
  }));
  ASSERT_GE(sender_reports.size(), 3u);
  for (size_t i = 1; i < sender_reports.size(); ++i) {
    EXPECT_EQ(sender_reports[i] - sender_reports[i - 1], std::chrono::seconds(1)) << i;
  }
  EXPECT_TRUE(cname);
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks.back().fraction_lost, 0);
  EXPECT_EQ(blocks.back().packets_lost, 0u);
  EXPECT_TRUE(pair.a().errors.empty());
  EXPECT_TRUE(pair.b().errors.empty());
}

}  // namespace
}  // namespace telvo::rtc
