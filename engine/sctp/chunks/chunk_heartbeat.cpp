/*
 * Decodes and encodes HEARTBEAT chunks, delegating the parameter itself to build_param and its own
 * marshal_to. A decoded record holds exactly one parameter.
 */
#include "engine/sctp/chunks/chunk_heartbeat.h"

#include "engine/sctp/params/param_heartbeat_info.h"

namespace telvo::sctp {

SctpResult<ChunkHeartbeat> ChunkHeartbeat::unmarshal(const SharedBytes& raw) {
  SharedBytes value;
  auto header = detail::expect_header(raw, ChunkType::Heartbeat, SctpError::ErrChunkTypeNotHeartbeat, value);
  if (!header) return std::unexpected(header.error());
  // Four bytes are the parameter's own header, the least build_param could work with.
  if (value.size() < 4) return fail(SctpError::ErrHeartbeatNotLongEnoughInfo);
  auto param = build_param(value);
  if (!param) return std::unexpected(param.error());
  // Any other parameter type may decode well, so its kind is tested separately.
  if (!(*param)->as_any<ParamHeartbeatInfo>()) return fail(SctpError::ErrHeartbeatParam);
  ChunkHeartbeat out;
  out.params.emplace_back(std::move(*param));
  return out;
}

size_t ChunkHeartbeat::value_length() const {
  size_t total = 0;
  // The 4 is each parameter's header, which its value_length leaves out.
  for (const auto& p : params) total += 4 + p->value_length();
  return total;
}

SctpResult<size_t> ChunkHeartbeat::marshal_to(std::vector<uint8_t>& out) const {
  ByteWriter w(out);
  if (auto begun = begin_marshal(w); !begun) return std::unexpected(begun.error());
  for (const auto& p : params) p->marshal_to(out);
  return out.size();
}

}  // namespace telvo::sctp
