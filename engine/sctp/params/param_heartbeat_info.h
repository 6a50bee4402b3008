#pragma once
// Heartbeat Info (RFC 4960 section 3.3.5): opaque sender data that the peer echoes back.
#include "engine/sctp/params/param.h"

namespace telvo::sctp {

struct ParamHeartbeatInfo final : ParamBase<ParamHeartbeatInfo> {
  SharedBytes heartbeat_information;

  ParamHeartbeatInfo() = default;
  explicit ParamHeartbeatInfo(SharedBytes bytes) : heartbeat_information(std::move(bytes)) {}
  // The value bytes as they are, shared with the received buffer.
  static SctpResult<ParamHeartbeatInfo> unmarshal_value(const SharedBytes& value) { return ParamHeartbeatInfo(value); }

  ParamType type() const override { return ParamType::HeartbeatInfo; }
  size_t value_length() const override { return heartbeat_information.size(); }
  std::string to_string() const override;
  std::string debug_string() const override;

 protected:
  void write_value(ByteWriter& w) const override { w.bytes(heartbeat_information); }
};

}  // namespace telvo::sctp
