#pragma once
// Requested HMAC Algorithm (RFC 4895 section 3.3): kept when received, never
// sent. Only SHA-1 (1) and SHA-256 (3) identifiers are accepted.
#include <vector>

#include "engine/sctp/params/param.h"

namespace telvo::sctp {

// RFC 4895 HMAC identifiers; the wire number is the position.
enum class HmacAlgorithm : uint8_t { HmacResv1, HmacSha128, HmacResv2, HmacSha256, Unknown };

std::string to_string(HmacAlgorithm algorithm);
std::string debug_string(HmacAlgorithm algorithm);

struct ParamRequestedHmacAlgorithm final : ParamBase<ParamRequestedHmacAlgorithm> {
  std::vector<HmacAlgorithm> available_algorithms;

  // 16-bit identifiers (an odd trailing byte is ignored); any identifier but
  // 1 or 3 fails with `ErrInvalidAlgorithmType`.
  static SctpResult<ParamRequestedHmacAlgorithm> unmarshal_value(const SharedBytes& value);

  ParamType type() const override { return ParamType::ReqHmacAlgo; }
  size_t value_length() const override { return 2 * available_algorithms.size(); }
  std::string to_string() const override;
  std::string debug_string() const override;

 protected:
  void write_value(ByteWriter& w) const override {
    for (HmacAlgorithm a : available_algorithms) w.u16(static_cast<uint16_t>(a));
  }
};

}  // namespace telvo::sctp
