#pragma once
// Value codecs of single STUN attributes (RFC 5389 section 15) shared by the
// message parser and writer.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "engine/common/socket_addr.h"

namespace telvo::rtc {

inline constexpr uint32_t kStunMagicCookie = 0x2112A442;

// Attribute types the codec knows.
enum class StunAttr : uint16_t {
  Username = 0x0006,
  MessageIntegrity = 0x0008,
  ErrorCode = 0x0009,
  ChannelNumber = 0x000C,
  Lifetime = 0x000D,
  XorPeerAddress = 0x0012,
  Data = 0x0013,
  Realm = 0x0014,
  Nonce = 0x0015,
  XorRelayedAddress = 0x0016,
  XorMappedAddress = 0x0020,
  Attr0022 = 0x0022,
  Priority = 0x0024,
  UseCandidate = 0x0025,
  Fingerprint = 0x8028,
  IceControlled = 0x8029,
  IceControlling = 0x802A,
  NetworkCost = 0xC057,
};

// Protocol limits on text attributes: USERNAME under 513 bytes (RFC 5389
// section 15.3); REALM, NONCE and reason phrases under 128 characters, which
// is up to 763 bytes (sections 15.6-15.8).
inline constexpr size_t kUsernameMaxBytes = 512;
inline constexpr size_t kLongTextMaxBytes = 762;

// "0x" and the type as four lowercase hexadecimal digits, as failure texts
// name an attribute.
std::string stun_attr_name(uint16_t type);

// A received text attribute as a view into `value`: at most `limit` bytes and
// well-formed UTF-8, else the failure text naming the attribute.
std::expected<std::string_view, std::string> stun_attr_string(uint16_t type, size_t limit,
                                                              std::span<const uint8_t> value);

// An XOR-*-ADDRESS value (RFC 5389 section 15.2) decoded with the message's
// transaction id (needed for IPv6).
std::expected<SocketAddr, std::string> read_xor_address(std::span<const uint8_t> value,
                                                        std::span<const uint8_t, 12> transaction_id);

// The value bytes of an XOR-*-ADDRESS: 8 for IPv4, 20 for IPv6.
size_t xor_address_length(const SocketAddr& address);

// Writes the value of an XOR-*-ADDRESS into `out`, which holds exactly
// `xor_address_length(address)` bytes.
void write_xor_address(const SocketAddr& address, std::span<const uint8_t, 12> transaction_id,
                       std::span<uint8_t> out);

}  // namespace telvo::rtc
