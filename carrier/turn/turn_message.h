#pragma once
// The carrier's own STUN/TURN wire format (RFC 5389, RFC 5766): building
// requests, reading answers and indications, and ChannelData framing. Only
// the subset that the carrier's TURN client speaks is here.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/common/socket_addr.h"

namespace telvo::carrier {

inline constexpr uint32_t kMagicCookie = 0x2112A442;
inline constexpr size_t kStunHeaderSize = 20;
inline constexpr size_t kIntegritySize = 20;

using TransactionId = std::array<uint8_t, 12>;

// STUN methods the client uses (RFC 5389 §18.1, RFC 5766 §13).
namespace stun_method {
inline constexpr uint16_t kBinding = 0x001;
inline constexpr uint16_t kAllocate = 0x003;
inline constexpr uint16_t kRefresh = 0x004;
inline constexpr uint16_t kData = 0x007;
inline constexpr uint16_t kChannelBind = 0x009;
}  // namespace stun_method

// Attribute types (RFC 5389 §18.2, RFC 5766 §14).
namespace stun_attr {
inline constexpr uint16_t kMappedAddress = 0x0001;
inline constexpr uint16_t kUsername = 0x0006;
inline constexpr uint16_t kMessageIntegrity = 0x0008;
inline constexpr uint16_t kErrorCode = 0x0009;
inline constexpr uint16_t kChannelNumber = 0x000C;
inline constexpr uint16_t kLifetime = 0x000D;
inline constexpr uint16_t kXorPeerAddress = 0x0012;
inline constexpr uint16_t kData = 0x0013;
inline constexpr uint16_t kRealm = 0x0014;
inline constexpr uint16_t kNonce = 0x0015;
inline constexpr uint16_t kXorRelayedAddress = 0x0016;
inline constexpr uint16_t kRequestedTransport = 0x0019;
inline constexpr uint16_t kXorMappedAddress = 0x0020;
}  // namespace stun_attr

// The class of a STUN message: the two class bits of its type.
enum class StunClass : uint8_t { Request = 0, Indication = 1, Success = 2, Error = 3 };

// The 16-bit message type: the method's 12 bits with the class's two bits
// interleaved at bits 4 and 8 (RFC 5389 §6).
constexpr uint16_t stun_type(uint16_t method, StunClass cls) {
  const auto c = static_cast<uint16_t>(cls);
  return static_cast<uint16_t>((method & 0x000F) | ((method & 0x0070) << 1) | ((method & 0x0F80) << 2) |
                               ((c & 1) << 4) | ((c & 2) << 7));
}
// The method and the class of a message type: the inverse of stun_type.
constexpr uint16_t stun_method_of(uint16_t type) {
  return static_cast<uint16_t>((type & 0x000F) | ((type & 0x00E0) >> 1) | ((type & 0x3E00) >> 2));
}
constexpr StunClass stun_class_of(uint16_t type) {
  return static_cast<StunClass>(((type >> 4) & 1) | ((type >> 7) & 2));
}

// XORs `key_stream` into `value` byte by byte (the shorter one sets the length).
void xor_into(std::span<uint8_t> value, std::span<const uint8_t> key_stream);

// A message under construction: header first, attributes appended in order.
class TurnMessage {
 public:
  TurnMessage(uint16_t type, const TransactionId& id);

  // Appends one attribute with its value and zero padding to 4 bytes.
  void add_attribute(uint16_t type, std::span<const uint8_t> value);
  // Appends an XOR address attribute (XOR-PEER-ADDRESS and friends).
  void add_xor_address(uint16_t type, const SocketAddr& address);
  // Appends MESSAGE-INTEGRITY over everything so far, with the header length
  // already counting the integrity attribute (RFC 5389 §15.4).
  void add_integrity(std::span<const uint8_t> key);
  // Writes the final header length and gives the encoded message.
  std::vector<uint8_t> finish() &&;

  // The id the message was started with.
  const TransactionId& transaction_id() const { return id_; }

 private:
  void set_length(size_t body_length);
  std::vector<uint8_t> bytes_;
  TransactionId id_;
};

// One attribute found by a lookup: where it starts in the message and its value.
struct StunAttribute {
  uint16_t type = 0;
  size_t offset = 0;
  std::span<const uint8_t> value;
};

// A received datagram that passed the STUN header and attribute-walk checks.
// It views the caller's bytes; lookups give the first attribute of a type
// that comes before MESSAGE-INTEGRITY (or MESSAGE-INTEGRITY itself).
class StunView {
 public:
  // Valid when: at least 20 bytes, first byte at most 0x3F, the magic cookie,
  // a header length that is a multiple of 4 and fits, and no attribute value
  // running past that length.
  static std::optional<StunView> parse(std::span<const uint8_t> datagram);

  // The header fields: type (and its method and class) and transaction id.
  uint16_t type() const { return type_; }
  uint16_t method() const { return stun_method_of(type_); }
  StunClass message_class() const { return stun_class_of(type_); }
  std::span<const uint8_t> transaction_id() const { return bytes_.subspan(8, 12); }
  // The whole message: header and attributes, without any bytes after them.
  std::span<const uint8_t> bytes() const { return bytes_; }

  // The first attribute of `type`, when there is one.
  std::optional<StunAttribute> attribute(uint16_t type) const;
  // An XOR address attribute's address, absent unless the first attribute of
  // the type is 8 bytes with family 1 or 20 bytes with family 2.
  std::optional<SocketAddr> xor_address(uint16_t type) const;
  // MAPPED-ADDRESS read the same way without the XOR.
  std::optional<SocketAddr> plain_address(uint16_t type) const;
  // Class digit × 100 + number from ERROR-CODE; 0 when missing or short.
  uint16_t error_code() const;
  // True when MESSAGE-INTEGRITY is present, 20 bytes long and equal to the
  // HMAC-SHA1 under `key` of the message up to it.
  bool integrity_matches(std::span<const uint8_t> key) const;

 private:
  explicit StunView(std::span<const uint8_t> bytes, uint16_t type) : bytes_(bytes), type_(type) {}
  std::optional<SocketAddr> address(uint16_t type, bool xored) const;
  std::span<const uint8_t> bytes_;
  uint16_t type_;
};

// ChannelData framing over UDP (RFC 5766 §11.4-11.5).
inline constexpr uint16_t kFirstChannel = 0x4000;
inline constexpr uint16_t kLastChannel = 0x4FFF;
inline constexpr size_t kChannelDataHeaderSize = 4;

// True when the datagram has a ChannelData header: at least 4 bytes and a
// first byte 0x40 to 0x4F.
bool is_channel_data(std::span<const uint8_t> datagram);

// Replaces `out` with a ChannelData message: channel, length, data and zero
// padding to a multiple of 4.
void write_channel_data(uint16_t channel, std::span<const uint8_t> data, std::vector<uint8_t>& out);

// A received ChannelData message: its channel and a view of its data.
struct ChannelDataView {
  uint16_t channel = 0;
  std::span<const uint8_t> data;  // the announced length only; padding is not part of it
};
// Reads a ChannelData message; absent when it is not one or holds fewer
// bytes than its header announces.
std::optional<ChannelDataView> read_channel_data(std::span<const uint8_t> datagram);

}  // namespace telvo::carrier
