// Arbitrary fmtp key/value lists through the parameter reader and writer:
// nothing may stop the process, and every parameter written back reads as
// the same parameter again.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/common/fatal.h"
#include "engine/sdp/codec.h"
#include "engine/sdp/fmtp_params.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// "k=v;k=v" as the fmtp line grammar hands it over.
Pairs split_pairs(std::string_view text) {
  Pairs pairs;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    const auto piece = text.substr(start, end - start);
    const size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(std::string(piece), "");
    } else {
      pairs.emplace_back(std::string(piece.substr(0, eq)), std::string(piece.substr(eq + 1)));
    }
    start = end + 1;
  }
  return pairs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using telvo::fatal_unless;
  using namespace telvo::sdp;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Codec codec = codec_from_name(text);
  fatal_unless(codec != Codec::Null, "null is never read");
  fatal_unless(codec == Codec::Unknown || codec_from_name(codec_name(codec)) == codec, "codec name round trip");

  for (const FormatParam& param : parse_fmtp_params(split_pairs(text))) {
    const std::string written = param.text();
    if (written.empty()) continue;
    const auto again = parse_fmtp_params(split_pairs(written));
    fatal_unless(again.size() == 1 && again.front() == param, "fmtp parameter round trip");
  }
  return 0;
}
