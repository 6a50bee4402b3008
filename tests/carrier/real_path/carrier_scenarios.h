#pragma once
// The carrier's side of the real-path benchmarks: each scenario runs real
// carriers in this process and gives its figures as JSON. The benchmarks run
// them in a child process (real_path_carrier), since the association reads
// its pacer switch once per process and each figure needs its own setting.
//
// When TELVO_BENCH_DELAY_MS, TELVO_BENCH_REORDER or TELVO_BENCH_RATE_MBIT is
// set, every path passes through a UdpRelay with that one-way delay,
// reordering chance and per-way rate (the candidates each side gets point at
// the relay).
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace telvo::carrier::testing {

using Json = nlohmann::json;

// Two carriers; `bytes` in messages of `size` on "file" from the first to
// the second, and beside it, when `ping` is above 0, round trips of `ping`
// bytes on "in" one at a time (the second echoes) until the transfer ends.
// {"open_ms", "bytes" (arrived), "seconds", "finished", "sender_cpu_s" (the
// sending carrier's I/O thread), "cpu_s" (the process, both carriers),
// "rtt_ms": [...], "paced"}, and with a relay what it counted ("data"
// towards the receiver, "acks" back; path_relay.h's `way_json`); a transfer
// that has not finished after `limit` gives what arrived by then.
std::expected<Json, std::string> carrier_pair_goodput(size_t bytes, size_t size, size_t ping,
                                                      std::chrono::seconds limit);

// `count` carrier pairs, each opened until all five lanes are open on both
// sides and then closed. {"open_ms": [...], "failed"}; stops after `limit`.
std::expected<Json, std::string> carrier_pair_opens(size_t count, std::chrono::seconds limit);

// Two carriers; the second echoes "in"; `count` round trips of `size` bytes,
// one at a time, with "file" running at full speed from the first to the
// second meanwhile when `bulk` holds. {"open_ms", "rtt_ms": [...],
// "bulk_gbit"}; stops after `limit`.
std::expected<Json, std::string> carrier_pair_round_trips(size_t count, size_t size, bool bulk,
                                                          std::chrono::seconds limit);

// One carrier and a headless Chromium peer that answers it; `bytes` in
// messages of `size` on "file" from the carrier to Chromium. {"open_ms",
// "bytes" (arrived), "seconds", "finished", "paced"}.
std::expected<Json, std::string> carrier_to_browser_goodput(size_t bytes, size_t size, std::chrono::seconds limit);

}  // namespace telvo::carrier::testing
