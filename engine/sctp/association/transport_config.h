#pragma once
// The shared settings every association takes its limits from.
#include <cstdint>
#include <memory>
#include <optional>

namespace telvo::sctp {

// Immutable once built and shared by every association made from it.
struct TransportConfig {
  std::optional<uint64_t> init_retransmit_limit;  // T1-init, T1-cookie, RE-CONFIG; none = unlimited
  std::optional<uint64_t> data_retransmit_limit;  // T3-rtx; none = unlimited
  uint64_t rto_initial_ms = 500;
  uint64_t rto_min_ms = 400;
  uint64_t rto_max_ms = 60000;
  uint32_t receive_buffer_size = 1048576;
  uint32_t max_outbound_message_size = 65536;
  uint32_t max_inbound_message_size = 0;
  uint16_t outbound_streams = 65535;
  uint16_t inbound_streams = 65535;
  uint16_t local_port = 5000;
  uint16_t remote_port = 5000;

  // The engine's settings for a largest inbound message of
  // `max_inbound_message_size` bytes (0 meaning no limit). The RTO bounds
  // (500 / 400 / 60000 ms) are tighter than RFC 4960's defaults, which suit
  // a DTLS path better.
  static std::shared_ptr<const TransportConfig> make(uint32_t max_inbound_message_size);
};

using TransportConfigPtr = std::shared_ptr<const TransportConfig>;

}  // namespace telvo::sctp
