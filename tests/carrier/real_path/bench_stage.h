#pragma once
// What the real-path benchmarks share: their own loopback-only network with
// silent loss, the carrier's scenarios run in a child process with the pacer
// switch each figure needs, one headless Chromium for the counterpart's
// figures, settings from the environment, and percentiles.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "tests/support/browser/browser_peer.h"

namespace telvo::carrier::testing {

using Json = nlohmann::json;

// A count from the environment variable `name`, or `fallback` when unset.
size_t setting(const char* name, size_t fallback);
// A comma-separated list of numbers from `name`, or `fallback` when unset.
std::vector<double> setting_list(const char* name, std::vector<double> fallback);

// "key=value", an argument of real_path_carrier.
std::string arg(const char* key, size_t value);
// A percentage as a short text: "5%", "0.5%".
std::string percent_text(double percent);

// Moves the program into a loopback-only network namespace of its own (once)
// where loss can be set; the error says why it cannot (not root, no nft).
std::expected<void, std::string> enter_bench_network();
// Sets the namespace's silent UDP loss (percent) for what runs next.
std::expected<void, std::string> set_bench_loss(double percent);

// Runs real_path_carrier with `args` in the benchmark's network, with
// TELVO_SCTP_RATE set to "on" or "off" when `paced` is given (inherited when
// not) and the variables of `env` ("NAME=value") in place of those it would
// inherit; its JSON figures, or the error it gave.
std::expected<Json, std::string> run_carrier_scenario(const std::vector<std::string>& args, std::optional<bool> paced,
                                                      const std::vector<std::string>& env = {});

// The program's one Chromium page, started at the first call; the error
// when it cannot start.
std::expected<telvo::testing::BrowserPeer*, std::string> chromium();

// For one benchmark entry: sets the loss as `set_bench_loss` does, or skips
// the entry with the reason and gives false.
bool set_entry_loss(benchmark::State& state, double percent);
// For one benchmark entry: the page of `chromium`, or none with the entry
// skipped for the reason it could not start.
telvo::testing::BrowserPeer* entry_chromium(benchmark::State& state);

// What Chromium's loopback pairs pass their candidates through: the relay
// the environment asks for (see path_relay.h), or nothing.
const telvo::testing::PairRoute& chromium_route();

// The p-th percentile (0 to 100, nearest rank) of `values`; 0 when empty.
double percentile(std::vector<double> values, double p);

}  // namespace telvo::carrier::testing
