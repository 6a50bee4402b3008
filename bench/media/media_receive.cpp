// The media receive path in memory: 1200-byte VP8 datagrams protected with
// AES-128-GCM by a sending session go through the receiving session's path
// (binding, replay check, unprotect, registers, depacketizing) and come out
// as frames, counted in packets per CPU second. Making the datagrams is not
// timed.
#include <benchmark/benchmark.h>

#include "engine/common/random.h"
#include "engine/media/session/session.h"
#include "tests/engine/media/test_crypto.h"
#include "tests/engine/media/test_session.h"

namespace {

using namespace telvo;

constexpr size_t kPacketsPerFrame = 10;
constexpr size_t kMtu = 1180;  // 1200-byte datagrams, as the send benchmark makes

media::Session make_session(Mid mid, bool sender) {
  media::MediaConfig config;
  config.settings.mtu = kMtu;
  media::Session session(std::move(config), std::make_shared<SeededRandom>(sender ? 9 : 10));
  media::add_test_line(session, mid, sdp::MediaKind::Video, {Pt{96}});
  if (sender) session.stream_tx_or_insert(Ssrc{1234}, Ssrc{5678}, {mid, std::nullopt}).reset_rtx(1000);
  session.set_keying_material(media::test_crypto(), media::kTestProfile, media::test_keying_material(), sender);
  return session;
}

void ReceivePath(benchmark::State& state) {
  const Mid mid = Mid::from_text("v");
  media::Session sender = make_session(mid, true);
  media::Session receiver = make_session(mid, false);
  std::vector<uint8_t> frame(kPacketsPerFrame * 1151, uint8_t{0x5A});
  frame[0] = 0x10;  // a keyframe, so that every frame stands alone
  const auto data = std::make_shared<const std::vector<uint8_t>>(std::move(frame));
  Instant now = beginning_of_time() + std::chrono::seconds(1);
  uint64_t packets = 0, frames = 0, ts = 0;
  std::vector<std::vector<uint8_t>> datagrams;
  for (auto _ : state) {
    state.PauseTiming();
    datagrams.clear();
    media::MediaWrite write;
    write.pt = Pt{96};
    write.time = MediaTime{ts += 3000, Frequency{90000}};
    write.wallclock = now;
    write.data = data;
    sender.write(mid, std::move(write));
    (void)sender.handle_timeout(now);
    while (auto datagram = sender.poll_datagram(now)) {
      datagrams.push_back(std::move(*datagram));
      if (const auto at = sender.media_deadline(); at && *at <= now) (void)sender.handle_timeout(now);
    }
    state.ResumeTiming();
    for (const auto& d : datagrams) {
      if (receiver.handle_rtp(now, d) == media::RtpOutcome::Taken) ++packets;
    }
    while (auto f = receiver.poll_frame(now)) {
      benchmark::DoNotOptimize(f->frame);
      ++frames;
    }
    now += std::chrono::milliseconds(1);
  }
  if (frames == 0) state.SkipWithError("no frame came out");
  state.SetItemsProcessed(static_cast<int64_t>(packets));
  state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(ReceivePath);

}  // namespace

BENCHMARK_MAIN();
