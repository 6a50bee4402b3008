// One engine session with an audio line (Opus), a video line (VP8 or H.264,
// each with RTX) and the data line, all in one BUNDLE group with
// transport-cc, against a headless Chromium that answers and sends its fake
// camera and microphone, over a UDP socket on 127.0.0.1 inside a network
// namespace with only loopback. The session writes every frame it receives
// back; GStreamer decodes the video it received and Chromium's getStats
// tells what arrived on the other side: frames, reports, transport
// feedback and the repair of lost packets in both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>

#include "engine/media/codec/codec_frame.h"
#include "tests/engine/session/engine_pump.h"
#include "tests/support/browser/browser_peer.h"

namespace telvo::rtc {
namespace {

using telvo::testing::BrowserChannel;
using telvo::testing::BrowserPeer;
using telvo::testing::Json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The video codec of one call and how GStreamer decodes what it carried.
struct VideoCase {
  const char* name;
  sdp::Codec codec;
  Pt pt;
  Pt rtx;
  std::optional<uint8_t> packetization_mode = std::nullopt;
  std::optional<uint32_t> profile_level_id = std::nullopt;
  const char* mime;  // as getStats names the codec
  // Parser and decoder, each decode error fatal.
  const char* decode;
};

void PrintTo(const VideoCase& c, std::ostream* out) { *out << c.name; }

const VideoCase kVp8{.name = "vp8",
                     .codec = sdp::Codec::Vp8,
                     .pt = Pt{96},
                     .rtx = Pt{97},
                     .mime = "video/VP8",
                     .decode = "ivfparse ! vp8dec max-errors=0"};
const VideoCase kH264{.name = "h264",
                      .codec = sdp::Codec::H264,
                      .pt = Pt{102},
                      .rtx = Pt{103},
                      .packetization_mode = 1,
                      .profile_level_id = 0x42e01f,
                      .mime = "video/H264",
                      .decode = "h264parse ! avdec_h264 max-errors=0"};

constexpr Pt kOpus{111};

media::CodecConfig call_codecs(const VideoCase& video) {
  media::CodecConfig codecs;
  sdp::FormatParams opus;
  opus.minptime = 10;
  opus.useinbandfec = true;
  codecs.add_config(kOpus, std::nullopt, sdp::Codec::Opus, 48000, 2, opus);
  sdp::FormatParams format;
  format.packetization_mode = video.packetization_mode;
  format.profile_level_id = video.profile_level_id;
  if (video.packetization_mode) format.level_asymmetry_allowed = true;
  codecs.add_config(video.pt, video.rtx, video.codec, 90000, std::nullopt, format);
  return codecs;
}

bool is_rtp(std::span<const uint8_t> d) {
  if (d.size() < 12 || (d[0] & 0xC0) != 0x80) return false;
  return !(d[1] >= 192 && d[1] <= 223);
}
Pt rtp_pt(std::span<const uint8_t> d) { return Pt{static_cast<uint8_t>(d[1] & 0x7F)}; }

bool is_keyframe(const media::CodecExtra& extra) {
  if (const auto* vp8 = std::get_if<media::Vp8Extra>(&extra)) return vp8->is_keyframe;
  if (const auto* key = std::get_if<media::KeyframeExtra>(&extra)) return key->is_keyframe;
  return false;
}

// One received frame as the test keeps it.
struct SeenFrame {
  uint64_t time = 0;
  Instant arrival;
  bool keyframe = false;
  bool contiguous = false;
  std::vector<uint8_t> data;  // video only
};

// What the session's rounds and the drop hooks share with the test; used
// only under the pump's lock.
struct CallState {
  Mid audio_mid;
  Mid video_mid;
  Pt video_pt;
  Pt video_rtx;
  bool echo = true;
  std::vector<SeenFrame> audio;
  std::vector<SeenFrame> video;
  size_t audio_written = 0;
  size_t video_written = 0;
  std::vector<std::string> write_errors;
  // Drops, per mille, of the session's outgoing RTP and of the received
  // RTP; `video_blackout` drops every received video and RTX packet,
  // `video_rtx_lost` every received video resend.
  uint32_t drop_sent_permille = 0;
  uint32_t drop_received_permille = 0;
  bool video_blackout = false;
  bool video_rtx_lost = false;
  uint64_t dropped_sent = 0;
  uint64_t dropped_received = 0;
  // Keyframes the session asked the browser for after a gap, and the
  // browser asked the session for.
  size_t keyframes_requested = 0;
  size_t keyframes_asked = 0;
  // The session's own bandwidth estimates, in bit/s.
  std::vector<double> estimates;
  std::mt19937 random{20260101};
};

// Asks the peer's video sender for a keyframe (PLI), as the session's next
// timeout step sends it; before the browser's video stream is known there
// is nothing to ask.
void request_keyframe(CallState& call, Rtc& rtc) {
  (void)rtc.request_keyframe(call.video_mid, std::nullopt, media::FeedbackKind::Pli);
}

// Keeps a frame and writes it back on its line.
void take_frame(CallState& call, Rtc& rtc, const MediaFrame& frame) {
  const bool video = frame.mid == call.video_mid;
  SeenFrame seen{frame.media_time.value, frame.first_arrival, is_keyframe(frame.codec_details), frame.contiguous, {}};
  if (video) {
    seen.data = frame.payload;
    // Video after a gap cannot be decoded until the next keyframe.
    if (!seen.keyframe && !seen.contiguous && !call.video.empty()) {
      ++call.keyframes_requested;
      request_keyframe(call, rtc);
    }
    call.video.push_back(std::move(seen));
  } else {
    call.audio.push_back(std::move(seen));
  }
  if (!call.echo) return;
  // Audio goes back with its talkspurt marker and level, as it came.
  media::MediaWrite write;
  write.pt = frame.pt;
  write.rid = frame.rid;
  write.time = frame.media_time;
  write.wallclock = frame.first_arrival;
  write.data = std::make_shared<const std::vector<uint8_t>>(frame.payload);
  write.marker = frame.talkspurt_start;
  write.ext_vals.audio_level = frame.extension_values.audio_level;
  write.ext_vals.voice_activity = frame.extension_values.voice_activity;
  auto written = rtc.write_media(frame.mid, std::move(write));
  if (!written) {
    call.write_errors.push_back(written.error().display());
    return;
  }
  ++(video ? call.video_written : call.audio_written);
}

// The media events the call acts on: frames go back, a keyframe request
// for what the session sends passes on to the browser's sender (the
// session only echoes), estimates are kept.
bool take_event(CallState& call, Rtc& rtc, Event& event) {
  if (const auto* frame = std::get_if<MediaFrame>(&event.value)) {
    take_frame(call, rtc, *frame);
    return true;
  }
  if (std::get_if<KeyframeRequested>(&event.value)) {
    ++call.keyframes_asked;
    request_keyframe(call, rtc);
    return true;
  }
  if (const auto* estimate = std::get_if<Event::BitrateEstimate>(&event.value)) {
    if (const auto* own = std::get_if<BitrateEstimateSource::Estimator>(&estimate->source.value))
      call.estimates.push_back(own->bitrate.as_f64());
    return true;
  }
  return false;
}

bool chance(CallState& call, uint32_t permille) {
  return permille > 0 && std::uniform_int_distribution<uint32_t>(0, 999)(call.random) < permille;
}

// The getStats records of `type` (and `kind`, when given).
std::vector<Json> records(const Json& stats, std::string_view type, std::string_view kind = "") {
  std::vector<Json> out;
  for (const Json& r : stats) {
    if (r.value("type", "") != type) continue;
    if (!kind.empty() && r.value("kind", "") != kind) continue;
    out.push_back(r);
  }
  return out;
}
std::optional<Json> record(const Json& stats, std::string_view type, std::string_view kind = "") {
  auto all = records(stats, type, kind);
  if (all.empty()) return std::nullopt;
  return all.front();
}
double number(const Json& r, const char* key) {
  return r.contains(key) && r[key].is_number() ? r[key].get<double>() : -1;
}

template <class T>
T median(std::vector<T> values) {
  if (values.empty()) return T{};
  std::ranges::nth_element(values, values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2));
  return values[values.size() / 2];
}

void put_le(std::ofstream& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The frames as an IVF file (VP8) or an Annex B byte stream (H.264).
void write_video_file(const fs::path& path, const VideoCase& video, const std::vector<SeenFrame>& frames) {
  std::ofstream out(path, std::ios::binary);
  if (video.codec == sdp::Codec::Vp8) {
    out.write("DKIF", 4);
    put_le(out, 0, 2);
    put_le(out, 32, 2);
    out.write("VP80", 4);
    // The size in the file header is a hint; the decoder takes the
    // keyframes' own.
    put_le(out, 640, 2);
    put_le(out, 480, 2);
    put_le(out, 90000, 4);
    put_le(out, 1, 4);
    put_le(out, frames.size(), 4);
    put_le(out, 0, 4);
  }
  for (const SeenFrame& f : frames) {
    if (video.codec == sdp::Codec::Vp8) {
      put_le(out, f.data.size(), 4);
      put_le(out, f.time - frames.front().time, 8);
    }
    out.write(reinterpret_cast<const char*>(f.data.data()), static_cast<std::streamsize>(f.data.size()));
  }
}

// What GStreamer made of a video file: whether it decoded without error,
// how many frames came out and at which sizes.
struct Decoded {
  bool ok = false;
  size_t frames = 0;
  std::set<std::pair<int, int>> sizes;
  std::string log;
};

Decoded decode_with_gstreamer(const fs::path& path, const VideoCase& video) {
  const std::string command = "timeout 60 gst-launch-1.0 -v filesrc location=" + path.string() + " ! " + video.decode +
                              " ! fakesink silent=false 2>&1";
  Decoded decoded;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return decoded;
  char line[4096];
  const std::regex caps(R"(src: caps = video/x-raw.*width=\(int\)(\d+), height=\(int\)(\d+))");
  while (std::fgets(line, sizeof line, pipe)) {
    const std::string text(line);
    if (text.find("last-message = chain") != std::string::npos) {
      ++decoded.frames;
      continue;
    }
    std::smatch m;
    if (text.find("fakesink") == std::string::npos && std::regex_search(text, m, caps))
      decoded.sizes.emplace(std::stoi(m[1]), std::stoi(m[2]));
    if (decoded.log.size() < 4000) decoded.log += text;
  }
  decoded.ok = ::pclose(pipe) == 0;
  return decoded;
}

class MediaCall : public ::testing::TestWithParam<VideoCase> {
 protected:
  void SetUp() override {
    if (const std::string missing = telvo::testing::browser_missing(); !missing.empty()) GTEST_SKIP() << missing;
    RtcConfig config;
    config.media.codecs = call_codecs(GetParam());
    config.media.settings.initial_bitrate = Bitrate::mbps(1);
    PumpHooks hooks;
    hooks.take_event = [this](Rtc& rtc, Event& event) { return take_event(call, rtc, event); };
    hooks.drop_sent = [this](std::span<const uint8_t> d) {
      const bool drop = is_rtp(d) && chance(call, call.drop_sent_permille);
      call.dropped_sent += drop;
      return drop;
    };
    hooks.drop_received = [this](std::span<const uint8_t> d) {
      if (!is_rtp(d)) return false;
      const bool video = rtp_pt(d) == call.video_pt || rtp_pt(d) == call.video_rtx;
      const bool drop = (call.video_blackout && video) || (call.video_rtx_lost && rtp_pt(d) == call.video_rtx) ||
                        chance(call, call.drop_received_permille);
      call.dropped_received += drop;
      return drop;
    };
    call.video_pt = GetParam().pt;
    call.video_rtx = GetParam().rtx;
    engine.emplace(std::move(config), std::move(hooks));
    ASSERT_NE(engine->local.port(), 0);
    // The loop runs from the start, so that DTLS's handshake limit counts
    // from the answer however long the browser takes to come up.
    engine->start();
    peer.emplace();
    ASSERT_EQ(peer->error(), "");
    ASSERT_NO_FATAL_FAILURE(connect());
  }

  void connect() {
    BrowserPeer& browser = *peer;
    if (GetParam().codec == sdp::Codec::H264) {
      auto caps = browser.call({{"cmd", "capabilities"}, {"kind", "video"}});
      ASSERT_TRUE(caps) << caps.error();
      const bool h264 =
          std::ranges::any_of((*caps)["codecs"], [](const Json& c) { return c.value("mimeType", "") == "video/H264"; });
      if (!h264) GTEST_SKIP() << "this Chromium sends no H.264";
    }
    ASSERT_TRUE(browser.create());
    auto tracks = browser.open_media();
    ASSERT_TRUE(tracks) << tracks.error();
    ASSERT_EQ(tracks->size(), 2u) << tracks->dump();

    std::optional<sdp::Offer> offer;
    engine->with([&](Rtc& rtc) {
      ASSERT_TRUE(rtc.add_local_candidate(*Candidate::host(engine->local, TransportProtocol::udp)));
      call.audio_mid = rtc.add_media(sdp::MediaKind::Audio, sdp::Direction::SendRecv);
      call.video_mid = rtc.add_media(sdp::MediaKind::Video, sdp::Direction::SendRecv);
      ASSERT_TRUE(rtc.add_channel({"ctl", "", uint16_t{0}, Reliability::reliable(), true}));
      offer = rtc.create_offer();
    });
    ASSERT_TRUE(offer.has_value());
    offer_text = offer->sdp.to_text();
    ASSERT_NE(offer_text.find("a=group:BUNDLE " + call.audio_mid.text() + " " + call.video_mid.text() + " "),
              std::string::npos)
        << offer_text;
    ASSERT_NE(offer_text.find("transport-cc"), std::string::npos);
    ASSERT_NE(offer_text.find("a=rtpmap:" + std::to_string(GetParam().rtx.value) + " rtx/90000"), std::string::npos);
    ASSERT_TRUE(browser.add_channel(BrowserChannel::negotiated("ctl", 0)));

    auto answer = browser.answer(offer_text, true);
    ASSERT_TRUE(answer) << answer.error();
    answer_text = *answer;
    auto parsed = sdp::Sdp::parse(*answer);
    ASSERT_TRUE(parsed) << parsed.error().display();
    engine->with([&](Rtc& rtc) {
      auto accepted = rtc.accept_answer(std::move(offer->pending), std::move(*parsed));
      ASSERT_TRUE(accepted) << accepted.error().display() << "\n" << answer_text;
    });
    const auto opened = [&] { return !events_of<Event::ChannelOpen>(engine->events).empty(); };
    ASSERT_TRUE(trickle_until(*engine, browser, opened, 60s))
        << "errors: " << (engine->errors.empty() ? "" : engine->errors.front());
    ASSERT_TRUE(browser.wait_event("open", std::nullopt, 10s));
  }

  void run_for(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }

  // Chromium's getStats now.
  Json browser_stats() {
    auto stats = peer->all_stats();
    EXPECT_TRUE(stats) << stats.error();
    return stats ? *stats : Json::array();
  }

  sdp::SsrcEntry engine_ssrcs(const Mid& mid) {
    return engine->with([&](Rtc& rtc) {
      auto ssrcs = rtc.media_session().send_ssrcs(mid);
      return ssrcs.empty() ? sdp::SsrcEntry{} : ssrcs.front();
    });
  }

  // Chromium's inbound video from the engine, outbound video to it.
  std::optional<Json> inbound_video(const Json& stats) {
    const uint32_t ssrc = engine_ssrcs(call.video_mid).ssrc.value;
    for (const Json& r : records(stats, "inbound-rtp", "video"))
      if (r.value("ssrc", 0u) == ssrc) return r;
    return std::nullopt;
  }

  // The session's side of the call, for the log: its estimate and, per
  // send stream, what it sent, resent and still holds.
  void print_engine_side() {
    engine->with([&](Rtc& rtc) {
      auto& media = rtc.media_session();
      const auto estimate = media.bwe() ? media.bwe()->last_estimate() : std::nullopt;
      std::printf("engine: estimate %.0f, %zu estimate events, %zu keyframes asked for, %zu requested\n",
                  estimate ? estimate->as_f64() : -1.0, call.estimates.size(), call.keyframes_asked,
                  call.keyframes_requested);
      for (auto& [ssrc, stream] : media.streams_tx()) {
        const auto queued = stream.queue_report(monotonic_now());
        std::printf("  send %u: %llu packets, %llu resent, %u queued\n", ssrc.value,
                    static_cast<unsigned long long>(stream.packets()),
                    static_cast<unsigned long long>(stream.packets_resent()), queued.packet_count);
      }
    });
  }

  void expect_no_errors() {
    std::lock_guard lock(engine->mutex);
    EXPECT_TRUE(engine->errors.empty()) << engine->errors.front();
    EXPECT_TRUE(call.write_errors.empty()) << call.write_errors.front();
  }

  CallState call;
  std::optional<EnginePump> engine;
  std::optional<BrowserPeer> peer;
  std::string offer_text;
  std::string answer_text;
};

// Frames arrive from Chromium's camera and microphone, go back to it and
// decode on both sides.
TEST_P(MediaCall, EchoesCameraAndMicrophone) {
  const VideoCase& video = GetParam();
  engine->with([&](Rtc& rtc) {
    const auto& lines = rtc.media_session().media();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].mid(), call.audio_mid);
    EXPECT_EQ(lines[0].kind(), sdp::MediaKind::Audio);
    EXPECT_EQ(lines[1].mid(), call.video_mid);
    EXPECT_EQ(lines[1].kind(), sdp::MediaKind::Video);
    for (const auto& line : lines) EXPECT_EQ(line.direction(), sdp::Direction::SendRecv);
    // The caller hears of both, in m-line order.
    const auto added = events_of<MediaLineAdded>(engine->events);
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].mid, call.audio_mid);
    EXPECT_EQ(added[0].kind, sdp::MediaKind::Audio);
    EXPECT_EQ(added[1].mid, call.video_mid);
    EXPECT_EQ(added[1].kind, sdp::MediaKind::Video);
    EXPECT_EQ(added[1].direction, sdp::Direction::SendRecv);
  });
  const auto run_start = std::chrono::steady_clock::now();
  run_for(2s);
  // Chromium's audio intake over the middle of the call, by its own clock.
  const auto audio_at = [&](const Json& stats) {
    const auto in = record(stats, "inbound-rtp", "audio");
    return in ? std::pair{number(*in, "packetsReceived"), number(*in, "timestamp")} : std::pair{-1.0, 0.0};
  };
  const auto audio_before = audio_at(browser_stats());
  run_for(5s);
  const auto audio_after = audio_at(browser_stats());
  run_for(1s);
  engine->with([&](Rtc&) { call.echo = false; });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - run_start).count();
  run_for(1500ms);
  const Json stats = browser_stats();

  std::vector<SeenFrame> audio, frames;
  size_t audio_written = 0, video_written = 0;
  engine->with([&](Rtc&) {
    audio = call.audio;
    frames = call.video;
    audio_written = call.audio_written;
    video_written = call.video_written;
  });
  std::printf("%s: %zu audio frames, %zu video frames (%zu keyframes) in %.1f s\n", video.name, audio.size(),
              frames.size(), static_cast<size_t>(std::ranges::count_if(frames, &SeenFrame::keyframe)), seconds);

  // Opus: one frame every 20 ms of media time and about as often on arrival.
  ASSERT_GT(audio.size(), 100u);
  std::vector<uint64_t> steps;
  std::vector<double> gaps_ms;
  for (size_t i = 1; i < audio.size(); ++i) {
    steps.push_back(audio[i].time - audio[i - 1].time);
    gaps_ms.push_back(std::chrono::duration<double, std::milli>(audio[i].arrival - audio[i - 1].arrival).count());
  }
  EXPECT_EQ(median(steps), 960u);
  EXPECT_NEAR(median(gaps_ms), 20.0, 5.0);

  // Video: a keyframe first, then frames that GStreamer decodes without an
  // error at the size Chromium sends.
  ASSERT_GT(frames.size(), 60u);
  EXPECT_TRUE(frames.front().keyframe);
  const auto outbound = record(stats, "outbound-rtp", "video");
  ASSERT_TRUE(outbound) << stats.dump();
  const auto dir =
      fs::temp_directory_path() / ("telvo-media-" + std::to_string(::getpid()) + "-" + std::string(video.name));
  fs::create_directories(dir);
  const auto file = dir / (video.codec == sdp::Codec::Vp8 ? "video.ivf" : "video.h264");
  write_video_file(file, video, frames);
  const Decoded decoded = decode_with_gstreamer(file, video);
  EXPECT_TRUE(decoded.ok) << decoded.log;
  EXPECT_EQ(decoded.frames, frames.size()) << decoded.log;
  const std::pair<int, int> sent_size{static_cast<int>(number(*outbound, "frameWidth")),
                                      static_cast<int>(number(*outbound, "frameHeight"))};
  EXPECT_TRUE(decoded.sizes.contains(sent_size))
      << sent_size.first << "x" << sent_size.second << " not among the decoded sizes:\n"
      << decoded.log;
  fs::remove_all(dir);

  // Chromium took back what the session wrote: the video from the engine's
  // SSRC decodes, the audio comes at about 50 packets a second.
  const auto inbound = inbound_video(stats);
  ASSERT_TRUE(inbound) << stats.dump();
  std::printf("decoded %zu frames, sent at %dx%d; Chromium decoded %.0f of %zu written (%.0f keyframes)\n",
              decoded.frames, sent_size.first, sent_size.second, number(*inbound, "framesDecoded"), video_written,
              number(*inbound, "keyFramesDecoded"));
  EXPECT_EQ(inbound->value("codecId", "").empty(), false);
  EXPECT_GE(number(*inbound, "framesDecoded"), 0.9 * static_cast<double>(video_written)) << inbound->dump();
  EXPECT_LE(number(*inbound, "framesDecoded"), static_cast<double>(video_written)) << inbound->dump();
  EXPECT_GE(number(*inbound, "keyFramesDecoded"), 1) << inbound->dump();
  const auto audio_in = record(stats, "inbound-rtp", "audio");
  ASSERT_TRUE(audio_in) << stats.dump();
  EXPECT_EQ(audio_in->value("ssrc", 0u), engine_ssrcs(call.audio_mid).ssrc.value);
  const double audio_rate =
      (audio_after.first - audio_before.first) / ((audio_after.second - audio_before.second) / 1000);
  std::printf("Chromium took %.1f audio packets/s\n", audio_rate);
  EXPECT_NEAR(audio_rate, 50.0, 5.0) << audio_in->dump();
  EXPECT_GE(number(*audio_in, "packetsReceived"), 0.95 * static_cast<double>(audio_written));
  for (const Json& codec : records(stats, "codec")) {
    if (codec.value("id", "") == inbound->value("codecId", "")) {
      EXPECT_EQ(codec.value("mimeType", ""), video.mime);
    }
  }
  expect_no_errors();
}

