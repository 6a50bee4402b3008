// The SDP grammar's plain pass over a megabyte of attribute lines, beside a
// plain line split of the same text (the floor any line parser pays) and the
// reporting pass.
#include <benchmark/benchmark.h>

#include <string>

#include "tests/engine/sdp/parse/attribute_lines_fixture.h"

namespace {

using telvo::sdp::Cursor;
using telvo::sdp::GrammarErrors;
using telvo::sdp::PlainError;
using telvo::sdp::testing::kAttributeLines;

const std::string& megabyte_of_lines() {
  // Built once, on the first call, and then shared by reference, so the parsing passes and the
  // line split read identical text.
  static const std::string text = [] {
    const std::string lines =
        "a=ice-ufrag:F7gI\r\na=ice-pwd:x9cml/YzichV2+XlhiMu8g\r\n"
        "a=fingerprint:sha-256 D2:FA:0E:C3:22:59:5E:14:95:69:92:3D:13:B4:84:24:2C:C2:A2:C0:3E:FD:34:8E:5E:EA:6F:AF:"
        "52:CE:E6:0F\r\n"
        "a=mid:0\r\na=sendrecv\r\na=rtcp:9 IN IP4 0.0.0.0\r\na=rtcp-mux\r\na=rtcp-mux-only\r\n"
        "a=rtcp-fb:96 nack pli\r\na=pts:96 97 98 99 100\r\na=sctp-port:5000\r\na=max-message-size:262144\r\n";
    // Whole blocks are appended until the size reaches 1 << 20 bytes, so the text overshoots by
    // less than one block and always ends with a complete line.
    std::string out;
    while (out.size() < (1u << 20)) out += lines;
    return out;
  }();
  return text;
}

// E selects the error type handed to the grammar and is the only difference between the two
// passes.
template <class E>
void parse_lines(benchmark::State& state) {
  const auto& text = megabyte_of_lines();
  for (auto _ : state) {
    // Parsing advances the cursor, so each iteration needs a new one at the start of the text.
    auto cursor = *Cursor::over(text);
    auto outcome = kAttributeLines.parse<E>(cursor);
    // Success alone is not enough: a parse that stopped early would cover fewer bytes than the
    // throughput below counts, so the cursor must also be at the end.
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
      // Continues just past the newline: for a=mid:0 with CRLF at offset 0, find returns 8 and the
      // next line starts at 9. Without a final newline, jumping to the text's size ends the loop.
      at = end == std::string::npos ? text.size() : end + 1;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_PlainPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReportingPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineSplit)->Unit(benchmark::kMillisecond);

}  // namespace
