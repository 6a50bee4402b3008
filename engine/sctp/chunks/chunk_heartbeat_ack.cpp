/*
 * Sizes and encodes HEARTBEAT-ACK chunks, refusing a wrong parameter list before anything is
 * written.
 */
#include "engine/sctp/chunks/chunk_heartbeat_ack.h"

#include "engine/sctp/params/param_heartbeat_info.h"

namespace telvo::sctp {

size_t ChunkHeartbeatAck::value_length() const {
  size_t total = 0;
  for (size_t i = 0; i < params.size(); ++i) {
    const size_t v = params[i]->value_length();
    // Padding counts only between parameters: a 5-byte value takes 4 + 5 + 3 = 12 bytes when
    // another follows, 9 when last.
    total += 4 + v + (i + 1 < params.size() ? padding_of(v) : 0);
  }
  return total;
}

SctpResult<size_t> ChunkHeartbeatAck::marshal_to(std::vector<uint8_t>& out) const {
  if (params.size() != 1) return fail(SctpError::ErrHeartbeatAckParams);
  if (!params.front()->as_any<ParamHeartbeatInfo>()) return fail(SctpError::ErrHeartbeatAckNotHeartbeatInfo);
  ByteWriter w(out);
  if (auto begun = begin_marshal(w); !begun) return std::unexpected(begun.error());
  params.front()->marshal_to(out);
  return out.size();
}

}  // namespace telvo::sctp
