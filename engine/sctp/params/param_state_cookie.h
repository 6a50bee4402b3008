#pragma once
// State Cookie (RFC 4960 section 3.3.3.1): the INIT-ACK's cookie, echoed by COOKIE-ECHO.
#include "engine/sctp/params/param.h"

namespace telvo::sctp {

struct ParamStateCookie final : ParamBase<ParamStateCookie> {
  SharedBytes cookie;

  ParamStateCookie() = default;
  explicit ParamStateCookie(SharedBytes bytes) : cookie(std::move(bytes)) {}
  // The value bytes as they are, shared with the received buffer.
  static SctpResult<ParamStateCookie> unmarshal_value(const SharedBytes& value) { return ParamStateCookie(value); }

  ParamType type() const override { return ParamType::StateCookie; }
  size_t value_length() const override { return cookie.size(); }
  std::string to_string() const override;
  std::string debug_string() const override;

 protected:
  void write_value(ByteWriter& w) const override { w.bytes(cookie); }
};

}  // namespace telvo::sctp
