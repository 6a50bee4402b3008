#pragma once
// Moves on "mv" beside a full-speed upload on "file", from a carrier to a
// headless Chromium page that answers it: how many of the moves arrive.
#include <chrono>
#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

namespace telvo::carrier::testing {

// `count` moves of `size` bytes, one every `interval`, while "file" runs at
// full speed (at most 8 MiB waiting at the carrier, as a page keeps its
// buffered amount). {"open_ms", "moves_sent", "moves_arrived", "file_gbit"
// (what "file" moved meanwhile)}; the moves stop after `limit`.
std::expected<nlohmann::json, std::string> carrier_moves_to_browser(size_t count, size_t size,
                                                                    std::chrono::milliseconds interval,
                                                                    std::chrono::seconds limit);

}  // namespace telvo::carrier::testing
