#pragma once
// One open stream of an association: its reassembly queue, its write
// settings and counters, and its buffered amount.
#include <cstdint>

#include "engine/sctp/association/association_types.h"
#include "engine/sctp/queues/reassembly_queue.h"
#include "engine/sctp/reliability_type.h"

namespace telvo::sctp {

// The entry of one stream id in the association's stream table.
struct AssociationStream {
  static constexpr uint8_t kReadable = 1;
  static constexpr uint8_t kWritable = 2;

  AssociationStream(uint16_t id, uint64_t generation_, uint64_t first_message_id_, uint32_t max_payload,
                    uint32_t max_inbound_message_size)
      : reassembly(id, max_inbound_message_size),
        generation(generation_),
        first_message_id(first_message_id_),
        max_payload_size(max_payload),
        stream_id(id) {}

  ReassemblyQueue reassembly;
  uint64_t generation;
  uint64_t messages_sent = 0;
  uint64_t bytes_sent = 0;
  uint64_t messages_received = 0;
  uint64_t bytes_received = 0;
  // Messages with a smaller id were written to an earlier entry of this id.
  uint64_t first_message_id;
  uint64_t buffered_amount = 0;
  uint64_t buffered_amount_low = 0;
  uint32_t max_payload_size;
  uint32_t reliability_value = 0;
  uint16_t stream_id;
  uint16_t sequence_number = 0;
  bool unordered = false;
  ReliabilityType reliability_type = ReliabilityType::Reliable;
  uint8_t state = kReadable | kWritable;

  // The counters that `StreamRemoved` carries when the entry goes.
  StreamStatistics statistics() const {
    return {generation, messages_sent, bytes_sent, messages_received, bytes_received, stream_id};
  }
};

}  // namespace telvo::sctp
