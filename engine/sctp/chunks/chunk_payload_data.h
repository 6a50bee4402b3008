#pragma once
// DATA (RFC 4960 section 3.3.1): one fragment of a user message, and the
// association's unit of user data in memory. Beside the wire fields the record
// carries the sending side's bookkeeping, which never travels. `user_data` is
// a slice of a shared buffer (the received datagram, or the written message),
// so copies of the record never copy payload.
#include <optional>
#include <utility>

#include "engine/common/time.h"
#include "engine/sctp/packet/chunk.h"
#include "engine/sctp/payload_protocol_identifier.h"
#include "engine/sctp/reliability_type.h"

namespace telvo::sctp {

struct ChunkPayloadData final : Chunk {
  // Flag bits of the chunk header.
  static constexpr uint8_t kEndingFragment = 0x01;
  static constexpr uint8_t kBeginningFragment = 0x02;
  static constexpr uint8_t kUnordered = 0x04;
  static constexpr uint8_t kImmediateSack = 0x08;
  // Chunk header plus TSN, stream id, SSN and PPID.
  static constexpr size_t kHeaderSize = 16;

  bool unordered = false;
  bool beginning_fragment = false;
  bool ending_fragment = false;
  bool immediate_sack = false;
  uint32_t tsn = 0;
  uint16_t stream_identifier = 0;
  uint16_t stream_sequence_number = 0;
  PayloadProtocolIdentifier payload_type = PayloadProtocolIdentifier::Unknown;
  SharedBytes user_data;

  // Sending-side bookkeeping; a decoded chunk has these at their defaults.
  // The small fields go together: the queues hold a record per fragment.
  bool acked = false;
  uint8_t miss_indicator = 0;   // SACKs that reported the chunk missing
  bool abandoned = false;       // given up by partial reliability
  bool retransmit = false;      // marked for retransmission
  uint32_t nsent = 0;           // transmissions so far
  uint64_t message_id = 0;      // the sender's number of the user message
  uint64_t send_order = 0;      // the association's count of DATA sends at the chunk's last send
  uint64_t acked_send = 0;      // the send_order of the copy an acknowledgement surely answers
  OptInstant since;             // first transmission
  OptInstant deadline;          // when a Timed chunk expires
  std::optional<std::pair<ReliabilityType, uint32_t>> reliability;  // none: the stream's setting

  // Decodes a DATA chunk; `user_data` becomes a slice of `raw`'s buffer.
  static SctpResult<ChunkPayloadData> unmarshal(const SharedBytes& raw);

  static constexpr ChunkType kType = ChunkType::PayloadData;
  ChunkType type() const override { return kType; }
  uint8_t flags() const override;
  size_t value_length() const override { return 12 + user_data.size(); }
  SctpResult<size_t> marshal_to(std::vector<uint8_t>& out) const override;
  std::string to_string() const override;
  std::string debug_string() const override;
};

}  // namespace telvo::sctp