// The session's sender and receiver reports reach Chromium, its
// transport-wide feedback drives Chromium's send estimate, and Chromium's
// feedback drives the session's own, which the caller hears of.
TEST_P(MediaCall, ReportsAndTransportFeedback) {
  run_for(8s);
  const Json stats = browser_stats();
  for (const auto& [kind, mid] : {std::pair{"audio", call.audio_mid}, std::pair{"video", call.video_mid}}) {
    SCOPED_TRACE(kind);
    // Our sender reports, as Chromium keeps them for what it receives.
    const uint32_t ours = engine_ssrcs(mid).ssrc.value;
    std::optional<Json> remote_out;
    for (const Json& r : records(stats, "remote-outbound-rtp", kind))
      if (r.value("ssrc", 0u) == ours) remote_out = r;
    ASSERT_TRUE(remote_out) << stats.dump();
    EXPECT_GE(number(*remote_out, "reportsSent"), 1) << remote_out->dump();
    EXPECT_GT(number(*remote_out, "packetsSent"), 0) << remote_out->dump();
    // Our receiver reports on what Chromium sends, with the round trip
    // Chromium measured from them.
    const auto outbound = record(stats, "outbound-rtp", kind);
    ASSERT_TRUE(outbound) << stats.dump();
    std::optional<Json> remote_in;
    for (const Json& r : records(stats, "remote-inbound-rtp", kind))
      if (r.value("ssrc", 0u) == outbound->value("ssrc", 0u)) remote_in = r;
    ASSERT_TRUE(remote_in) << stats.dump();
    EXPECT_GE(number(*remote_in, "roundTripTimeMeasurements"), 1) << remote_in->dump();
    EXPECT_GE(number(*remote_in, "roundTripTime"), 0) << remote_in->dump();
    EXPECT_LT(number(*remote_in, "roundTripTime"), 0.2) << remote_in->dump();
  }
  // Chromium's estimate climbs only on feedback: without any it stays at
  // its start rate of 300 kbit/s.
  const auto transport = record(stats, "transport");
  ASSERT_TRUE(transport) << stats.dump();
  std::optional<Json> pair;
  for (const Json& r : records(stats, "candidate-pair"))
    if (r.value("id", "") == transport->value("selectedCandidatePairId", "")) pair = r;
  ASSERT_TRUE(pair) << stats.dump();
  print_engine_side();
  std::printf("availableOutgoingBitrate %.0f\n", number(*pair, "availableOutgoingBitrate"));
  EXPECT_GT(number(*pair, "availableOutgoingBitrate"), 500e3) << pair->dump();
  // The session estimates from Chromium's feedback on what it sends.
  engine->with([&](Rtc& rtc) {
    const auto* bwe = rtc.media_session().bwe();
    ASSERT_NE(bwe, nullptr);
    const auto estimate = bwe->last_estimate();
    ASSERT_TRUE(estimate.has_value());
    EXPECT_GT(estimate->as_f64(), 100e3);
    // The caller hears of it.
    ASSERT_FALSE(call.estimates.empty());
    EXPECT_GT(call.estimates.back(), 100e3);
  });
  expect_no_errors();
}

