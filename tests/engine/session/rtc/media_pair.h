#pragma once
// Two sessions in memory with one audio and one video line each, both
// sending and receiving, negotiated and connected: the ground of the media
// session tests over the engine's own output loop.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "engine/media/rtp/rtp_header.h"
#include "tests/engine/session/rtc/rtc_pair.h"

namespace telvo::rtc::testing {

inline std::vector<std::string> mids_of(const std::string& text) {
  std::vector<std::string> out;
  std::regex re("a=mid:([^\r]*)\r\n");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

// `text` (one side's offer) as the answer to `own_offer`: every mid becomes
// the mid at the same position of the offer.
inline std::string as_media_answer(std::string text, const std::string& own_offer, const std::string& setup) {
  const auto from = mids_of(text);
  const auto to = mids_of(own_offer);
  std::string group_from = "a=group:BUNDLE", group_to = "a=group:BUNDLE";
  for (size_t i = 0; i < from.size() && i < to.size(); ++i) {
    replace_all(text, "a=mid:" + from[i] + "\r\n", "a=mid:" + to[i] + "\r\n");
    group_from += " " + from[i];
    group_to += " " + to[i];
  }
  replace_all(text, group_from + "\r\n", group_to + "\r\n");
  replace_all(text, "a=setup:actpass", "a=setup:" + setup);
  return text;
}

inline bool is_rtp(const Transmit& tx) {
  if (tx.contents.size() < 12 || (tx.contents[0] & 0xC0) != 0x80) return false;
  const uint8_t b1 = tx.contents[1];
  return !((b1 >= 64 && b1 <= 95) || (b1 >= 192 && b1 <= 223));
}

// One RTP datagram opened with the receiving side's SRTP context.
struct Opened {
  media::RtpHeader header;
  std::vector<uint8_t> payload;
};

// A VP8 frame of `size` bytes: a keyframe (with the start code and a
// 640x480 size) or an interframe, the rest filled from `seed`.
inline std::vector<uint8_t> vp8_frame(bool key, size_t size, uint8_t seed) {
  std::vector<uint8_t> f(size);
  for (size_t i = 0; i < size; ++i) f[i] = static_cast<uint8_t>(seed + i * 13);
  if (key) {
    const uint8_t head[] = {0x10, 0x02, 0x00, 0x9d, 0x01, 0x2a, 0x80, 0x02, 0xe0, 0x01};
    std::copy(std::begin(head), std::end(head), f.begin());
  } else {
    f[0] = 0x11;
  }
  return f;
}

class MediaPairTest : public ::testing::Test {
 protected:
  explicit MediaPairTest(RtcConfig a_config = seeded_config(1), RtcConfig b_config = seeded_config(2))
      : pair(std::move(a_config), std::move(b_config)) {}

  void SetUp() override {
    for (PairPeer* p : {&pair.a(), &pair.b()}) {
      p->rtc->add_media(sdp::MediaKind::Audio, sdp::Direction::SendRecv);
      p->rtc->add_media(sdp::MediaKind::Video, sdp::Direction::SendRecv);
    }
    auto a_offer = pair.a().rtc->create_offer();
    auto b_offer = pair.b().rtc->create_offer();
    a_text = a_offer->sdp.to_text();
    b_text = b_offer->sdp.to_text();
    auto a_answer = sdp::Sdp::parse(as_media_answer(b_text, a_text, "passive"));
    auto b_answer = sdp::Sdp::parse(as_media_answer(a_text, b_text, "actpass"));
    ASSERT_TRUE(a_answer && b_answer);
    ASSERT_TRUE(pair.a().rtc->accept_answer(std::move(a_offer->pending), std::move(*a_answer)).has_value());
    ASSERT_TRUE(pair.b().rtc->accept_answer(std::move(b_offer->pending), std::move(*b_answer)).has_value());
    ASSERT_TRUE(pair.run([&] { return pair.established(); }));
    ASSERT_TRUE(pair.established());
    ASSERT_NE(a().srtp_tx(), nullptr);
    ASSERT_NE(b().srtp_rx(), nullptr);
  }

  media::Session& a() { return pair.a().rtc->media_session(); }
  media::Session& b() { return pair.b().rtc->media_session(); }
  const media::Media& a_video() { return a().media()[1]; }
  media::StreamTx& a_video_stream() { return *a().stream_tx_by_mid_rid({a_video().mid(), std::nullopt}); }

  // Runs the pair until A has sent `n` more RTP datagrams; returns them.
  std::vector<Transmit> a_rtp(size_t n) {
    std::vector<Transmit> seen;
    pair.run([&] { return seen.size() >= n; }, 200,
             [&](Transmit& tx, int&) {
               if (tx.source == pair.a().address && is_rtp(tx)) seen.push_back(tx);
               return true;
             });
    return seen;
  }

  // Opens an RTP datagram of A with B's receive context.
  std::optional<Opened> open(const Transmit& tx) {
    auto header = media::RtpHeader::parse(tx.contents, a_video().extensions());
    if (!header) return std::nullopt;
    auto plain = b().srtp_rx()->unprotect_rtp(tx.contents, header->header_length, header->ssrc,
                                              *extend_u16_seq(std::nullopt, header->sequence_number));
    if (!plain) return std::nullopt;
    return Opened{*header, std::vector<uint8_t>(plain->begin(), plain->end())};
  }

  RtcPair pair;
  // The two offers as first made; each became the other side's answer.
  std::string a_text;
  std::string b_text;
};

}  // namespace telvo::rtc::testing
