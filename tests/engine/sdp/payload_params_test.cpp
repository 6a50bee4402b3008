/*
 * Checks how payload types are read from an m-section, scored against each other and numbered.
 * Sections written as text go through the real parser and PayloadParams::from_mline, which folds
 * rtpmap, fmtp and rtcp-fb lines into one entry per codec, with rtx and red recorded on the codec
 * they serve. The scoring and matching tests skip the parser and build entries by hand with the
 * small builders below. Codec scores lead to match_next_pt, which picks the payload type to answer
 * with, and PtSet hands out numbers that are still free. Most cases sit in tables whose names
 * appear in the failure message.
 */
#include "engine/sdp/payload_params.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/engine/sdp/grammar/browser_av_offer.h"

namespace telvo::sdp {
namespace {

using Kind = FormatParam::Kind;

// One m-section as a peer writes it, parsed through the real grammar.
MediaLine parse_line(const std::string& mline) {
  // Every m-section carries exactly one direction line.
  const std::string text = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n" + mline + "a=sendrecv\r\n";
  auto sdp = Sdp::parse(text);
  // This is an EXPECT because ASSERT needs a function returning void. After a failed parse the
  // caller gets an empty MediaLine and goes on to fail its own checks, instead of reading a value
  // that is not there.
  EXPECT_TRUE(sdp.has_value()) << (sdp ? "" : sdp.error().display());
  return sdp ? sdp->media_lines.at(0) : MediaLine{};
}

// Gives the first entry with this number, or null. The pointer goes into the list, so the list
// must outlive it.
const PayloadParams* find_pt(const std::vector<PayloadParams>& list, uint8_t pt) {
  for (const auto& p : list) {
    if (p.pt == Pt{pt}) return &p;
  }
  return nullptr;
}

// The entry of `pt`; a missing one fails the test and reads as empty.
const PayloadParams& at_pt(const std::vector<PayloadParams>& list, uint8_t pt) {
  // Static, because the function returns a reference that must stay valid after the call.
  static const PayloadParams kMissing;
  if (const auto* p = find_pt(list, pt)) return *p;
  // The cast to int makes the number print as digits; a uint8_t would be streamed as a character.
  ADD_FAILURE() << "no payload type " << int{pt};
  return kMissing;
}

// Format fields that are not passed stay absent, which is not the same as holding a default: the
// scoring cases below depend on the difference. The payload type matters only to the matching
// tests, so it comes last and defaults to 96.
PayloadParams params(Codec codec, uint32_t clock, std::optional<uint8_t> channels = std::nullopt,
                     FormatParams format = {}, uint8_t pt = 96) {
  PayloadParams p;
  p.pt = Pt{pt};
  p.codec = codec;
  p.clock_rate = clock;
  p.channels = channels;
  p.format = format;
  return p;
}

// An absent argument stands for a peer that left that fmtp parameter out. Level id and mode are
// therefore optional on their own, and the payload type can be set so that otherwise equal entries
// can be told apart.
PayloadParams h264(std::optional<uint32_t> level_id, std::optional<uint8_t> mode, uint8_t pt = 96) {
  FormatParams f;
  f.profile_level_id = level_id;
  f.packetization_mode = mode;
  return params(Codec::H264, 90000, std::nullopt, f, pt);
}

TEST(PayloadParamsFromMline, BrowserAudioLine) {
  auto sdp = Sdp::parse(kBrowserAudioVideoOffer);
  ASSERT_TRUE(sdp.has_value());
  const auto list = PayloadParams::from_mline(sdp->media_lines[0]);
  // opus, G722, PCMU, PCMA, CN, telephone-event twice; red gives none.
  ASSERT_EQ(list.size(), 7u);
  const PayloadParams* opus = &at_pt(list, 111);
  EXPECT_EQ(opus->codec, Codec::Opus);
  EXPECT_EQ(opus->channels, uint8_t{2});
  // The red payload type is not an entry of its own; it is recorded on the codec it protects.
  EXPECT_EQ(opus->red_pt, Pt{63});
  EXPECT_FALSE(opus->rtx_pt);
  EXPECT_TRUE(opus->fb_transport_cc);
  EXPECT_FALSE(opus->fb_nack);
  EXPECT_EQ(opus->format.minptime, uint8_t{10});
  EXPECT_EQ(opus->format.useinbandfec, true);
  const PayloadParams* g722 = &at_pt(list, 9);
  // RTP gives G722 a clock of 8000 although it samples at 16 kHz; the entry carries the real rate
  // of 16000.
  EXPECT_EQ(g722->clock_rate, 16000u);
  EXPECT_FALSE(g722->channels);
  // Only the upper end of the event range is kept, so 0-16 reads as 16 and 0-15 as 15.
  EXPECT_EQ(at_pt(list, 110).format.event_range, uint8_t{16});
  EXPECT_EQ(at_pt(list, 126).format.event_range, uint8_t{15});
}

TEST(PayloadParamsFromMline, BrowserVideoLine) {
  auto sdp = Sdp::parse(kBrowserAudioVideoOffer);
  ASSERT_TRUE(sdp.has_value());
  const auto list = PayloadParams::from_mline(sdp->media_lines[1]);
  for (const auto& p : list) {
    EXPECT_TRUE(is_video(p.codec)) << p.pt.value;
    EXPECT_TRUE(p.rtx_pt.has_value()) << p.pt.value;
    EXPECT_TRUE(p.fb_nack && p.fb_pli && p.fb_fir && p.fb_remb) << p.pt.value;
  }
  // The loop above passes on an empty list, so this makes sure that there was something to check.
  ASSERT_NE(find_pt(list, 96), nullptr);
  EXPECT_EQ(at_pt(list, 96).rtx_pt, Pt{97});
}

// An rtx type is tied to its codec by the apt value of its fmtp line: fmtp:97 with apt=96 puts 97
// into the rtx_pt of entry 96. The type must also be named rtx in its rtpmap, which 107 is not, so
// its apt=125 leaves entry 125 without one.
TEST(PayloadParamsFromMline, VideoCodecsWithRtxAndBothH264Modes) {
  const auto line = parse_line(
      "m=video 9 UDP/TLS/RTP/SAVPF 96 97 98 99 127 121 125 107 45 46\r\n"
      "a=mid:1\r\n"
      "a=rtpmap:96 VP8/90000\r\n"
      "a=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96\r\n"
      "a=rtpmap:98 VP9/90000\r\na=fmtp:98 profile-id=2\r\n"
      "a=rtpmap:99 rtx/90000\r\na=fmtp:99 apt=98\r\n"
      "a=rtpmap:127 H264/90000\r\n"
      "a=fmtp:127 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f\r\n"
      "a=rtpmap:121 rtx/90000\r\na=fmtp:121 apt=127\r\n"
      "a=rtpmap:125 H264/90000\r\n"
      "a=fmtp:125 level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42001f\r\n"
      "a=rtpmap:107 VP8/90000\r\na=fmtp:107 apt=125\r\n"
      "a=rtpmap:45 AV1/90000\r\n"
      "a=rtpmap:46 rtx/90000\r\na=fmtp:46 apt=45\r\n"
      "a=rtcp-fb:96 transport-cc\r\n"
      "a=rtcp-fb:96 NACK\r\n"
      "a=rtcp-fb:96 nack  pli\r\n");
  const auto list = PayloadParams::from_mline(line);
  // Ten types are listed; the four rtx types 97, 99, 121 and 46 give no entry, which leaves six.
  ASSERT_EQ(list.size(), 6u);  // 107 names VP8, so it is a codec of its own
  EXPECT_EQ(at_pt(list, 96).rtx_pt, Pt{97});
  EXPECT_TRUE(at_pt(list, 96).fb_transport_cc);
  EXPECT_EQ(at_pt(list, 98).format.profile_id, 2u);
  EXPECT_EQ(at_pt(list, 127).format.packetization_mode, uint8_t{1});
  // The fmtp text 42001f is read as hexadecimal, without a prefix.
  EXPECT_EQ(at_pt(list, 127).format.profile_level_id, 0x42001fu);
  EXPECT_EQ(at_pt(list, 127).rtx_pt, Pt{121});
  EXPECT_EQ(at_pt(list, 125).format.packetization_mode, uint8_t{0});
  EXPECT_FALSE(at_pt(list, 125).rtx_pt);  // its apt line's rtpmap is not rtx
  EXPECT_EQ(at_pt(list, 45).rtx_pt, Pt{46});
}

TEST(PayloadParamsFromMline, EdgeCases) {
  struct Case {
    const char* name;
    std::string mline;
    uint8_t pt;
    bool present;
    std::optional<uint8_t> event_range;
  };
  // A telephone-event entry survives one range line but is dropped when the fmtp line is doubled
  // or holds a key and value, or when the m-line does not list the type. The same crc=1 drops an
  // AMR-WB entry and leaves a VP8 one in place.
  const std::vector<Case> cases = {
      {"event one range", "m=audio 9 UDP/TLS/RTP/SAVPF 101\r\na=mid:0\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n",
       101, true, 15},
      {"event two fmtp", "m=audio 9 UDP/TLS/RTP/SAVPF 101\r\na=mid:0\r\na=rtpmap:101 telephone-event/8000\r\n"
                         "a=fmtp:101 0-15\r\na=fmtp:101 0-15\r\n",
       101, false, std::nullopt},
      {"event key value", "m=audio 9 UDP/TLS/RTP/SAVPF 101\r\na=mid:0\r\na=rtpmap:101 telephone-event/8000\r\n"
                          "a=fmtp:101 minptime=10\r\n",
       101, false, std::nullopt},
      {"event unlisted", "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\na=rtpmap:111 opus/48000/2\r\n"
                         "a=rtpmap:101 telephone-event/8000\r\n",
       101, false, std::nullopt},
      {"amr-wb crc", "m=audio 9 UDP/TLS/RTP/SAVPF 100\r\na=mid:0\r\na=rtpmap:100 AMR-WB/16000\r\na=fmtp:100 crc=1\r\n", 100,
       false, std::nullopt},
      {"vp8 crc", "m=video 9 UDP/TLS/RTP/SAVPF 100\r\na=mid:0\r\na=rtpmap:100 VP8/90000\r\na=fmtp:100 crc=1\r\n", 100, true,
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto list = PayloadParams::from_mline(parse_line(c.mline));
    const auto* p = find_pt(list, c.pt);
    EXPECT_EQ(p != nullptr, c.present) << c.name;
    // An absent event_range in the table means that the range is not checked, not that it must be
    // missing. A null entry has already been judged by the line above.
    if (p && c.event_range) {
      EXPECT_EQ(p->format.event_range, c.event_range) << c.name;
    }
  }
}

// Types 0 and 8 have no rtpmap line and get their codec and clock from the static RTP assignments.
// They come after the types that have one, so the m-line order 9 0 8 10 becomes 9, 10, 0, 8. A
// channel count of 1 is stored as absent, a count of 2 is kept.
TEST(PayloadParamsFromMline, StaticTypesAndG722Channels) {
  const auto list = PayloadParams::from_mline(parse_line(
      "m=audio 9 UDP/TLS/RTP/SAVPF 9 0 8 10\r\na=mid:0\r\na=rtpmap:9 G722/8000/2\r\na=rtpmap:10 G722/8000/1\r\n"));
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].pt, Pt{9});
  EXPECT_EQ(list[0].channels, uint8_t{2});
  EXPECT_EQ(list[1].pt, Pt{10});
  EXPECT_FALSE(list[1].channels);
  EXPECT_EQ(list[2].codec, Codec::Pcmu);
  EXPECT_EQ(list[2].clock_rate, 8000u);
  EXPECT_EQ(list[3].codec, Codec::Pcma);
}

// On the audio line red ends up in the red_pt of opus. On a video line it yields neither an entry
// nor a red_pt, even though its fmtp names 96.
TEST(PayloadParamsFromMline, RedOnVideoSetsNothing) {
  const auto list = PayloadParams::from_mline(parse_line(
      "m=video 9 UDP/TLS/RTP/SAVPF 96 63\r\na=mid:0\r\na=rtpmap:96 VP8/90000\r\na=rtpmap:63 red/90000\r\n"
      "a=fmtp:63 96/96\r\n"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].red_pt);
}

TEST(CodecMatchScore, Families) {
  FormatParams fec;
  fec.useinbandfec = true;
  FormatParams stereo1;
  stereo1.stereo = true;
  FormatParams stereo0;
  stereo0.stereo = false;
  FormatParams minptime;
  minptime.minptime = 10;
  FormatParams amr_set;
  amr_set.mode_set = 0x3;
  FormatParams amr_other;
  amr_other.mode_set = 0x5;
  FormatParams amr_octet;
  amr_octet.octet_align = true;
  FormatParams vp9_0;
  vp9_0.profile_id = 0;
  FormatParams vp9_2;
  vp9_2.profile_id = 2;
  FormatParams av1_5;
  av1_5.level_idx = 5;
  FormatParams av1_4;
  av1_4.level_idx = 4;
  FormatParams h265_93;
  // The three numbers are profile id, tier flag and level id, in the order the writer puts them
  // into an fmtp line.
  h265_93.h265 = H265Ptl{1, 0, 93};
  FormatParams h265_123;
  h265_123.h265 = H265Ptl{1, 0, 123};
  FormatParams h265_tier1;
  h265_tier1.h265 = H265Ptl{1, 1, 93};
  FormatParams h265_pid2;
  // Sets the separate profile_id field that VP9 uses too, and leaves the H265 triple absent.
  h265_pid2.profile_id = 2;
  FormatParams h266_a;
  h266_a.h266 = H266Ptl{1, 0, 51};
  FormatParams h266_b;
  h266_b.h266 = H266Ptl{1, 0, 67};
  FormatParams event15;
  event15.event_range = 15;

  struct Case {
    const char* name;
    PayloadParams local;
    PayloadParams remote;
    // No score means that the two entries cannot be used together; 100 is a full match, and each
    // tolerated difference takes points off.
    std::optional<uint32_t> score;
  };
  // For Opus a missing fec setting costs 2, minptime 1 and differing stereo 8, while absent stereo
  // equals stereo off. H264, H265 and H266 lose one point per level step: H264 3.1 has index 9 and
  // 2.1 has index 6, so the score is 100 - 3 = 97. Some absent values count as defaults: VP9
  // profile 0, AV1 level 5, H264 mode 0 and H264 baseline 3.1. An H265 triple on one side only
  // costs 10. Differing profile, tier, packetization mode or AMR-WB mode set rules the match out.
  const std::vector<Case> cases = {
      {"opus same", params(Codec::Opus, 48000, 2, fec), params(Codec::Opus, 48000, 2, fec), 100},
      {"opus fec missing", params(Codec::Opus, 48000, 2, fec), params(Codec::Opus, 48000, 2), 98},
      {"opus stereo", params(Codec::Opus, 48000, 2, stereo1), params(Codec::Opus, 48000, 2, stereo0), 92},
      {"opus absent stereo", params(Codec::Opus, 48000, 2), params(Codec::Opus, 48000, 2, stereo0), 100},
      {"opus minptime", params(Codec::Opus, 48000, 2, minptime), params(Codec::Opus, 48000, 2), 99},
      {"opus channels", params(Codec::Opus, 48000, 2), params(Codec::Opus, 48000, 1), std::nullopt},
      {"clock differs", params(Codec::Opus, 48000, 2), params(Codec::Opus, 16000, 2), std::nullopt},
      {"codec differs", params(Codec::Vp8, 90000), params(Codec::Vp9, 90000), std::nullopt},
      {"vp8", params(Codec::Vp8, 90000), params(Codec::Vp8, 90000), 100},
      {"vp8 format differs", params(Codec::Vp8, 90000), params(Codec::Vp8, 90000, std::nullopt, minptime),
       std::nullopt},
      {"pcmu", params(Codec::Pcmu, 8000), params(Codec::Pcmu, 8000), 100},
      {"unknown", params(Codec::Unknown, 8000), params(Codec::Unknown, 8000, std::nullopt, minptime), std::nullopt},
      {"event", params(Codec::TelephoneEvent, 8000), params(Codec::TelephoneEvent, 8000, std::nullopt, event15), 100},
      {"amr none", params(Codec::AmrWb, 16000), params(Codec::AmrWb, 16000), 100},
      {"amr same set", params(Codec::AmrWb, 16000, std::nullopt, amr_set),
       params(Codec::AmrWb, 16000, std::nullopt, amr_set), 99},
      {"amr remote set", params(Codec::AmrWb, 16000), params(Codec::AmrWb, 16000, std::nullopt, amr_set), 99},
      {"amr sets differ", params(Codec::AmrWb, 16000, std::nullopt, amr_set),
       params(Codec::AmrWb, 16000, std::nullopt, amr_other), std::nullopt},
      {"amr octet", params(Codec::AmrWb, 16000), params(Codec::AmrWb, 16000, std::nullopt, amr_octet), std::nullopt},
      {"amr stereo", params(Codec::AmrWb, 16000, 2), params(Codec::AmrWb, 16000, 2), std::nullopt},
      {"vp9 absent vs 0", params(Codec::Vp9, 90000), params(Codec::Vp9, 90000, std::nullopt, vp9_0), 100},
      {"vp9 0 vs 2", params(Codec::Vp9, 90000, std::nullopt, vp9_0), params(Codec::Vp9, 90000, std::nullopt, vp9_2),
       std::nullopt},
      {"av1 absent vs 5", params(Codec::Av1, 90000), params(Codec::Av1, 90000, std::nullopt, av1_5), 100},
      {"av1 absent vs 4", params(Codec::Av1, 90000), params(Codec::Av1, 90000, std::nullopt, av1_4), std::nullopt},
      {"h264 same", h264(0x42e01f, 1), h264(0x42e01f, 1), 100},
      {"h264 level 3.1 vs 2.1", h264(0x42e01f, 1), h264(0x42e015, 1), 97},
      {"h264 constrained vs plain", h264(0x42e01f, 1), h264(0x42001f, 1), std::nullopt},
      {"h264 both absent", h264(std::nullopt, std::nullopt), h264(std::nullopt, std::nullopt), 100},
      {"h264 mode 1 vs absent", h264(0x42e01f, 1), h264(0x42e01f, std::nullopt), std::nullopt},
      {"h264 mode 0 vs absent", h264(0x42e01f, 0), h264(0x42e015, std::nullopt), 97},
      {"h264 remote no class", h264(0x42e01f, 1), h264(0x4d201f, 1), std::nullopt},
      {"h264 absent is baseline 3.1", h264(std::nullopt, 1), h264(0x42001f, 1), 100},
      {"h265 triple vs none", params(Codec::H265, 90000), params(Codec::H265, 90000, std::nullopt, h265_93), 90},
      {"h265 profile 2 vs triple", params(Codec::H265, 90000, std::nullopt, h265_pid2),
       params(Codec::H265, 90000, std::nullopt, h265_93), std::nullopt},
      {"h265 levels", params(Codec::H265, 90000, std::nullopt, h265_93),
       params(Codec::H265, 90000, std::nullopt, h265_123), 98},
      {"h265 tiers", params(Codec::H265, 90000, std::nullopt, h265_93),
       params(Codec::H265, 90000, std::nullopt, h265_tier1), std::nullopt},
      {"h266 levels", params(Codec::H266, 90000, std::nullopt, h266_a),
       params(Codec::H266, 90000, std::nullopt, h266_b), 98},
  };
  for (const auto& c : cases) EXPECT_EQ(codec_match_score(c.local, c.remote), c.score) << c.name;
}

TEST(H264ProfileLevelId, Table) {
  // The id holds three bytes: profile, constraint flags and level. For 0x42e01f they are 0x42,
  // 0xe0 and 0x1f, so constrained baseline at level 31. The flags can change the profile: 0x58
  // gives constrained baseline with 0xc0, baseline with 0x80 and extended with 0x00. A fourth byte
  // on top, as in 0xff42e01f, is ignored.
  struct Case {
    uint32_t id;
    std::optional<std::pair<H264Profile, uint8_t>> want;
  };
  const std::vector<Case> cases = {
      {0x42000a, std::pair{H264Profile::Baseline, uint8_t{10}}},
      {0x42100a, std::pair{H264Profile::Baseline, uint8_t{0}}},
      {0x42e01f, std::pair{H264Profile::ConstrainedBaseline, uint8_t{31}}},
      {0x4d001f, std::pair{H264Profile::Main, uint8_t{31}}},
      {0x4d201f, std::nullopt},
      {0x58c01f, std::pair{H264Profile::ConstrainedBaseline, uint8_t{31}}},
      {0x58801f, std::pair{H264Profile::Baseline, uint8_t{31}}},
      {0x58001f, std::pair{H264Profile::Extended, uint8_t{31}}},
      {0x64001f, std::pair{H264Profile::High, uint8_t{31}}},
      {0x640c1f, std::pair{H264Profile::ConstrainedHigh, uint8_t{31}}},
      {0x6e101f, std::pair{H264Profile::High10Intra, uint8_t{31}}},
      {0xf4001f, std::pair{H264Profile::High444, uint8_t{31}}},
      {0x2c101f, std::pair{H264Profile::Cavlc444Intra, uint8_t{31}}},
      {0xff42e01f, std::pair{H264Profile::ConstrainedBaseline, uint8_t{31}}},
      {0x43001f, std::nullopt},  // unknown profile_idc
      {0x420019, std::nullopt},  // level 2.5 does not exist
  };
  for (const auto& c : cases) EXPECT_EQ(h264_profile_from_level_id(c.id), c.want) << std::hex << c.id;
  EXPECT_EQ(h264_level_index(10), 0u);
  // Level value 0 ranks directly above 10, not below it, so distances between levels must be taken
  // from the index and not from the raw value.
  EXPECT_EQ(h264_level_index(0), 1u);
  EXPECT_EQ(h264_level_index(52), 16u);
  EXPECT_EQ(h265_level_index(186), 12u);
  EXPECT_EQ(h266_level_index(255), 14u);
  // H265 writes a level as 30 times its number, so 186 is level 6.2, while 31 lies between levels
  // 1 and 2 and has no index.
  EXPECT_FALSE(h265_level_index(31));
}

TEST(MatchNextPt, LaterEqualScoreWinsAndSendonlyTakesLocalPt) {
  // The two local entries differ only in their payload type, so both score the same against any
  // remote entry. The 125 returned in the sendonly round is what shows that the later one wins.
  const std::vector<PayloadParams> local = {h264(0x42e01f, 1, 108), h264(0x42e01f, 1, 125)};
  const std::vector<PayloadParams> remote = {params(Codec::Vp9, 90000, std::nullopt, {}, 98),
                                             h264(0x42e015, 1, 100), h264(0x42e01f, 1, 102)};
  for (const bool sendonly : {false, true}) {
    MediaLine line;
    line.attrs.emplace_back(MediaAttribute::Mid{Mid::from_text("0")});
    if (sendonly) line.attrs.emplace_back(MediaAttribute::SendOnly{});
    line.attrs.emplace_back(MediaAttribute::RecvOnly{});  // only the first direction line counts
    std::span<const PayloadParams> view(remote);
    // match_next_pt moves this cursor past the remote entries it has tried, which is how repeated
    // calls give the next match and, in the end, nothing. Each direction starts again from the
    // front.
    auto cursor = view.begin();
    // VP9 matches nothing and is skipped; 100 scores 97 on both and goes to the later one.
    EXPECT_EQ(match_next_pt(cursor, view, local, line), sendonly ? Pt{125} : Pt{100});
    EXPECT_EQ(match_next_pt(cursor, view, local, line), sendonly ? Pt{125} : Pt{102});
    EXPECT_EQ(match_next_pt(cursor, view, local, line), std::nullopt);
  }
  MediaLine plain;
  std::span<const PayloadParams> view(remote);
  auto cursor = view.begin();
  // Without local entries each remote one fails to match, so the first call already runs to the
  // end.
  EXPECT_EQ(match_next_pt(cursor, view, {}, plain), std::nullopt);
}

TEST(PtSet, AllocationOrder) {
  PtSet set;
  // allocate only proposes a number and does not reserve it: the claim of 96 that follows still
  // succeeds. A caller must claim what it takes, and a second claim of the same number returns
  // false.
  EXPECT_EQ(set.allocate({}), Pt{96});
  EXPECT_TRUE(set.claim(Pt{96}));
  EXPECT_FALSE(set.claim(Pt{96}));
  const std::vector<Pt> avoid_97 = {Pt{97}};
  EXPECT_EQ(set.allocate(avoid_97), Pt{98});
  // Using up one range after another shows the order: 96 to 127, then 80 to 95, then 77 and 78,
  // then 35 to 71. The result of claim is ignored because 96 is taken already.
  for (uint8_t v = 96; v <= 127; ++v) set.claim(Pt{v});
  EXPECT_EQ(set.allocate({}), Pt{80});
  const std::vector<Pt> avoid_80 = {Pt{80}};
  EXPECT_EQ(set.allocate(avoid_80), Pt{81});
  for (uint8_t v = 80; v <= 95; ++v) set.claim(Pt{v});
  EXPECT_EQ(set.allocate({}), Pt{77});
  set.claim(Pt{77});
  set.claim(Pt{78});
  EXPECT_EQ(set.allocate({}), Pt{35});
  for (uint8_t v = 35; v <= 71; ++v) set.claim(Pt{v});
  EXPECT_EQ(set.allocate({}), std::nullopt);
  // 79 is still unclaimed although nothing could be allocated, so it belongs to none of the ranges
  // that allocate draws from.
  EXPECT_FALSE(set.is_claimed(Pt{79}));
}

}  // namespace
}  // namespace telvo::sdp
