/*
 * Compares the built-in asset table with the web client's source directory: the same paths in the
 * same order, and each entry decompressing to the bytes of its file. Further tests look up keys
 * that nearly match a real path and feed the decompressor damaged copies of a real entry.
 */
#include "app/asset_table.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace telvo::app {
namespace {

// Kept in byte order, because the comparison with the table includes order: '-' (0x2D) sorts
// before '.' (0x2E) and that before '/' (0x2F), which gives /av1-sample.mjs, /av1.mjs,
// /av1/LICENSE. A new asset goes in at its sorted place.
const std::vector<std::string> kPaths = {
    "/app.mjs", "/audio.mjs", "/av1-sample.mjs", "/av1.mjs", "/av1/LICENSE", "/av1/LICENSE-rav1d", "/av1/NOTICE",
    "/av1/baseline.wasm", "/av1/simd.wasm", "/av1/worker.js", "/carrier-browser.mjs", "/carrier-native.mjs",
    "/core/core.mjs", "/core/remote_wire.wasm", "/core/remote_wire_opus.wasm", "/files.mjs", "/framegen.mjs",
    "/index.html", "/input.mjs", "/look/appearance.mjs", "/look/appearance_custom.mjs", "/look/geist.ttf",
    "/look/icon_256x256.png", "/look/mark.svg", "/look/marks.woff2", "/manifest.webmanifest", "/mic-worklet.mjs",
    "/mic.mjs", "/phone.mjs", "/rendezvous.mjs", "/session.mjs", "/store.mjs", "/style.css", "/version.mjs",
    "/video.mjs", "/viewport.mjs"};

std::vector<uint8_t> source_file(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::FILE* in = std::fopen((std::string(WEB_CLIENT_DIR) + path).c_str(), "rb");
  // A file that cannot be opened gives an empty result; the caller's check for non-empty assets
  // keeps that from passing as a match.
  if (in == nullptr) return bytes;
  uint8_t buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(in);
  return bytes;
}

TEST(AssetTable, HoldsExactlyTheWebClientsPathsAndEachDecodesToItsFile) {
  AssetTable table;
  std::vector<std::string> paths;
  for (const auto& entry : table.entries()) paths.emplace_back(entry.path);
  EXPECT_EQ(paths, kPaths);  // also: sorted, so lookups can bisect
  for (const auto& path : kPaths) {
    const auto bytes = table.get(path);
    ASSERT_TRUE(bytes) << path;
    EXPECT_FALSE(bytes->empty()) << path;
    EXPECT_EQ(*bytes, source_file(path)) << path;
  }
}

TEST(AssetTable, KeysAreExactAndCaseSensitive) {
  // Among the misses, "/av1" is only a prefix of real entries, while "" and "/zzz" sort before the
  // first and after the last one.
  for (const char* miss : {"index.html", "/Index.html", "/INDEX.HTML", "/index.html/", "//index.html", "/index.htm",
                           "/index.html ", "/./index.html", "", "/", "/av1", "/zzz"}) {
    EXPECT_EQ(get_asset(miss), std::nullopt) << miss;
  }
  EXPECT_TRUE(get_asset("/index.html"));
  EXPECT_TRUE(AssetTable().csp_hashes("/index.html").empty());
}

TEST(BrotliDecompress, RejectsDamagedStreams) {
  const auto entry = AssetTable().entries()[0];
  std::vector<uint8_t> stream(entry.brotli.begin(), entry.brotli.end());
  // The intact stream has to decode first, so that the refusals below can be put down to the
  // damage.
  ASSERT_TRUE(brotli_decompress(stream));

  std::vector<uint8_t> cut(stream.begin(), stream.end() - 1);
  EXPECT_EQ(brotli_decompress(cut), std::nullopt);
  std::vector<uint8_t> trailing = stream;
  trailing.push_back(0);
  EXPECT_EQ(brotli_decompress(trailing), std::nullopt);
  EXPECT_EQ(brotli_decompress(std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}), std::nullopt);
  EXPECT_EQ(brotli_decompress({}), std::nullopt);
  // The one-byte empty stream is valid and decodes to nothing.
  EXPECT_EQ(brotli_decompress(std::vector<uint8_t>{0x06}), std::vector<uint8_t>{});
}

}  // namespace
}  // namespace telvo::app
