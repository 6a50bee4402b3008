/*
 * Builds the descriptors for the packets of one frame by patching the start and end bits in the
 * first byte of the full or short form. The other bits and bytes stay as supplied.
 */
#include "engine/media/rtp/descriptor_variants.h"

namespace telvo::media {
namespace {

constexpr uint8_t kStartOfFrame = 0x80;
constexpr uint8_t kEndOfFrame = 0x40;

}  // namespace

SharedBytes set_descriptor_frame_flags(const SharedBytes& bytes, bool start, bool end) {
  std::vector<uint8_t> copy(bytes.span().begin(), bytes.span().end());
  // Must precede the access to copy[0].
  if (copy.empty()) return bytes;
  const uint8_t first = static_cast<uint8_t>((copy[0] & ~(kStartOfFrame | kEndOfFrame)) |
                                             (start ? kStartOfFrame : 0) | (end ? kEndOfFrame : 0));
  if (first == copy[0]) return bytes;
  copy[0] = first;
  return SharedBytes(std::move(copy));
}

std::vector<SharedBytes> dependency_descriptor_variants(const DescriptorForms& forms, size_t n) {
  std::vector<SharedBytes> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const bool last = i + 1 == n;
    // With n = 1 the full form gets both flags, as the first packet is also the last; n = 0 gives
    // an empty list.
    out.push_back(i == 0 ? set_descriptor_frame_flags(forms.full, true, last)
                         : set_descriptor_frame_flags(forms.short_form, false, last));
  }
  return out;
}

}  // namespace telvo::media
