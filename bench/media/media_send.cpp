// The media send path in memory: a video frame written, packetized into
// 1200-byte datagrams, protected with AES-128-GCM and polled out, counted in
// packets per CPU second.
#include <benchmark/benchmark.h>

#include "engine/common/random.h"
#include "engine/media/session/session.h"
#include "tests/engine/media/test_crypto.h"
#include "tests/engine/media/test_session.h"

namespace {

using namespace telvo;

constexpr size_t kPacketsPerFrame = 10;
// The MTU whose payload budget (1152) makes 1200-byte datagrams: 12 bytes
// of header, 20 of extensions (mid, transport-cc, abs-send-time), 16 of tag.
constexpr size_t kMtu = 1180;

media::Session make_session(Mid mid) {
  media::MediaConfig config;
  config.settings.mtu = kMtu;
  media::Session session(std::move(config), std::make_shared<SeededRandom>(9));
  media::add_test_line(session, mid, sdp::MediaKind::Video, {Pt{96}});
  session.stream_tx_or_insert(Ssrc{1234}, Ssrc{5678}, {mid, std::nullopt}).reset_rtx(1000);
  session.set_keying_material(media::test_crypto(), media::kTestProfile, media::test_keying_material(), true);
  return session;
}

void SendPath(benchmark::State& state) {
  const Mid mid = Mid::from_text("v");
  media::Session session = make_session(mid);
  // One VP8 payload is the descriptor byte and 1151 frame bytes.
  const auto frame = std::make_shared<const std::vector<uint8_t>>(kPacketsPerFrame * 1151, uint8_t{0x5A});
  Instant now = beginning_of_time() + std::chrono::seconds(1);
  uint64_t packets = 0, bytes = 0;
  for (auto _ : state) {
    media::MediaWrite write;
    write.pt = Pt{96};
    write.time = MediaTime{packets * 30, Frequency{90000}};
    write.wallclock = now;
    write.data = frame;
    session.write(mid, std::move(write));
    if (!session.handle_timeout(now)) state.SkipWithError("timeout step failed");
    while (auto datagram = session.poll_datagram(now)) {
      bytes += datagram->size();
      ++packets;
      benchmark::DoNotOptimize(datagram->data());
      if (const auto at = session.media_deadline(); at && *at <= now) (void)session.handle_timeout(now);
    }
    now += std::chrono::milliseconds(1);
  }
  state.SetItemsProcessed(static_cast<int64_t>(packets));
  state.counters["bytes_per_packet"] = packets ? static_cast<double>(bytes) / static_cast<double>(packets) : 0.0;
}
BENCHMARK(SendPath);

}  // namespace

BENCHMARK_MAIN();