// A seeded 3 % of the session's RTP lost on the way: Chromium asks for it
// and gets it from the engine's RTX stream, and playback never freezes.
TEST_P(MediaCall, RepairsLossTowardsChromium) {
  run_for(2s);
  engine->with([&](Rtc&) { call.drop_sent_permille = 30; });
  run_for(8s);
  engine->with([&](Rtc&) { call.drop_sent_permille = 0; });
  run_for(1s);
  const Json stats = browser_stats();
  const auto inbound = inbound_video(stats);
  ASSERT_TRUE(inbound) << stats.dump();
  uint64_t dropped = 0;
  size_t written = 0;
  engine->with([&](Rtc&) {
    dropped = call.dropped_sent;
    written = call.video_written;
  });
  print_engine_side();
  std::printf("dropped %llu; Chromium: nackCount %.0f, retransmitted %.0f, freezes %.0f, decoded %.0f of %zu\n",
              static_cast<unsigned long long>(dropped), number(*inbound, "nackCount"),
              number(*inbound, "retransmittedPacketsReceived"), number(*inbound, "freezeCount"),
              number(*inbound, "framesDecoded"), written);
  EXPECT_GT(dropped, 10u);
  EXPECT_GT(number(*inbound, "nackCount"), 0) << inbound->dump();
  EXPECT_GT(number(*inbound, "retransmittedPacketsReceived"), 0) << inbound->dump();
  EXPECT_EQ(inbound->value("rtxSsrc", 0u), engine_ssrcs(call.video_mid).rtx.value_or(Ssrc{}).value) << inbound->dump();
  EXPECT_EQ(number(*inbound, "freezeCount"), 0) << inbound->dump();
  EXPECT_GE(number(*inbound, "framesDecoded"), 0.9 * static_cast<double>(written)) << inbound->dump();
  expect_no_errors();
}

