#pragma once
// INIT and INIT-ACK (RFC 4960 sections 3.3.2 and 3.3.3), one record for both.
// A marshalled INIT is also the SNAP token that two peers exchange in their
// SDP to start an association without a handshake.
#include "engine/sctp/packet/chunk.h"
#include "engine/sctp/params/param.h"

namespace telvo::sctp {

struct ChunkInit final : Chunk {
  bool is_ack = false;  // INIT-ACK (type 2) rather than INIT (type 1)
  uint32_t initiate_tag = 0;
  uint32_t advertised_receiver_window_credit = 0;
  uint16_t num_outbound_streams = 0;
  uint16_t num_inbound_streams = 0;
  uint32_t initial_tsn = 0;
  ParamList params;

  // Decodes an INIT or INIT-ACK (or a SNAP token). Flags must be 0; field
  // values are not judged here but by check().
  static SctpResult<ChunkInit> unmarshal(const SharedBytes& raw);

  // INIT and INIT-ACK share this record.
  static constexpr bool is_type(ChunkType t) { return t == ChunkType::Init || t == ChunkType::InitAck; }
  ChunkType type() const override { return is_ack ? ChunkType::InitAck : ChunkType::Init; }
  // 16 fixed bytes, the parameters, and the padding of all but the last.
  size_t value_length() const override;
  SctpResult<size_t> marshal_to(std::vector<uint8_t>& out) const override;
  // Non-zero initiate tag and stream counts, a_rwnd of at least 1500.
  SctpResult<void> check() const override;
  std::string to_string() const override;
  std::string debug_string() const override;
};

}  // namespace telvo::sctp
