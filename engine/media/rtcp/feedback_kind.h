#pragma once
// The kinds of keyframe request a receiver sends (RFC 4585 PLI, RFC 5104
// FIR).
#include <cstdint>

namespace telvo::media {

enum class FeedbackKind : uint8_t { Pli, Fir };

}  // namespace telvo::media
