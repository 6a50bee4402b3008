#pragma once
// The Data Channel Establishment Protocol (RFC 8832): the DATA_CHANNEL_OPEN
// message that announces an in-band channel and the one-byte
// DATA_CHANNEL_ACK that answers it. Both travel on the channel's own stream
// with payload protocol identifier 50.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/session/channels/channel.h"

namespace telvo::rtc {

// Why a received DATA_CHANNEL_OPEN was refused.
enum class DcepError : uint8_t {
  DcepOpenTooSmall,          // "DCEP open message too small"
  DcepIncorrectMessageType,  // "DCEP incorrect message type"
  DcepBadUtf8,               // "DCEP bad UTF-8 string"
};

// The fixed English text of each error.
std::string_view to_string(DcepError error);

// Message types of RFC 8832 section 8.2.1.
inline constexpr uint8_t kDcepAckType = 2;
inline constexpr uint8_t kDcepOpenType = 3;

// The OPEN is built in a buffer of one Ethernet payload, so label and
// protocol together may take at most this many bytes; `Rtc::add_channel`
// refuses longer ones.
inline constexpr size_t kDcepMaxLabelAndProtocol = 1500 - 12;

// One DATA_CHANNEL_OPEN (RFC 8832 section 5.1).
struct DcepOpen {
  // Channel type low 7 bits (RFC 8832 section 5.1); bit 7 is `unordered`.
  enum class Kind : uint8_t { Reliable = 0, Rexmit = 1, Timed = 2 };

  bool unordered = false;
  Kind kind = Kind::Reliable;
  uint16_t priority = 0;
  uint32_t reliability_parameter = 0;
  std::string label;
  std::string protocol;

  // Reads a received message. Channel-type values other than 1 and 2 (with
  // or without the unordered bit) count as reliable, as the standard's
  // unknown types are not ours to refuse.
  static std::expected<DcepOpen, DcepError> parse(std::span<const uint8_t> bytes);
  // The OPEN announcing `config`, priority 0.
  static DcepOpen from_config(const ChannelConfig& config);
  // The configuration of a channel the peer opened: never pre-negotiated;
  // the reliability parameter is cut to its low 16 bits.
  ChannelConfig to_config() const;
  // The wire form; label and protocol are written as they stand, so the
  // caller keeps them within `kDcepMaxLabelAndProtocol`.
  std::vector<uint8_t> write() const;

  friend bool operator==(const DcepOpen&, const DcepOpen&) = default;
};

// Whether a received DCEP message completes our open: its first byte is the
// ACK type (trailing bytes are tolerated, as the standard leaves room).
bool is_dcep_ack(std::span<const uint8_t> bytes);

}  // namespace telvo::rtc
