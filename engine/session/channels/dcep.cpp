/*
 * Converts DATA_CHANNEL_OPEN messages between their wire bytes and the channel configuration the
 * rest of the session works with. An incoming message goes through `parse` and then `to_config`;
 * an outgoing one goes through `from_config` and then `write`. `DcepOpen` is the common middle
 * form and owns copies of its texts, so it may outlive the buffer it was read from. The functions
 * keep no state between calls.
 */
#include "engine/session/channels/dcep.h"

#include <string_view>

#include "engine/common/byte_reader.h"
#include "engine/common/byte_writer.h"
#include "engine/common/utf8.h"

namespace telvo::rtc {

std::string_view to_string(DcepError error) {
  switch (error) {
    case DcepError::DcepOpenTooSmall: return "DCEP open message too small";
    case DcepError::DcepIncorrectMessageType: return "DCEP incorrect message type";
    case DcepError::DcepBadUtf8: return "DCEP bad UTF-8 string";
  }
  return "DCEP bad UTF-8 string";
}

namespace {

// The view borrows the bytes, so it must be copied before their buffer goes away.
std::string_view as_text(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::expected<DcepOpen, DcepError> DcepOpen::parse(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  // The fixed header is 1 + 1 + 2 + 4 + 2 + 2 = 12 bytes, so this check is what lets the reads up
  // to the two lengths be dereferenced untested. It runs before the type check, so a short message
  // of another type also reports "too small".
  if (r.remaining() < 12) return std::unexpected(DcepError::DcepOpenTooSmall);
  if (*r.u8() != kDcepOpenType) return std::unexpected(DcepError::DcepIncorrectMessageType);
  const uint8_t channel_type = *r.u8();
  DcepOpen open;
  open.priority = *r.u16();
  open.reliability_parameter = *r.u32();
  const uint16_t label_length = *r.u16();
  const uint16_t protocol_length = *r.u16();
  const auto label = r.bytes(label_length);
  // The protocol is read only if the label fitted, so one test covers both. Lengths 5 and 4 need
  // 12 + 5 + 4 = 21 bytes; a 20-byte message is refused, while bytes after the 21st are ignored.
  const auto protocol = label ? r.bytes(protocol_length) : std::nullopt;
  if (!protocol) return std::unexpected(DcepError::DcepOpenTooSmall);
  if (!utf8_valid(as_text(*label)) || !utf8_valid(as_text(*protocol))) return std::unexpected(DcepError::DcepBadUtf8);
  open.label = as_text(*label);
  open.protocol = as_text(*protocol);
  // A channel type of 0x81 splits into the unordered bit and 1, giving an unordered `Rexmit`
  // channel.
  open.unordered = (channel_type & 0x80) != 0;
  switch (channel_type & 0x7f) {
    case 1: open.kind = Kind::Rexmit; break;
    case 2: open.kind = Kind::Timed; break;
    default: open.kind = Kind::Reliable; break;
  }
  return open;
}

DcepOpen DcepOpen::from_config(const ChannelConfig& config) {
  DcepOpen open;
  open.unordered = !config.ordered;
  switch (config.reliability.kind) {
    case Reliability::Kind::Reliable: open.kind = Kind::Reliable; break;
    case Reliability::Kind::MaxRetransmits: open.kind = Kind::Rexmit; break;
    case Reliability::Kind::MaxPacketLifetime: open.kind = Kind::Timed; break;
  }
  // Reliable channels send 0 here, whatever value the configuration holds.
  open.reliability_parameter = open.kind == Kind::Reliable ? 0 : config.reliability.value;
  open.label = config.label;
  open.protocol = config.protocol;
  return open;
}

ChannelConfig DcepOpen::to_config() const {
  ChannelConfig config;
  config.label = label;
  config.protocol = protocol;
  config.ordered = !unordered;
  // Our channel settings hold 16-bit limits, as the carrier's lanes do.
  const uint32_t value = reliability_parameter & 0xffff;
  // A received parameter of 70000 becomes 4464 here, and a reliable channel drops it. The priority
  // has no place in the result.
  switch (kind) {
    case Kind::Reliable: config.reliability = {Reliability::Kind::Reliable, 0}; break;
    case Kind::Rexmit: config.reliability = {Reliability::Kind::MaxRetransmits, value}; break;
    case Kind::Timed: config.reliability = {Reliability::Kind::MaxPacketLifetime, value}; break;
  }
  return config;
}

std::vector<uint8_t> DcepOpen::write() const {
  std::vector<uint8_t> out;
  out.reserve(12 + label.size() + protocol.size());
  ByteWriter w(out);
  w.u8(kDcepOpenType);
  // The `Kind` enumerators equal the wire values, so an unordered `Timed` channel is written as
  // 0x82; renumbering them would change the message.
  w.u8(static_cast<uint8_t>((unordered ? 0x80 : 0) | static_cast<uint8_t>(kind)));
  w.u16(priority);
  w.u32(reliability_parameter);
  w.u16(static_cast<uint16_t>(label.size()));
  w.u16(static_cast<uint16_t>(protocol.size()));
  w.text(label);
  w.text(protocol);
  return out;
}

// The empty test must come first, as it guards the read of the first byte.
bool is_dcep_ack(std::span<const uint8_t> bytes) { return !bytes.empty() && bytes[0] == kDcepAckType; }

}  // namespace telvo::rtc