// Lost on the way in: the session asks Chromium to resend (NACK) and, once
// a whole stretch of video is gone, for a keyframe (PLI).
TEST_P(MediaCall, AsksChromiumForRepair) {
  run_for(2s);
  engine->with([&](Rtc&) { call.drop_received_permille = 30; });
  run_for(6s);
  engine->with([&](Rtc&) { call.drop_received_permille = 0; });
  run_for(1s);
  Json stats = browser_stats();
  auto outbound = record(stats, "outbound-rtp", "video");
  ASSERT_TRUE(outbound) << stats.dump();
  std::printf("Chromium: nackCount %.0f, retransmitted %.0f\n", number(*outbound, "nackCount"),
              number(*outbound, "retransmittedPacketsSent"));
  EXPECT_GT(number(*outbound, "nackCount"), 0) << outbound->dump();
  EXPECT_GT(number(*outbound, "retransmittedPacketsSent"), 0) << outbound->dump();
  size_t frames_before = 0;
  engine->with([&](Rtc&) {
    EXPECT_EQ(call.keyframes_requested, 0u) << "resends fill every gap";
    frames_before = call.video.size();
    call.video_blackout = true;
  });
  const double plis_before = number(*outbound, "pliCount");
  // The resends of the lost stretch are lost as well, however long Chromium
  // keeps packets for resending, so only a keyframe brings the video back.
  run_for(1500ms);
  engine->with([&](Rtc&) {
    call.video_blackout = false;
    call.video_rtx_lost = true;
  });
  const bool keyframe_after = engine->wait(
      [&] {
        return call.keyframes_requested > 0 &&
               std::any_of(call.video.begin() + static_cast<std::ptrdiff_t>(frames_before), call.video.end(),
                           [](const SeenFrame& f) { return f.keyframe; });
      },
      10s);
  engine->with([&](Rtc&) { call.video_rtx_lost = false; });
  EXPECT_TRUE(keyframe_after);
  stats = browser_stats();
  outbound = record(stats, "outbound-rtp", "video");
  ASSERT_TRUE(outbound) << stats.dump();
  print_engine_side();
  std::printf("Chromium: pliCount %.0f (before %.0f)\n", number(*outbound, "pliCount"), plis_before);
  EXPECT_GT(number(*outbound, "pliCount"), plis_before) << outbound->dump();
  expect_no_errors();
}

INSTANTIATE_TEST_SUITE_P(Codecs, MediaCall, ::testing::Values(kVp8, kH264),
                         [](const ::testing::TestParamInfo<VideoCase>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace telvo::rtc
