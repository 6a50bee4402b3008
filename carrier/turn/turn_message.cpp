/*
 * Encodes and decodes STUN messages and frames ChannelData. A message is built in one growing
 * buffer: the constructor writes a header with length 0, attributes are appended, and the length
 * is patched before the integrity tag and again at the end. On the receiving side, parse checks
 * all attribute bounds once, and every later lookup walks the same bytes again through
 * attribute(). Views hold no copy, so the datagram must outlive them.
 */
#include "carrier/turn/turn_message.h"

#include <algorithm>

#include "carrier/turn/turn_auth.h"
#include "engine/common/byte_reader.h"
#include "engine/common/byte_writer.h"

namespace telvo::carrier {

namespace {

// Masks the port: 0x1234 goes on the wire as 0x1234 ^ 0x2112 = 0x3326, and the same XOR restores
// it.
constexpr uint16_t kCookieHigh = kMagicCookie >> 16;
constexpr uint8_t kFamilyV4 = 1;
constexpr uint8_t kFamilyV6 = 2;

// Cookie followed by the transaction id: the XOR key of an address (§15.2).
std::array<uint8_t, 16> address_key(std::span<const uint8_t> transaction_id) {
  std::array<uint8_t, 16> key{0x21, 0x12, 0xA4, 0x42};
  // Reads 12 bytes without a check, so the caller must pass a full transaction id.
  std::copy_n(transaction_id.begin(), 12, key.begin() + 4);
  return key;
}

// Rounds up to a multiple of 4: 5 gives 8, 8 stays 8.
size_t padded(size_t n) { return (n + 3) & ~size_t{3}; }

}  // namespace

void xor_into(std::span<uint8_t> value, std::span<const uint8_t> key_stream) {
  const size_t n = std::min(value.size(), key_stream.size());
  for (size_t i = 0; i < n; ++i) value[i] ^= key_stream[i];
}

TurnMessage::TurnMessage(uint16_t type, const TransactionId& id) : id_(id) {
  bytes_.reserve(160);
  ByteWriter w(bytes_);
  w.u16(type);
  // Placeholder for the body length, which set_length fills in later.
  w.u16(0);
  w.u32(kMagicCookie);
  w.bytes(id);
}

void TurnMessage::add_attribute(uint16_t type, std::span<const uint8_t> value) {
  ByteWriter w(bytes_);
  w.u16(type);
  // The length excludes the padding: a 5-byte value announces 5 and is followed by 3 zero bytes.
  w.u16(static_cast<uint16_t>(value.size()));
  w.bytes(value);
  w.pad_to(4);
}

void TurnMessage::add_xor_address(uint16_t type, const SocketAddr& address) {
  std::vector<uint8_t> value;
  ByteWriter w(value);
  w.u8(0);
  w.u8(address.is_v4() ? kFamilyV4 : kFamilyV6);
  w.u16(address.port() ^ kCookieHigh);
  w.bytes({address.ip().octets(), address.ip().octet_count()});
  // Skips the 4 bytes already in final form. IPv4 uses just the cookie part of the key, IPv6 all
  // 16 bytes.
  xor_into(std::span(value).subspan(4), address_key(id_));
  add_attribute(type, value);
}

void TurnMessage::add_integrity(std::span<const uint8_t> key) {
  // The HMAC covers the header, so the length must be final before hashing. With 12 bytes of
  // attributes it becomes 12 + 4 + 20 = 36.
  set_length(bytes_.size() - kStunHeaderSize + 4 + kIntegritySize);
  const auto tag = hmac_sha1(key, bytes_);
  add_attribute(stun_attr::kMessageIntegrity, tag);
}

std::vector<uint8_t> TurnMessage::finish() && {
  set_length(bytes_.size() - kStunHeaderSize);
  return std::move(bytes_);
}

void TurnMessage::set_length(size_t body_length) {
  ByteWriter(bytes_).patch_u16(2, static_cast<uint16_t>(body_length));
}

std::optional<StunView> StunView::parse(std::span<const uint8_t> datagram) {
  ByteReader r(datagram);
  const auto type = r.u16();
  const auto length = r.u16();
  const auto cookie = r.u32();
  // The order matters: datagram[0] is read only once the earlier fields are known to exist, so an
  // empty datagram is never indexed.
  if (!type || !length || !cookie || datagram[0] > 0x3F || *cookie != kMagicCookie || *length % 4 != 0) {
    return std::nullopt;
  }
  if (datagram.size() < kStunHeaderSize + *length) return std::nullopt;
  const auto message = datagram.first(kStunHeaderSize + *length);
  ByteReader walk(message.subspan(kStunHeaderSize));
  // Four remaining bytes guarantee that both u16 reads succeed, which makes the dereference below
  // valid.
  while (walk.remaining() >= 4) {
    walk.u16();
    const auto value_length = *walk.u16();
    if (!walk.skip(value_length)) return std::nullopt;
    walk.skip(std::min(padded(value_length) - value_length, walk.remaining()));
  }
  return StunView(message, *type);
}

std::optional<StunAttribute> StunView::attribute(uint16_t type) const {
  ByteReader walk(bytes_.subspan(kStunHeaderSize));
  while (walk.remaining() >= 4) {
    const size_t offset = kStunHeaderSize + walk.offset();
    const auto attr_type = *walk.u16();
    const auto value_length = *walk.u16();
    const auto value = walk.bytes(value_length);  // checked by parse
    if (!value) return std::nullopt;
    // Tested before the integrity stop, so that a lookup of MESSAGE-INTEGRITY itself can succeed.
    if (attr_type == type) return StunAttribute{attr_type, offset, *value};
    // What follows MESSAGE-INTEGRITY is not covered by it and is ignored
    // (RFC 5389 section 15.4): an attacker on the path could add it.
    if (attr_type == stun_attr::kMessageIntegrity) return std::nullopt;
    walk.skip(std::min(padded(value_length) - value_length, walk.remaining()));
  }
  return std::nullopt;
}

std::optional<SocketAddr> StunView::address(uint16_t type, bool xored) const {
  const auto attr = attribute(type);
  if (!attr) return std::nullopt;
  const auto value = attr->value;
  // 8 is 4 bytes of prefix plus an IPv4 address, 20 the same plus IPv6. The size test comes first
  // and protects value[1].
  const bool v4 = value.size() == 8 && value[1] == kFamilyV4;
  const bool v6 = value.size() == 20 && value[1] == kFamilyV6;
  if (!v4 && !v6) return std::nullopt;
  uint16_t port = load_be16(value.subspan<2, 2>());
  std::array<uint8_t, 16> octets{};
  std::copy(value.begin() + 4, value.end(), octets.begin());
  if (xored) {
    port ^= kCookieHigh;
    // For IPv4 this also alters the 12 unused octets, which are not read afterwards.
    xor_into(octets, address_key(transaction_id()));
  }
  const IpAddr ip = v4 ? IpAddr::v4({octets[0], octets[1], octets[2], octets[3]}) : IpAddr::v6(octets);
  return SocketAddr(ip, port);
}

std::optional<SocketAddr> StunView::xor_address(uint16_t type) const { return address(type, true); }
std::optional<SocketAddr> StunView::plain_address(uint16_t type) const { return address(type, false); }

uint16_t StunView::error_code() const {
  const auto attr = attribute(stun_attr::kErrorCode);
  if (!attr || attr->value.size() < 4) return 0;
  // Class 4 and number 38 give 4 * 100 + 38 = 438.
  return static_cast<uint16_t>((attr->value[2] & 0x07) * 100 + attr->value[3]);
}

bool StunView::integrity_matches(std::span<const uint8_t> key) const {
  const auto attr = attribute(stun_attr::kMessageIntegrity);
  if (!attr || attr->value.size() != kIntegritySize) return false;
  std::vector<uint8_t> covered(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(attr->offset));
  // Restores the length the sender hashed, leaving out anything after the tag. A tag at offset 56
  // gives 56 - 20 + 24 = 60. The copy is needed because the view is read-only.
  ByteWriter(covered).patch_u16(2, static_cast<uint16_t>(attr->offset - kStunHeaderSize + 4 + kIntegritySize));
  const auto expected = hmac_sha1(key, covered);
  return equal_in_constant_time(expected, attr->value);
}

bool is_channel_data(std::span<const uint8_t> datagram) {
  return datagram.size() >= kChannelDataHeaderSize && (datagram[0] & 0xF0) == 0x40;
}

void write_channel_data(uint16_t channel, std::span<const uint8_t> data, std::vector<uint8_t>& out) {
  // Padding counts from the start of the buffer, so old content must go first.
  out.clear();
  out.reserve(kChannelDataHeaderSize + padded(data.size()));
  ByteWriter w(out);
  w.u16(channel);
  w.u16(static_cast<uint16_t>(data.size()));
  w.bytes(data);
  w.pad_to(4);
}

std::optional<ChannelDataView> read_channel_data(std::span<const uint8_t> datagram) {
  if (!is_channel_data(datagram)) return std::nullopt;
  ByteReader r(datagram);
  const auto channel = *r.u16();
  const auto length = *r.u16();
  // Bytes beyond the announced length are ignored, which lets padding through.
  const auto data = r.bytes(length);
  if (!data) return std::nullopt;
  return ChannelDataView{channel, *data};
}

}  // namespace telvo::carrier
