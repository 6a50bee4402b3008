#pragma once
// Random (RFC 4895 section 3.1): kept when received, never sent.
#include "engine/sctp/params/param.h"

namespace telvo::sctp {

struct ParamRandom final : ParamBase<ParamRandom> {
  SharedBytes random_data;

  ParamRandom() = default;
  explicit ParamRandom(SharedBytes bytes) : random_data(std::move(bytes)) {}
  // The value bytes as they are, shared with the received buffer.
  static SctpResult<ParamRandom> unmarshal_value(const SharedBytes& value) { return ParamRandom(value); }

  ParamType type() const override { return ParamType::Random; }
  size_t value_length() const override { return random_data.size(); }
  std::string to_string() const override;
  std::string debug_string() const override;

 protected:
  void write_value(ByteWriter& w) const override { w.bytes(random_data); }
};

}  // namespace telvo::sctp
