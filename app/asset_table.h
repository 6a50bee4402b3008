#pragma once
// The embedded web client as the desktop layer serves it: exact-key lookup
// with decompression per request. Nothing decompressed is kept.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/compressed_assets.h"

namespace telvo::app {

// The decompressed bytes of the file whose key is exactly `path` (byte for
// byte, case-sensitive, beginning with "/"); nothing when no such file exists
// or its stream does not decode. Each call returns a new buffer.
std::optional<std::vector<uint8_t>> get_asset(std::string_view path);

// Decompresses one Brotli stream (RFC 7932) whole; nothing when it is
// malformed, cut short or followed by extra bytes.
std::optional<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> stream);

// The asset table handed to the framework: a read-only view over the
// compressed files that lives as long as the process.
class AssetTable {
 public:
  // Set-up step the framework runs before serving; the table needs none.
  void setup() const {}

  // See get_asset.
  std::optional<std::vector<uint8_t>> get(std::string_view path) const { return get_asset(path); }

  // Every entry, path and compressed bytes, sorted by path.
  std::span<const CompressedAsset> entries() const { return compressed_assets(); }

  // Script and style hashes for a page's content security policy: the
  // application configures no policy, so the list is always empty.
  std::vector<std::string> csp_hashes(std::string_view) const { return {}; }
};

}  // namespace telvo::app
