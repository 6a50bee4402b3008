// Base64 as SDP carries binary values (the SCTP INIT of "a=sctp-init").
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::sdp {

// Standard Base64 (RFC 4648 section 4) with padding and no line breaks.
std::string base64(std::span<const uint8_t> bytes);

// Strict standard Base64 (RFC 4648 section 4): only the canonical encoding
// of some bytes is accepted, so one value has one text.
std::optional<std::vector<uint8_t>> decode_base64_strict(std::string_view text);

}  // namespace telvo::sdp
