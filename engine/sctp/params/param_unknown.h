#pragma once
// Any parameter without a record of its own whose type has the top bit set
// (RFC 4960 section 3.2.1: skip and continue). Kept with its type and value.
#include "engine/sctp/params/param.h"

namespace telvo::sctp {

struct ParamUnknown final : ParamBase<ParamUnknown> {
  uint16_t typ = 0;
  SharedBytes value;

  ParamUnknown() = default;
  ParamUnknown(uint16_t type_number, SharedBytes bytes) : typ(type_number), value(std::move(bytes)) {}

  ParamType type() const override { return ParamType::unknown(typ); }
  size_t value_length() const override { return value.size(); }
  std::string to_string() const override;
  std::string debug_string() const override;

 protected:
  void write_value(ByteWriter& w) const override { w.bytes(value); }
};

}  // namespace telvo::sctp
