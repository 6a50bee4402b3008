#pragma once
// The relay the real-path benchmarks put on every path when the environment
// asks for one: TELVO_BENCH_DELAY_MS (one-way delay, milliseconds),
// TELVO_BENCH_REORDER (the chance that a datagram is passed by the next one)
// and TELVO_BENCH_RATE_MBIT (each way's rate, with a 256 KiB queue).
#include <memory>
#include <optional>
#include <string>

#include "tests/support/net/udp_relay.h"

namespace telvo::carrier::testing {

// The relay the environment asks for, or none when it asks for nothing.
std::unique_ptr<telvo::testing::UdpRelay> relay_from_environment();

}  // namespace telvo::carrier::testing
