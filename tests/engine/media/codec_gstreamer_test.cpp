// Cross-check with GStreamer's RTP payloaders and depayloaders: frames
// from GStreamer's encoders, packetized by GStreamer, must depacketize with
// us to the same frames; the same frames packetized by us must depayload in
// GStreamer to the same bytes. Packets travel in files framed as in
// RFC 4571 (rtpstreampay / rtpstreamdepay); every gst-launch-1.0 run is
// time-boxed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/media/codec/annexb.h"
#include "tests/engine/media/codec_helpers.h"

namespace telvo::media {
namespace {

using namespace test;
using sdp::Codec;
namespace fs = std::filesystem;

// Drives both directions from one table row per codec and one temporary directory per test. A
// single encoder run leaves the encoded frames as numbered files and the same frames as a packet
// stream; parse_stream splits that stream, the test regroups packets by timestamp, and the
// depacketized result is compared with the frame files. Those files are then the input of the
// second half, where append_packet builds a stream that a decoding pipeline turns back into
// numbered files. The encoder run must therefore succeed before anything else can be checked.
struct GstCase {
  const char* name;
  Codec codec;
  uint32_t clock_rate;
  // Has to agree with the pt in `payloader` and the payload in `rtp_caps`; it is also written into
  // the packets the test builds.
  uint8_t pt;
  // Source and encoder up to the encoded caps.
  const char* encode;
  const char* payloader;
  const char* depayloader;
  // The RTP caps for rtpstreamdepay and the caps after the depayloader.
  const char* rtp_caps;
  // For H.26x this asks for byte-stream with one access unit per buffer, so that each output file
  // holds one whole frame and can be matched by index.
  const char* out_caps;
  // Elements the case needs besides the RTP ones (skipped when missing).
  const char* needs;
  // RTP clock ticks between frames, such as 3000 at 90 kHz for 30 frames a second, or 960 at 48
  // kHz for 20 ms. Zero for the formats whose timestamp advances by payload size instead.
  uint32_t ticks_per_frame;
};

// G.722 has 16000 as its clock rate here but 8000 in the RTP caps: it samples at 16 kHz, while its
// RTP clock is defined as 8 kHz.
const GstCase kCases[] = {
    {"h264", Codec::H264, 90000, 96,
     "videotestsrc num-buffers=12 ! video/x-raw,width=320,height=240 ! openh264enc ! "
     "video/x-h264,stream-format=byte-stream,alignment=au",
     "rtph264pay mtu=1200 pt=96", "rtph264depay", "media=video,clock-rate=90000,encoding-name=H264,payload=96",
     "video/x-h264,stream-format=byte-stream,alignment=au", "openh264enc", 3000},
    {"h265", Codec::H265, 90000, 96,
     "videotestsrc num-buffers=8 ! video/x-raw,width=320,height=240 ! x265enc ! "
     "video/x-h265,stream-format=byte-stream,alignment=au",
     "rtph265pay mtu=1200 pt=96", "rtph265depay", "media=video,clock-rate=90000,encoding-name=H265,payload=96",
     "video/x-h265,stream-format=byte-stream,alignment=au", "x265enc", 3000},
    {"vp8", Codec::Vp8, 90000, 96, "videotestsrc num-buffers=12 ! video/x-raw,width=320,height=240 ! vp8enc",
     "rtpvp8pay mtu=1200 pt=96", "rtpvp8depay", "media=video,clock-rate=90000,encoding-name=VP8,payload=96",
     "video/x-vp8", "vp8enc", 3000},
    {"vp9", Codec::Vp9, 90000, 96, "videotestsrc num-buffers=12 ! video/x-raw,width=320,height=240 ! vp9enc",
     "rtpvp9pay mtu=1200 pt=96", "rtpvp9depay", "media=video,clock-rate=90000,encoding-name=VP9,payload=96",
     "video/x-vp9", "vp9enc", 3000},
    {"opus", Codec::Opus, 48000, 111, "audiotestsrc num-buffers=20 ! opusenc", "rtpopuspay pt=111", "rtpopusdepay",
     "media=audio,clock-rate=48000,encoding-name=OPUS,payload=111", "audio/x-opus", "opusenc", 960},
    {"pcmu", Codec::Pcmu, 8000, 0, "audiotestsrc num-buffers=10 ! audio/x-raw,rate=8000,channels=1 ! mulawenc",
     "rtppcmupay pt=0", "rtppcmudepay", "media=audio,clock-rate=8000,encoding-name=PCMU,payload=0", "audio/x-mulaw",
     "mulawenc", 0},
    {"pcma", Codec::Pcma, 8000, 8, "audiotestsrc num-buffers=10 ! audio/x-raw,rate=8000,channels=1 ! alawenc",
     "rtppcmapay pt=8", "rtppcmadepay", "media=audio,clock-rate=8000,encoding-name=PCMA,payload=8", "audio/x-alaw",
     "alawenc", 0},
    {"g722", Codec::G722, 16000, 9, "audiotestsrc num-buffers=10 ! audio/x-raw,rate=16000,channels=1 ! avenc_g722",
     "rtpg722pay pt=9", "rtpg722depay", "media=audio,clock-rate=8000,encoding-name=G722,payload=9", "audio/G722",
     "avenc_g722", 0},
};

// The string goes through the shell, so quotes inside `args` are consumed there. A timeout gives a
// non-zero status and counts as failure, like a pipeline error; the output stays in `log` until
// TearDown removes the directory.
bool run(const std::string& args, const fs::path& log) {
  const std::string cmd = "timeout 30 gst-launch-1.0 -q " + args + " >" + log.string() + " 2>&1";
  return std::system(cmd.c_str()) == 0;
}

bool has_element(const std::string& name) {
  return std::system(("gst-inspect-1.0 --exists " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A file that cannot be opened reads as empty, which the callers' size and emptiness checks then
// catch.
Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The files written by multifilesink under `prefix`, in order.
std::vector<Bytes> read_frames(const fs::path& dir, const std::string& prefix) {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(prefix)) paths.push_back(entry.path());
  }
  // Directory iteration has no defined order. The zero-padded %05d in the file names makes path
  // order equal frame order.
  std::sort(paths.begin(), paths.end());
  std::vector<Bytes> frames;
  for (const auto& p : paths) frames.push_back(read_file(p));
  return frames;
}

// Sequence numbers are not kept, so users rely on the packets being in file order.
struct RtpPacket {
  bool marker;
  uint32_t timestamp;
  Bytes payload;
};

// Parses an RFC 4571 stream of RTP packets.
std::vector<RtpPacket> parse_stream(const Bytes& stream) {
  std::vector<RtpPacket> packets;
  for (size_t at = 0; at + 2 <= stream.size();) {
    // Big-endian length of the packet, not counting these two bytes: 04 B0 means 1200.
    const size_t len = size_t{stream[at]} << 8 | stream[at + 1];
    at += 2;
    // Parsing ends at a truncated packet or one too short for the fixed 12-byte RTP header;
    // packets found so far are still returned.
    if (at + len > stream.size() || len < 12) break;
    std::span<const uint8_t> p(stream.data() + at, len);
    at += len;
    // The low four bits count 4-byte CSRC entries, so two of them make the header 20 bytes.
    size_t header = 12 + 4 * (p[0] & 0x0F);
    // An extension adds its own 4 bytes plus a body counted in 32-bit words: a length field of 1
    // moves a 12-byte header to 20.
    if ((p[0] & 0x10) && header + 4 <= p.size()) header += 4 + 4 * (size_t{p[header + 2]} << 8 | p[header + 3]);
    size_t end = p.size();
    // With the padding bit set, the last byte gives the number of padding bytes, itself included.
    if (p[0] & 0x20) end -= p.back();
    if (header > end) continue;
    packets.push_back({(p[1] & 0x80) != 0,
                       uint32_t{p[4]} << 24 | uint32_t{p[5]} << 16 | uint32_t{p[6]} << 8 | p[7],
                       Bytes(p.begin() + static_cast<ptrdiff_t>(header), p.begin() + static_cast<ptrdiff_t>(end))});
  }
  return packets;
}

// Writes the two-byte length, then a 12-byte header with version 2, no padding, extension or CSRC,
// and a constant SSRC so that all packets belong to one stream. A 1200-byte payload gets the
// length 1212, or 04 BC.
void append_packet(Bytes& stream, uint8_t pt, uint16_t seq, uint32_t ts, bool marker, const Bytes& payload) {
  const size_t len = 12 + payload.size();
  stream.insert(stream.end(), {static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len), 0x80,
                               static_cast<uint8_t>((marker ? 0x80 : 0) | pt), static_cast<uint8_t>(seq >> 8),
                               static_cast<uint8_t>(seq), static_cast<uint8_t>(ts >> 24),
                               static_cast<uint8_t>(ts >> 16), static_cast<uint8_t>(ts >> 8),
                               static_cast<uint8_t>(ts), 0x12, 0x34, 0x56, 0x78});
  stream.insert(stream.end(), payload.begin(), payload.end());
}

bool is_h26x(Codec c) { return c == Codec::H264 || c == Codec::H265; }
// These formats are plain runs of encoded samples with no frame boundary in the payload, so the
// test handles each packet alone and compares joined bytes.
bool frames_are_packets(Codec c) { return c == Codec::Pcmu || c == Codec::Pcma || c == Codec::G722; }

// What must agree between two frames: the NAL units for H.26x (start-code
// lengths may differ), else every byte.
std::vector<Bytes> comparable(Codec codec, const Bytes& frame) {
  if (!is_h26x(codec)) return {frame};
  std::vector<Bytes> units;
  for (auto u : split_annexb(frame, StartCodes::AnyZeroRun)) units.emplace_back(u.begin(), u.end());
  return units;
}

Bytes concat(const std::vector<Bytes>& frames) {
  Bytes all;
  for (const auto& f : frames) all.insert(all.end(), f.begin(), f.end());
  return all;
}

class GStreamerCounterpart : public testing::TestWithParam<GstCase> {
 protected:
  void SetUp() override {
    if (std::system("command -v gst-launch-1.0 >/dev/null 2>&1") != 0) GTEST_SKIP() << "gst-launch-1.0 missing";
    const auto& c = GetParam();
    // Missing plugins skip the case instead of failing it. GTEST_SKIP returns from SetUp, so no
    // directory is created then.
    for (const std::string& element : {std::string(c.needs), std::string("rtpstreampay")}) {
      if (!has_element(element)) GTEST_SKIP() << element << " missing";
    }
    // mkdtemp replaces the X characters in place, which needs a writable array rather than a
    // string literal.
    char tmpl[] = "/tmp/telvo-gst-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // Empty when SetUp skipped or failed before making the directory.
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_P(GStreamerCounterpart, PayloadsCrossBothWays) {
  const auto& c = GetParam();
  auto params = params_of(c.codec, c.clock_rate);
  params.pt = Pt{c.pt};

  // GStreamer encodes and packetizes; we depacketize.
  const std::string encode = std::string(c.encode) + " ! tee name=t t. ! queue ! multifilesink location=" +
                             (dir_ / "frame%05d.bin").string() + " t. ! queue ! " + c.payloader +
                             " ! rtpstreampay ! filesink location=" + (dir_ / "gst.rtp").string();
  // Both tee branches carry the same encoded buffers, so the frame files are an exact reference
  // for the packets. The queues give each branch its own thread, so one waiting sink does not
  // stall the other.
  ASSERT_TRUE(run(encode, dir_ / "encode.log"));
  const auto frames = read_frames(dir_, "frame");
  ASSERT_GE(frames.size(), 3u);
  const auto packets = parse_stream(read_file(dir_ / "gst.rtp"));
  ASSERT_FALSE(packets.empty());

  auto depacketizer = Depacketizer::make(params);
  std::vector<Bytes> ours;
  for (size_t i = 0; i < packets.size();) {
    size_t end = i;
    Payloads group;
    // Packets of one frame share a timestamp. The first comparison is of packet i with itself, so
    // the group is never empty and the outer loop always advances.
    while (end < packets.size() && packets[end].timestamp == packets[i].timestamp) {
      group.push_back(packets[end].payload);
      if (frames_are_packets(c.codec)) {
        ++end;
        break;
      }
      ++end;
    }
    if (!frames_are_packets(c.codec)) {
      EXPECT_TRUE(depacketizer.is_start(group.front())) << "frame " << ours.size();
      EXPECT_TRUE(depacketizer.is_end(packets[end - 1].marker, group.back())) << "frame " << ours.size();
    }
    auto got = depacketize_all(depacketizer, group);
    ASSERT_FALSE(got.error) << got.error->text();
    ours.push_back(std::move(got.frame));
    i = end;
  }
  // The payloader may cut sample data at other places than the encoder's buffers, so counts can
  // differ while the joined bytes must not.
  if (frames_are_packets(c.codec)) {
    EXPECT_EQ(concat(ours), concat(frames));
  } else {
    ASSERT_EQ(ours.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(comparable(c.codec, ours[i]), comparable(c.codec, frames[i])) << "frame " << i;
    }
  }

  // We packetize the same frames; GStreamer depayloads.
  auto packetizer = packetizer_of(params);
  Bytes stream;
  uint16_t seq = 4000;
  uint32_t ts = 90;
  for (const auto& frame : frames) {
    // The 1200 limits the payload alone; the RTP header comes on top of it.
    auto payloads = packetizer.packetize(1200, frame);
    ASSERT_TRUE(payloads.has_value());
    for (size_t k = 0; k < payloads->size(); ++k) {
      // The sequence number runs on across frames, the timestamp stays the same within a video or
      // Opus frame, and only the last payload carries the marker.
      append_packet(stream, c.pt, seq++, ts, k + 1 == payloads->size(), (*payloads)[k]);
      // Pass-through audio: every payload is its own stretch of samples.
      if (frames_are_packets(c.codec)) ts += static_cast<uint32_t>((*payloads)[k].size());
    }
    // Video frames get 90, 3090, 6090 and so on. For pass-through audio this adds 0, since a
    // 160-byte payload has already moved the timestamp by 160.
    ts += c.ticks_per_frame;
  }
  {
    // The enclosing block closes and flushes the file before GStreamer opens it.
    std::ofstream out(dir_ / "ours.rtp", std::ios::binary);
    out.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
  }
  // The stream file does not say what it carries, so the caps filter supplies encoding name, clock
  // rate and payload type for the depayloader.
  const std::string decode = "filesrc location=" + (dir_ / "ours.rtp").string() + " ! \"application/x-rtp-stream," +
                             c.rtp_caps + "\" ! rtpstreamdepay ! " + c.depayloader + " ! " + c.out_caps +
                             " ! multifilesink location=" + (dir_ / "back%05d.bin").string();
  ASSERT_TRUE(run(decode, dir_ / "decode.log"));
  const auto back = read_frames(dir_, "back");
  if (frames_are_packets(c.codec)) {
    EXPECT_EQ(concat(back), concat(frames));
  } else {
    // Must stop the test on a mismatch, as the loop indexes both vectors by the same i.
    ASSERT_EQ(back.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(comparable(c.codec, back[i]), comparable(c.codec, frames[i])) << "frame " << i;
    }
  }
}

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Codecs, GStreamerCounterpart, testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace telvo::media
