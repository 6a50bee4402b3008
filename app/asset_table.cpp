/*
 * Finds an embedded file by its path and decompresses it anew for each request. get_asset() passes
 * the entry's bytes to brotli_decompress(), which returns the complete output or nothing, never a
 * partial file.
 */
#include "app/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace telvo::app {

std::optional<std::vector<uint8_t>> get_asset(std::string_view path) {
  const auto table = compressed_assets();
  // The binary search relies on the table being sorted by path. It yields the first entry not less
  // than `path`, hence the equality check afterwards.
  const auto it = std::lower_bound(table.begin(), table.end(), path,
                                   [](const CompressedAsset& entry, std::string_view key) { return entry.path < key; });
  if (it == table.end() || it->path != path) return std::nullopt;
  return brotli_decompress(it->brotli);
}

std::optional<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  // The minimum of 256 keeps the size above zero even for an empty stream, so doubling it always
  // adds room.
  std::vector<uint8_t> out(std::max<size_t>(stream.size() * 4, 256));
  size_t available_in = stream.size();
  const uint8_t* next_in = stream.data();
  size_t produced = 0;
  for (;;) {
    size_t available_out = out.size() - produced;
    // Recomputed each round because growing the vector may move its storage.
    uint8_t* next_out = out.data() + produced;
    const auto result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    produced = out.size() - available_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not one stream.
        if (available_in != 0) return std::nullopt;
        out.resize(produced);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the whole stream is given: it is cut short
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace telvo::app
