#pragma once
// The relay the real-path benchmarks put on every path when the environment
// asks for one: TELVO_BENCH_DELAY_MS (one-way delay, milliseconds),
// TELVO_BENCH_REORDER (the chance that a datagram is passed by the next one),
// TELVO_BENCH_RATE_MBIT (each way's rate), TELVO_BENCH_QUEUE_KB (the queue
// before each way's rate limit, KiB; default 256) and TELVO_BENCH_PATH_LOSS
// (the relay's own random loss each way, percent; unlike the namespace's
// loss it falls on the relayed path once, and the relay counts it apart
// from what its queue drops).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/net/udp_relay.h"

namespace telvo::carrier::testing {

// The relay the environment asks for, or none when it asks for nothing.
std::unique_ptr<telvo::testing::UdpRelay> relay_from_environment();

// What the candidates of an endpoint at `place` become on their way to the
// peer at the other end: the same candidates at their stand-ins in `relay`.
// None (candidates pass as they are) without a relay.
std::function<std::optional<std::string>(const std::string& line)> route_through(telvo::testing::UdpRelay* relay,
                                                                                 telvo::testing::RelayPlace place);

// One way's counts as JSON: {"arrived", "queue_dropped", "lost",
// "forwarded", "forwarded_bytes"}.
nlohmann::json way_json(const telvo::testing::WayCounts& counts);

// `figures` with what `relay` counted of `flow` (none without a relay):
// "data" towards end b, where a pair's receiver sits, and "acks" towards a.
nlohmann::json with_path_counts(const telvo::testing::UdpRelay* relay, uint32_t flow, nlohmann::json figures);

}  // namespace telvo::carrier::testing
