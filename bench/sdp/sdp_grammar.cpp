// The SDP grammar's plain pass over a megabyte of attribute lines, beside a
// plain line split of the same text (the floor any line parser pays) and the
// reporting pass; the media attribute choice over a megabyte of the RTP
// payload and stream lines; and Sdp::parse of a browser's audio/video offer.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/sdp/grammar/media_attributes.h"
#include "engine/sdp/model.h"
#include "tests/engine/sdp/grammar/browser_av_offer.h"
#include "tests/engine/sdp/parse/attribute_lines_fixture.h"

namespace {

using telvo::sdp::Cursor;
using telvo::sdp::GrammarErrors;
using telvo::sdp::PlainError;
using telvo::sdp::testing::kAttributeLines;

// The text is built on the first call and kept for the life of the program. The plain, reporting
// and line split passes all read this same text, so their byte rates can be compared directly.
// Each caller fetches it before its timed loop, which keeps the building out of the measurement.
const std::string& megabyte_of_lines() {
  static const std::string text = [] {
    const std::string lines =
        "a=ice-ufrag:F7gI\r\na=ice-pwd:x9cml/YzichV2+XlhiMu8g\r\n"
        "a=fingerprint:sha-256 D2:FA:0E:C3:22:59:5E:14:95:69:92:3D:13:B4:84:24:2C:C2:A2:C0:3E:FD:34:8E:5E:EA:6F:AF:"
        "52:CE:E6:0F\r\n"
        "a=mid:0\r\na=sendrecv\r\na=rtcp:9 IN IP4 0.0.0.0\r\na=rtcp-mux\r\na=rtcp-mux-only\r\n"
        "a=rtcp-fb:96 nack pli\r\na=pts:96 97 98 99 100\r\na=sctp-port:5000\r\na=max-message-size:262144\r\n";
    // Whole blocks are appended until the size reaches 2^20 bytes, so the text ends on a complete
    // line and overshoots by less than one block.
    std::string out;
    while (out.size() < (1u << 20)) out += lines;
    return out;
  }();
  return text;
}

// E picks the error type the grammar is run with; text, grammar and checks stay the same, so a
// difference in time comes from E alone.
template <class E>
void parse_lines(benchmark::State& state) {
  const auto& text = megabyte_of_lines();
  for (auto _ : state) {
    // Parsing advances the cursor, so each iteration needs a new one at the start of the text.
    auto cursor = *Cursor::over(text);
    auto outcome = kAttributeLines.parse<E>(cursor);
    // A successful outcome alone does not show that the whole text was consumed, and the byte rate
    // below counts all of it. SkipWithError does not leave the loop body: this iteration runs to
    // its end, then the loop stops.
    if (!outcome.is_ok() || !cursor.at_end()) state.SkipWithError("the lines did not parse");
    benchmark::DoNotOptimize(outcome);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_PlainPass(benchmark::State& state) { parse_lines<PlainError>(state); }
void BM_ReportingPass(benchmark::State& state) { parse_lines<GrammarErrors>(state); }

void BM_LineSplit(benchmark::State& state) {
  const auto& text = megabyte_of_lines();
  for (auto _ : state) {
    size_t lines = 0;
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\n', at);
      ++lines;
      // For "a\r\nb" the first find gives 2 and the next search starts at 3; the second finds
      // nothing, so the position becomes 4, the size, and two lines are counted. Without the npos
      // case, end + 1 would wrap to 0 and the loop would never end.
      at = end == std::string::npos ? text.size() : end + 1;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The lines of a browser's video section, beyond the transport lines.
const std::string& megabyte_of_media_lines() {
  static const std::string text = [] {
    const std::string lines =
        "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
        "a=rtpmap:96 VP8/90000\r\na=rtcp-fb:96 nack pli\r\na=rtcp-fb:96 transport-cc\r\n"
        "a=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96\r\n"
        "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f\r\n"
        "a=rid:f send pt=96;max-width=1280;max-height=720\r\na=simulcast:send q;h;~f\r\n"
        "a=ssrc-group:FID 2882400001 2882400002\r\na=ssrc:2882400001 cname:Jq8sV2mL0aT4yXcE\r\n";
    std::string out;
    while (out.size() < (1u << 20)) out += lines;
    return out;
  }();
  return text;
}

void BM_MediaLinesPlainPass(benchmark::State& state) {
  // The repeated rule is a compile-time constant, so no iteration pays for building it.
  static constexpr auto kLines = telvo::sdp::repeat(telvo::sdp::kMediaAttributeLine);
  const auto& text = megabyte_of_media_lines();
  for (auto _ : state) {
    auto cursor = *Cursor::over(text);
    auto outcome = kLines.parse<PlainError>(cursor);
    if (!outcome.is_ok() || !cursor.at_end()) state.SkipWithError("the lines did not parse");
    benchmark::DoNotOptimize(outcome);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ParseBrowserAudioVideoOffer(benchmark::State& state) {
  // The offer is checked once here because the timed loop does not look at the result. After an
  // error at this point the loop body does not run.
  if (!telvo::sdp::Sdp::parse(telvo::sdp::kBrowserAudioVideoOffer)) state.SkipWithError("the offer is refused");
  for (auto _ : state) {
    auto sdp = telvo::sdp::Sdp::parse(telvo::sdp::kBrowserAudioVideoOffer);
    benchmark::DoNotOptimize(sdp);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * telvo::sdp::kBrowserAudioVideoOffer.size()));
}

BENCHMARK(BM_PlainPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReportingPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineSplit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MediaLinesPlainPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseBrowserAudioVideoOffer)->Unit(benchmark::kMicrosecond);

}  // namespace
