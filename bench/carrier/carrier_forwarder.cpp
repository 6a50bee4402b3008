// Lane data through the event forwarder: a producer thread (standing in for
// the I/O thread) emits 64 KiB messages on lane "file", the forwarder frames
// and batches them and hands each batch to a page channel that drops it. The
// figure is the forwarder's ceiling on the carrier's goodput into the page.
#include "carrier/page/forwarder.h"

#include <benchmark/benchmark.h>

#include <thread>

namespace {

using namespace telvo;
using namespace telvo::carrier;

constexpr size_t kMessage = 64 * 1024;
constexpr int kMessages = 512;

// A carrier with nothing behind it but its event channel.
class ChannelOnlyCarrier : public Carrier {
 public:
  explicit ChannelOnlyCarrier(EventReceiver receiver) { events = std::move(receiver); }
  std::expected<SendOutcome, CarrierError> try_send(Lane, std::span<const uint8_t>) override {
    return SendOutcome::Refused;
  }
  std::expected<void, CarrierError> apply_answer(std::string_view) override { return {}; }
  std::expected<void, CarrierError> add_remote_candidate(std::string_view) override { return {}; }
  void close() override {}
};

void BM_ForwardLaneData(benchmark::State& state) {
  const SharedBytes message(std::vector<uint8_t>(kMessage, 0x42));
  auto carriers = std::make_shared<Carriers>();
  size_t deliveries = 0;
  for (auto _ : state) {
    auto [sender, receiver] = make_event_channel();
    auto carrier = std::make_shared<ChannelOnlyCarrier>(std::move(receiver));
    std::thread producer([&message, s = std::move(sender)] {
      for (int i = 0; i < kMessages; ++i) s.send(event::Data{Lane::file, message});
      s.send(event::Closed{"closed here"});
    });
    forward_events(carrier, 0, carriers, [&](std::vector<uint8_t> batch) {
      benchmark::DoNotOptimize(batch.data());
      ++deliveries;
      return true;
    });
    producer.join();
  }
  state.SetBytesProcessed(state.iterations() * kMessages * static_cast<int64_t>(kMessage));
  state.counters["deliveries_per_iter"] =
      benchmark::Counter(static_cast<double>(deliveries) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ForwardLaneData)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
