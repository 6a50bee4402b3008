// Sdp::parse of a browser's data-channel answer and of a large audio/video
// description. Target for the data-channel answer: under 5 us.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/sdp/model.h"
#include "tests/engine/sdp/grammar/browser_answer.h"

namespace {

using telvo::sdp::Sdp;

const std::string kHead =
    "v=0\r\n"
    "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n";

// Audio and video sections in a browser's shape; the codec lines are kept
// as text until they are read into their own kinds.
std::string large_audio_video() {
  // The group names 0, 1 and 2 must match the a=mid values written below: 0 for audio, 1 and 2 for
  // the two video sections.
  std::string text = kHead + "a=group:BUNDLE 0 1 2\r\na=msid-semantic: WMS stream\r\n";
  // Each section puts this block directly after its m= line, because SDP wants c= ahead of the
  // section's attributes.
  const std::string common =
      "c=IN IP4 0.0.0.0\r\n"
      "a=rtcp:9 IN IP4 0.0.0.0\r\n"
      "a=candidate:2999745851 1 udp 2122260223 192.168.56.1 53911 typ host generation 0 network-id 1\r\n"
      "a=ice-ufrag:Xp9Q\r\na=ice-pwd:bNmQ1VYAbIcbxTW0IDgS5yOn\r\na=ice-options:trickle\r\n"
      "a=fingerprint:sha-256 "
      "6B:8B:F0:65:5F:78:E2:51:3B:AC:6F:F3:3F:46:1B:35:DC:B8:5F:64:1A:24:C2:43:F0:A1:58:D0:A1:2C:19:08\r\n"
      "a=setup:active\r\n";
  text += "m=audio 9 UDP/TLS/RTP/SAVPF 0 8 9 13\r\n" + common +
          "a=mid:0\r\na=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level\r\na=sendrecv\r\n"
          "a=msid:stream audio\r\na=rtcp-mux\r\na=fmtp:111 minptime=10;useinbandfec=1\r\n"
          "a=ssrc:1001 cname:abc\r\n";
  for (int i = 1; i <= 2; ++i) {
    text += "m=video 9 UDP/TLS/RTP/SAVPF 0\r\n" + common + "a=mid:" + std::to_string(i) +
            "\r\na=sendrecv\r\na=msid:stream video\r\na=rtcp-mux\r\na=rtcp-rsize\r\n";
    // Payload types 96 to 111 give 16 rounds of three lines, so 48 codec lines per video section
    // and 96 in all. For 96 the last of the three is "a=fmtp:96 apt=96".
    for (int pt = 96; pt < 112; ++pt) {
      const std::string p = std::to_string(pt);
      text += "a=rtpmap:" + p + " VP8/90000\r\na=rtcp-fb:" + p + " nack pli\r\na=fmtp:" + p + " apt=" + p + "\r\n";
    }
    text += "a=ssrc-group:FID 1 2\r\na=ssrc:1 cname:abc\r\na=ssrc:2 cname:abc\r\n";
  }
  return text;
}

void BM_ParseDataChannelAnswer(benchmark::State& state) {
  for (auto _ : state) {
    auto sdp = Sdp::parse(telvo::sdp::kBrowserAnswer);
    // This keeps the compiler from dropping a parse whose result is otherwise unused. The result
    // is destroyed at the end of each iteration, so the time includes freeing it.
    benchmark::DoNotOptimize(sdp);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * telvo::sdp::kBrowserAnswer.size()));
}
BENCHMARK(BM_ParseDataChannelAnswer)->Unit(benchmark::kMicrosecond);

void BM_ParseLargeAudioVideo(benchmark::State& state) {
  const std::string text = large_audio_video();
  // Checked once, outside the timing, so that a refused text is reported as an error and not
  // measured as a fast parse.
  if (!Sdp::parse(text)) state.SkipWithError("the audio/video description is refused");
  for (auto _ : state) {
    auto sdp = Sdp::parse(text);
    benchmark::DoNotOptimize(sdp);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseLargeAudioVideo)->Unit(benchmark::kMicrosecond);

}  // namespace

// This defines main, so it has to stand outside the unnamed namespace; the BENCHMARK lines above
// have registered their functions before main runs.
BENCHMARK_MAIN();
