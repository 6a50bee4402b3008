/*
 * Start codes are located one after another, and the bytes between neighbours are returned as
 * views, so these stay valid only while the frame's buffer does. The search resumes right behind
 * each code, and the last unit runs to the end of the frame.
 */
#include "engine/media/codec/annexb.h"

#include <cstring>
#include <optional>

namespace telvo::media {

namespace {

struct StartCode {
  size_t at;
  size_t length;
};

std::optional<StartCode> next_start_code(std::span<const uint8_t> b, size_t from, StartCodes codes) {
  size_t i = from;
  // This bound keeps b[i + 2] readable, and the memchr length covers the same positions.
  while (i + 2 < b.size()) {
    // Jump to the next zero byte: most of a frame is slice data.
    const void* zero = std::memchr(b.data() + i, 0, b.size() - 2 - i);
    if (!zero) break;
    i = static_cast<size_t>(static_cast<const uint8_t*>(zero) - b.data());
    if (b[i + 1] != 0) {
      ++i;
      continue;
    }
    if (codes == StartCodes::ThreeOrFour) {
      if (b[i + 2] == 1) return StartCode{i, 3};
      // In 00 00 00 00 01 the match starts at the second zero, leaving the first to the preceding
      // unit.
      if (b[i + 2] == 0 && i + 3 < b.size() && b[i + 3] == 1) return StartCode{i, 4};
      ++i;
      continue;
    }
    size_t z = i + 2;
    while (z < b.size() && b[z] == 0) ++z;
    // Here the same five bytes form one code of length 5.
    if (z < b.size() && b[z] == 1) return StartCode{i, z + 1 - i};
    i = z;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::span<const uint8_t>> split_annexb(std::span<const uint8_t> frame, StartCodes codes) {
  std::vector<std::span<const uint8_t>> units;
  auto code = next_start_code(frame, 0, codes);
  if (!code) {
    units.push_back(frame);
    return units;
  }
  while (code) {
    const size_t begin = code->at + code->length;
    code = next_start_code(frame, begin, codes);
    // 00 00 01 67 00 00 01 68 yields the units 67 and 68.
    const size_t end = code ? code->at : frame.size();
    units.push_back(frame.subspan(begin, end - begin));
  }
  return units;
}

void append_start_code(std::vector<uint8_t>& out) {
  static constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
  out.insert(out.end(), kStartCode, kStartCode + 4);
}

void append_annexb(std::vector<uint8_t>& out, std::span<const uint8_t> nal) {
  append_start_code(out);
  out.insert(out.end(), nal.begin(), nal.end());
}

}  // namespace telvo::media
