#pragma once
// The web client's files as the build compressed them into the program.
#include <cstdint>
#include <span>
#include <string_view>

namespace telvo::app {

// One embedded file: its path in the web client (beginning with "/") and its
// Brotli stream. Both live in read-only data for the whole process.
struct CompressedAsset {
  std::string_view path;
  std::span<const uint8_t> brotli;
};

// Every embedded file, sorted by path in byte order so lookups can bisect.
std::span<const CompressedAsset> compressed_assets();

}  // namespace telvo::app
