// The engine session's costs: two sessions in memory from the first poll to
// an Established association (construction and the offer/answer exchange
// are outside the timed part; the clock is simulated, so the figure is CPU
// time).
#include <benchmark/benchmark.h>

#include <memory>

#include "tests/engine/session/rtc/rtc_pair.h"

namespace {

namespace t = telvo::rtc::testing;

void BM_PairToEstablished(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto pair = std::make_unique<t::RtcPair>();
    auto answers = pair->negotiate();
    if (!answers.first || !answers.second) state.SkipWithError("answer refused");
    state.ResumeTiming();
    pair->run([&] { return pair->established(); });
    if (!pair->established()) state.SkipWithError("not established");
    state.PauseTiming();
    pair.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PairToEstablished)->Unit(benchmark::kMillisecond);

}  // namespace
