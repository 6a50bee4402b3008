// TWCC feedback for 1000 received packets: building the reports on the
// receiving side and applying them on the sending side. Time per iteration
// (µs) is the figure to read.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/media/streams/twcc_register.h"

namespace {

using namespace telvo;
using namespace telvo::media;
using namespace std::chrono_literals;

// Packet arrivals and sends are put into registers once per benchmark, and the loops then time
// building reports, applying them, or both in turn. Building and applying change a register, so
// every iteration works on a fresh copy, made while timing is paused. Both sides number packets
// from 0, so the reports refer to packets the send register knows.
constexpr uint64_t kPackets = 1000;
constexpr size_t kMtu = 1200;

// 1000 arrivals 1 ms apart with jitter, every 20th lost, some late.
TwccRecvRegister received() {
  TwccRecvRegister reg;
  const Instant base = Instant::from_nanos(0) + 10s;
  for (uint64_t seq = 0; seq < kPackets; ++seq) {
    // Skips 7, 27 and so on up to 987: 50 packets lost, 950 recorded.
    if (seq % 20 == 7) continue;
    const Duration jitter = 250us * static_cast<int64_t>(seq % 3);
    // Jitter is 0, 250 or 500 µs, too little to reorder packets 1 ms apart. The 70 ms delay does:
    // packet 100 arrives at 170 ms, after packet 169 at 169.25 ms. Calls still go in sequence
    // order; only the instants jump back.
    reg.update_seq(TwccSeq{seq}, base + std::chrono::milliseconds(seq) + (seq % 50 == 0 ? 70ms : jitter));
  }
  return reg;
}

TwccSendRegister sent() {
  TwccSendRegister reg;
  for (uint64_t seq = 0; seq < kPackets; ++seq) {
    reg.register_send(TwccSeq{seq}, Instant::from_nanos(0) + std::chrono::milliseconds(seq), 1200);
  }
  return reg;
}

// Calls build_report until it returns nothing, so the caller's register is used up afterwards.
std::vector<Twcc> all_reports(TwccRecvRegister& reg) {
  std::vector<Twcc> out;
  while (auto t = reg.build_report(Ssrc{1}, kMtu)) out.push_back(std::move(*t));
  return out;
}

void BM_TwccBuildReports1000(benchmark::State& state) {
  const TwccRecvRegister prepared = received();
  size_t reports = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TwccRecvRegister reg = prepared;
    state.ResumeTiming();
    auto out = all_reports(reg);
    reports = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["reports"] = static_cast<double>(reports);
}

void BM_TwccApplyReports1000(benchmark::State& state) {
  TwccRecvRegister recv = received();
  const auto reports = all_reports(recv);
  const TwccSendRegister prepared = sent();
  for (auto _ : state) {
    state.PauseTiming();
    TwccSendRegister reg = prepared;
    state.ResumeTiming();
    uint64_t counter = 0;
    // 20 s lies after every simulated send and arrival. Only the last report's counter is kept, so
    // the lookup below runs once per iteration.
    for (const auto& r : reports) counter = reg.apply_report(r, Instant::from_nanos(0) + 20s);
    benchmark::DoNotOptimize(reg.records_of_report(counter));
  }
}

void BM_TwccBuildAndApply1000(benchmark::State& state) {
  const TwccRecvRegister recv_prepared = received();
  const TwccSendRegister send_prepared = sent();
  for (auto _ : state) {
    state.PauseTiming();
    TwccRecvRegister recv = recv_prepared;
    TwccSendRegister send = send_prepared;
    state.ResumeTiming();
    // Each report is applied as soon as it is built, and its records are looked up every time,
    // unlike in BM_TwccApplyReports1000.
    while (auto t = recv.build_report(Ssrc{1}, kMtu)) {
      const uint64_t counter = send.apply_report(*t, Instant::from_nanos(0) + 20s);
      benchmark::DoNotOptimize(send.records_of_report(counter));
    }
  }
}

}  // namespace

BENCHMARK(BM_TwccBuildReports1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwccApplyReports1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwccBuildAndApply1000)->Unit(benchmark::kMicrosecond);
