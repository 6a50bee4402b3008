#pragma once
// Forward-TSN-Supported (RFC 3758 section 3.1). Kept when received; the
// association decides on FORWARD-TSN from Supported Extensions instead.
#include "engine/sctp/params/param.h"

namespace telvo::sctp {

struct ParamForwardTsnSupported final : ParamBase<ParamForwardTsnSupported> {
  ParamType type() const override { return ParamType::ForwardTsnSupp; }
  size_t value_length() const override { return 0; }
  std::string to_string() const override { return header().to_string(); }
  std::string debug_string() const override { return "ParamForwardTsnSupported"; }

 protected:
  void write_value(ByteWriter&) const override {}
};

}  // namespace telvo::sctp
