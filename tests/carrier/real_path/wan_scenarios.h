#pragma once
// The child's side of the WAN benchmark (bench/wan_goodput.cpp): transfers
// over the relay the environment asks for (path_relay.h), a rate-limited
// path with its queue, delay and random loss, each scenario giving its
// figures as JSON with what the relay counted on the way. Chromium's pairs
// run here too, in a page this process starts, so that they cross the very
// same relay as the carriers beside them.
//
// The sender of each pair sits at the path's end a, the receiver at end b;
// "data" is what the relay counted towards b (the transfer), "acks" towards
// a (SACKs and echoes), each as path_relay.h's `way_json` gives it.
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace telvo::carrier::testing {

using Json = nlohmann::json;

// Two Chromium peer connections in one page; `bytes` in messages of `size`
// on "file" from the first to the second, and beside it round trips of
// `ping` bytes on "in" one at a time (the second echoes) until the transfer
// ends. {"open_ms", "bytes" (arrived), "seconds" (to the last byte, or
// `limit`), "finished", "rtt_ms": [...], "data", "acks"}, as the carriers'
// `carrier_pair_goodput` gives them.
std::expected<Json, std::string> chromium_pair_goodput(size_t bytes, size_t size, size_t ping,
                                                       std::chrono::seconds limit);

// Two flows on "file" through one bottleneck, each kept full: the first
// runs alone for `join`, then the second joins; after a further 2 s both are
// measured for `window` at the relay. With `chromium_first` the first flow
// is two Chromium peer connections in one page and the second a carrier
// pair, else both are carrier pairs. {"first", "second", "window_s",
// "paced"}; each flow with "window_bytes" (forwarded in the window),
// "stalled_s" (the window's 100 ms slices in which it forwarded nothing) and
// "data" (counted in the window); the first also with "alone_bytes",
// forwarded over "alone_s" before the join (from its first second on, when
// the join comes later than that).
std::expected<Json, std::string> shared_bottleneck(bool chromium_first, std::chrono::seconds join,
                                                   std::chrono::seconds window);

}  // namespace telvo::carrier::testing
