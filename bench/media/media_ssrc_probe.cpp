// A peer probing the receive side with a million fresh SSRCs: every packet
// comes from an SSRC never seen before, names the video line by its mid and
// passes SRTP, over 100 s of simulated time, with a timeout step after each
// as the engine runs one after every datagram. Prints how far the process's
// resident set grew and how many RTCP packets the session sent per report
// interval of the line; neither may follow the number of SSRCs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "engine/common/random.h"
#include "engine/media/rtp/rtp_header.h"
#include "engine/media/session/session.h"
#include "tests/engine/media/test_crypto.h"
#include "tests/engine/media/test_session.h"

namespace {

using namespace telvo;

constexpr uint32_t kSsrcs = 1'000'000;
constexpr Duration kSpacing = std::chrono::microseconds(100);

// The resident set of this process in MB, from /proc.
double resident_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void FreshSsrcs(benchmark::State& state) {
  const Mid mid = Mid::from_text("v");
  media::Session session(media::MediaConfig{}, std::make_shared<SeededRandom>(11));
  media::add_test_line(session, mid, sdp::MediaKind::Video, {Pt{96}});
  session.set_keying_material(media::test_crypto(), media::kTestProfile, media::test_keying_material(), false);
  media::SrtpContext peer(media::test_crypto(), media::kTestProfile, media::test_keying_material(), true);
  const std::vector<uint8_t> payload{0x10, 0x10, 0x02, 0x00, 0x9d, 0x01, 0x2a, 0x80, 0x02, 0xe0, 0x01, 0, 0, 0, 0, 0};
  // With its repair SSRC unknown the line's stream reports on the audio
  // interval; the figure below is per that interval.
  const Duration interval = session.settings().report_intervals[0];

  Instant now = beginning_of_time() + std::chrono::seconds(100);
  const Instant start = now;
  uint64_t rtcp = 0, taken = 0;
  std::vector<uint8_t> header;
  double before = 0, after = 0;
  for (auto _ : state) {
    before = resident_mb();
    for (uint32_t i = 0; i < kSsrcs; ++i) {
      media::RtpHeader h;
      h.payload_type = Pt{96};
      h.sequence_number = static_cast<uint16_t>(i);
      h.timestamp = i * 90;
      h.ssrc = Ssrc{0x10000000 + i};
      h.marker = true;
      h.ext_vals.mid = mid;
      header.clear();
      h.write_to(header, session.extensions());
      const auto datagram = peer.protect_rtp(header, payload, h.ssrc, SeqNo{h.sequence_number});
      taken += session.handle_rtp(now, datagram) == media::RtpOutcome::Taken;
      (void)session.handle_timeout(now);
      while (session.poll_datagram(now)) ++rtcp;
      while (session.poll_frame(now)) {
      }
      now += kSpacing;
    }
    after = resident_mb();
  }
  const double intervals = std::chrono::duration<double>(now - start) / std::chrono::duration<double>(interval);
  state.counters["ssrcs_taken"] = static_cast<double>(taken);
  state.counters["rss_before_mb"] = before;
  state.counters["rss_after_mb"] = after;
  state.counters["rtcp_per_interval"] = static_cast<double>(rtcp) / intervals;
  std::printf("%u fresh SSRCs (%llu taken): resident set %.1f MB before, %.1f MB after (%+.1f MB); "
              "%llu RTCP packets in %.0f report intervals of %.0f s (%.2f per interval)\n",
              kSsrcs, static_cast<unsigned long long>(taken), before, after, after - before,
              static_cast<unsigned long long>(rtcp), intervals, std::chrono::duration<double>(interval).count(),
              static_cast<double>(rtcp) / intervals);
}
BENCHMARK(FreshSsrcs)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
