/*
 * Turns environment variables into a relay plan and adapts the resulting relay for its callers.
 * One value above zero among delay, reorder, rate and loss is enough to build it; otherwise the
 * pointer is null, and the routing and counting helpers take that null as a direct path.
 */
#include "tests/carrier/real_path/path_relay.h"

#include <cstdlib>

namespace telvo::carrier::testing {
namespace {

// An unset or empty variable gives the fallback, while text that atof can't read counts as 0.
double env_number(const char* name, double fallback = 0) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atof(text) : fallback;
}

}  // namespace

std::unique_ptr<telvo::testing::UdpRelay> relay_from_environment() {
  const double delay_ms = env_number("TELVO_BENCH_DELAY_MS");
  const double reorder = env_number("TELVO_BENCH_REORDER");
  const double rate_mbit = env_number("TELVO_BENCH_RATE_MBIT");
  const double loss_percent = env_number("TELVO_BENCH_PATH_LOSS");
  // The queue size is not asked about here: it shapes a relay but does not call for one by itself.
  if (delay_ms <= 0 && reorder <= 0 && rate_mbit <= 0 && loss_percent <= 0) return nullptr;
  telvo::testing::RelayPlan plan;
  // Converted to microseconds before truncation, so fractions of a millisecond survive: 2.5 ms
  // becomes 2500 us.
  plan.delay = std::chrono::microseconds(static_cast<int64_t>(delay_ms * 1000));
  plan.reorder = reorder;
  plan.loss = loss_percent / 100;
  // Megabits are decimal and become bytes: 20 Mbit/s gives 2,500,000 bytes/s.
  plan.rate_bytes_per_s = static_cast<uint64_t>(rate_mbit * 1e6 / 8);
  plan.queue_bytes =
      static_cast<size_t>(env_number("TELVO_BENCH_QUEUE_KB", static_cast<double>(plan.queue_bytes) / 1024) * 1024);
  return std::make_unique<telvo::testing::UdpRelay>(plan);
}

std::function<std::optional<std::string>(const std::string& line)> route_through(telvo::testing::UdpRelay* relay,
                                                                                 telvo::testing::RelayPlace place) {
  if (relay == nullptr) return {};
  // The route keeps the bare pointer, so the relay must outlive every copy of it.
  return [relay, place](const std::string& line) { return relay->rewrite_candidate(line, place); };
}

nlohmann::json way_json(const telvo::testing::WayCounts& counts) {
  return {{"arrived", counts.arrived},
          {"queue_dropped", counts.queue_dropped},
          {"lost", counts.lost},
          {"forwarded", counts.forwarded},
          {"forwarded_bytes", counts.forwarded_bytes}};
}

nlohmann::json with_path_counts(const telvo::testing::UdpRelay* relay, uint32_t flow, nlohmann::json figures) {
  if (relay == nullptr) return figures;
  figures["data"] = way_json(relay->towards(telvo::testing::PathEnd::b, flow));
  figures["acks"] = way_json(relay->towards(telvo::testing::PathEnd::a, flow));
  return figures;
}

}  // namespace telvo::carrier::testing
