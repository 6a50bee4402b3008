/*
 * Converts single STUN attribute values between wire bytes and text views or socket addresses; the
 * caller handles attribute headers and padding. Reading and writing an address build the same
 * mask, and since XOR undoes itself, the same transaction id restores what was hidden. Bad input
 * to the readers comes back as a failure text, while the address writer relies on its caller for
 * the buffer size.
 */
#include "engine/session/ice/stun_attribute.h"

#include <cstdio>

#include "engine/common/byte_reader.h"
#include "engine/common/text.h"
#include "engine/common/utf8.h"

namespace telvo::rtc {

namespace {

// The 16 bytes an address is XORed with: the cookie, then the transaction id.
std::array<uint8_t, 16> xor_mask(std::span<const uint8_t, 12> transaction_id) {
  std::array<uint8_t, 16> mask{0x21, 0x12, 0xA4, 0x42};
  // The id fills mask bytes 4 to 15, so an IPv4 address meets only the cookie.
  std::copy(transaction_id.begin(), transaction_id.end(), mask.begin() + 4);
  return mask;
}

}  // namespace

std::string stun_attr_name(uint16_t type) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%04x", type);
  return buf;
}

std::expected<std::string_view, std::string> stun_attr_string(uint16_t type, size_t limit,
                                                              std::span<const uint8_t> value) {
  if (value.size() > limit) {
    return std::unexpected(format("{} too long str len: {} (max {})", stun_attr_name(type), value.size(), limit));
  }
  // The view borrows the received bytes and must not outlive them.
  std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
  if (!utf8_valid(text)) return std::unexpected(stun_attr_name(type) + " malformed utf-8");
  return text;
}

std::expected<SocketAddr, std::string> read_xor_address(std::span<const uint8_t> value,
                                                        std::span<const uint8_t, 12> transaction_id) {
  if (value.size() < 4) return std::unexpected(format("XOR buffer is too short: {} < 4", value.size()));
  uint8_t family = value[1];
  size_t address_length = value.size() - 4;
  // A longer value is accepted and its tail ignored: family 1 with 10 address bytes uses the first
  // 4.
  if (!((family == 1 && address_length >= 4) || (family == 2 && address_length >= 16))) {
    return std::unexpected(format("Unknown IP version ({}) or insufficient buffer length for it ({})",
                                  unsigned{family}, address_length));
  }
  // The port is XORed with the cookie's upper half, 0x2112: port 3478 (0x0D96) travels as 0x2C84.
  auto port = static_cast<uint16_t>(load_be16(value.subspan<2, 2>()) ^ (kStunMagicCookie >> 16));
  auto mask = xor_mask(transaction_id);
  if (family == 1) {
    std::array<uint8_t, 4> octets;
    for (size_t i = 0; i < 4; ++i) octets[i] = value[4 + i] ^ mask[i];
    return SocketAddr(IpAddr::v4(octets), port);
  }
  std::array<uint8_t, 16> octets;
  for (size_t i = 0; i < 16; ++i) octets[i] = value[4 + i] ^ mask[i];
  return SocketAddr(IpAddr::v6(octets), port);
}

size_t xor_address_length(const SocketAddr& address) { return address.is_v4() ? 8 : 20; }

void write_xor_address(const SocketAddr& address, std::span<const uint8_t, 12> transaction_id,
                       std::span<uint8_t> out) {
  auto port = static_cast<uint16_t>(address.port() ^ (kStunMagicCookie >> 16));
  out[0] = 0;
  out[1] = address.is_v4() ? 1 : 2;
  out[2] = static_cast<uint8_t>(port >> 8);
  out[3] = static_cast<uint8_t>(port);
  auto mask = xor_mask(transaction_id);
  for (size_t i = 0; i < address.ip().octet_count(); ++i) out[4 + i] = address.ip().octets()[i] ^ mask[i];
}

}  // namespace telvo::rtc
