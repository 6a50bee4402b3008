#pragma once
// Supported Address Types (RFC 4960 section 3.3.2.1.6): kept when received,
// never sent.
#include <vector>

#include "engine/sctp/params/param.h"

namespace telvo::sctp {

struct ParamSupportedAddressTypes final : ParamBase<ParamSupportedAddressTypes> {
  std::vector<ParamType> address_types;

  // 16-bit type numbers; an odd-length value is refused.
  static SctpResult<ParamSupportedAddressTypes> unmarshal_value(const SharedBytes& value);

  ParamType type() const override { return ParamType::SupportedAddrTypes; }
  size_t value_length() const override { return 2 * address_types.size(); }
  std::string to_string() const override;
  std::string debug_string() const override;

 protected:
  void write_value(ByteWriter& w) const override {
    for (const ParamType& t : address_types) w.u16(t.to_number());
  }
};

}  // namespace telvo::sctp
