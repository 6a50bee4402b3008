/*
 * Parses STUN datagrams into StunMessage and writes messages out with integrity and fingerprint.
 * Parsing checks the header, walks the attributes and then requires what a Binding request or
 * success reply must carry. The parsed texts and spans point into the datagram, so parse_shared
 * keeps that buffer with the message and to_owned copies the bytes into a new one. Parsing does
 * not verify the HMAC; it stores what check_integrity needs, and the caller must run that with the
 * key. Writing sizes everything first, then writes, signs and adds the CRC, in that order.
 */
#include "engine/session/ice/stun_message.h"

#include <zlib.h>

#include <string>
#include <vector>

#include "engine/common/byte_reader.h"
#include "engine/common/fatal.h"
#include "engine/common/text.h"
#include "engine/session/ice/stun_attribute.h"

namespace telvo::rtc {

namespace {

// Limits the parser accepts on received texts.
constexpr size_t kParseUsernameLimit = 513;
// One byte above the writer's own limit, as with usernames, so reading is the looser side.
constexpr size_t kParseLongTextLimit = 763;
// XORed into the CRC-32, so the fingerprint differs from a plain CRC of the same bytes.
constexpr uint32_t kFingerprintXor = 0x5354554E;
// Lengths of the whole attribute with its 4-byte header: 4 + 20 here, 4 + 4 for the fingerprint.
constexpr size_t kIntegrityAttrLength = 24;
constexpr size_t kFingerprintAttrLength = 8;

std::unexpected<StunError> fail(std::string text) { return std::unexpected(StunError::parse(std::move(text))); }
std::unexpected<StunError> io_fail(std::string text) { return std::unexpected(StunError::io(std::move(text))); }

// RFC 5389 section 6: the class bits sit at positions 4 and 8, the method
// bits around them.
StunClass class_of(uint16_t type) {
  // Type 0x0101 has bit 8 set and bit 4 clear, which gives class 2; 0x0111 has both and gives 3.
  return static_cast<StunClass>(((type >> 7) & 0x2) | ((type >> 4) & 0x1));
}

StunMethod method_of(uint16_t type) {
  // Three runs of method bits are shifted together to close the gaps the class bits leave: 0x0101
  // gives method 1.
  uint16_t m = static_cast<uint16_t>((type & 0x000F) | ((type >> 1) & 0x0070) | ((type >> 2) & 0x0F80));
  switch (m) {
    case 0x001: case 0x003: case 0x004: case 0x006: case 0x007: case 0x008: case 0x009:
      return static_cast<StunMethod>(m);
    // An unlisted method does not fail the parse; the message carries Unknown, which to_bytes does
    // not accept.
    default:
      return StunMethod::Unknown;
  }
}

// The inverse of class_of and method_of: method 1 with class 2 becomes 0x0001 | 0x0100 = 0x0101.
uint16_t message_type(StunClass cls, StunMethod method) {
  auto m = static_cast<uint16_t>(method);
  auto c = static_cast<uint16_t>(cls);
  return static_cast<uint16_t>((m & 0x000F) | ((m & 0x0070) << 1) | ((m & 0x0F80) << 2) | ((c & 1) << 4) |
                               ((c & 2) << 7));
}

std::span<const uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Rounds up to a multiple of 4: 5 becomes 8, while 0 and 8 stay as they are.
size_t padded(size_t length) { return (length + 3) & ~size_t{3}; }

// take_attribute runs these checks first, which is why it can dereference its fixed-size reads
// without testing them. A type without a rule here passes.
std::optional<std::string> fixed_length_failure(uint16_t type, size_t length) {
  auto is = [&](StunAttr a) { return type == static_cast<uint16_t>(a); };
  if (is(StunAttr::Lifetime) && length != 4) return "Lifetime that isn't 4 in length";
  if (is(StunAttr::Priority) && length != 4) return "Priority that isnt 4 in length";
  if (is(StunAttr::UseCandidate) && length != 0) return "UseCandidate that isnt 0 in length";
  if (is(StunAttr::Fingerprint) && length != 4) return "Fingerprint length must be 4";
  if (is(StunAttr::IceControlled) && length != 8) return "IceControlled that isnt 8 in length";
  if (is(StunAttr::IceControlling) && length != 8) return "IceControlling that isnt 8 in length";
  if (is(StunAttr::ChannelNumber) && length != 4) return format("Channel number that isn't 4 in length, was {}", length);
  return std::nullopt;
}

std::expected<StunErrorCode, std::string> read_error_code(std::span<const uint8_t> v) {
  if (v.size() < 4) return std::unexpected(std::string("Error code length must be at least 4"));
  // The bits above the three-bit class must be zero, so a third byte over 7 is refused as well.
  if (v[0] != 0 || v[1] != 0 || v[2] > 7) return std::unexpected(std::string("Expected 0 at top of error code"));
  unsigned error_class = v[2];
  if (error_class < 3 || error_class > 6) return std::unexpected(format("Error class is not in range: {}", error_class * 100));
  auto reason = stun_attr_string(static_cast<uint16_t>(StunAttr::ErrorCode), kParseLongTextLimit, v.subspan(4));
  if (!reason) return std::unexpected(reason.error());
  // Class 4 with number 87 gives 487. The modulo keeps the number below 100 whatever the byte
  // holds, so the code stays within its class.
  return StunErrorCode{static_cast<uint16_t>(error_class * 100 + v[3] % 100), *reason};
}

// Stores one attribute value into the message; the failure text on a bad one.
std::optional<std::string> take_attribute(StunMessage& m, uint16_t type, std::span<const uint8_t> v) {
  if (auto failure = fixed_length_failure(type, v.size())) return failure;
  auto text = [&](std::optional<std::string_view>& field, size_t limit) -> std::optional<std::string> {
    auto t = stun_attr_string(type, limit, v);
    if (!t) return t.error();
    field = *t;
    return std::nullopt;
  };
  auto address = [&](std::optional<SocketAddr>& field) -> std::optional<std::string> {
    auto a = read_xor_address(v, m.transaction_id);
    if (!a) return a.error();
    field = *a;
    return std::nullopt;
  };
  ByteReader r(v);
  switch (static_cast<StunAttr>(type)) {
    case StunAttr::Username: return text(m.username, kParseUsernameLimit);
    case StunAttr::Realm: return text(m.realm, kParseLongTextLimit);
    case StunAttr::Nonce: return text(m.nonce, kParseLongTextLimit);
    case StunAttr::Attr0022: return text(m.attr_0x0022, kParseLongTextLimit);
    case StunAttr::XorMappedAddress: return address(m.xor_mapped_address);
    case StunAttr::XorPeerAddress: return address(m.xor_peer_address);
    case StunAttr::XorRelayedAddress: return address(m.xor_relayed_address);
    case StunAttr::ErrorCode: {
      auto e = read_error_code(v);
      if (!e) return e.error();
      m.error = *e;
      return std::nullopt;
    }
    case StunAttr::ChannelNumber: {
      uint16_t number = *r.u16();
      if (number < 0x4000) return format("Channel number {} is not in valid range 0x4000-0x7FFF", number);
      m.channel_number = number;
      return std::nullopt;
    }
    case StunAttr::Lifetime: m.lifetime = *r.u32(); return std::nullopt;
    case StunAttr::Priority: m.priority = *r.u32(); return std::nullopt;
    case StunAttr::UseCandidate: m.use_candidate = true; return std::nullopt;
    case StunAttr::IceControlled: m.ice_controlled = *r.u64(); return std::nullopt;
    case StunAttr::IceControlling: m.ice_controlling = *r.u64(); return std::nullopt;
    case StunAttr::Data: m.data = v; return std::nullopt;
    case StunAttr::Fingerprint: m.fingerprint = *r.u32(); return std::nullopt;
    case StunAttr::NetworkCost:
      // Braces evaluate their arguments left to right, so the first two bytes fill the first
      // member. A value of another length leaves the field unset without failing the message.
      if (v.size() == 4) m.network_cost = StunNetworkCost{*r.u16(), *r.u16()};
      return std::nullopt;
    case StunAttr::MessageIntegrity:
      break;  // handled by the caller, which keeps the integrity input
  }
  // Types without a case end here too, so an unknown attribute is passed over and does not fail
  // the message.
  return std::nullopt;
}

}  // namespace

std::expected<StunMessage, StunError> StunMessage::parse(std::span<const uint8_t> datagram) {
  // The caller classes datagrams of at least 20 bytes as STUN; anything
  // shorter cannot hold the header the length field promises.
  if (datagram.size() < 20) return fail("STUN length vs UDP packet mismatch");
  // Byte 3 is the low byte of the length field, so its two lowest bits decide divisibility by 4.
  // The attribute loop depends on this.
  if ((datagram[3] & 0x3) != 0) return fail("len is not a multiple of 4");
  ByteReader header(datagram);
  uint16_t type = *header.u16();
  uint16_t length = *header.u16();
  uint32_t cookie = *header.u32();
  // The length field leaves out the 20-byte header. Demanding an exact match means that no bytes
  // can trail the last attribute.
  if (datagram.size() != size_t{length} + 20) return fail("STUN length vs UDP packet mismatch");
  if (cookie != kStunMagicCookie) return fail("magic cookie mismatch");

  StunMessage m;
  m.cls = class_of(type);
  m.method = method_of(type);
  auto id = *header.bytes(12);
  std::copy(id.begin(), id.end(), m.transaction_id.begin());

  // The attribute area is a multiple of 4 bytes and every step below takes a
  // multiple of 4, so each pass has a whole attribute header to read.
  ByteReader attrs(datagram.subspan(20));
  while (attrs.remaining() >= 4) {
    // Position of this attribute's header from the start of the datagram; the integrity input ends
    // exactly there.
    size_t offset = 20 + attrs.offset();
    uint16_t attr_type = *attrs.u16();
    uint16_t attr_length = *attrs.u16();
    if (attr_length > attrs.remaining()) {
      return fail(format("Bad STUN attribute length: {} > {}", attr_length, attrs.remaining()));
    }
    auto value = *attrs.bytes(attr_length);
    // The length field counts the value without padding: a 5-byte value is followed by 3 bytes to
    // skip. They are present because the attribute area is a multiple of 4.
    attrs.skip(padded(attr_length) - attr_length);

    bool fingerprint = attr_type == static_cast<uint16_t>(StunAttr::Fingerprint);
    // A second MESSAGE-INTEGRITY is skipped as well, so the stored input stays that of the first.
    // Without the skip, unsigned attributes appended behind the HMAC would enter the message. The
    // value and its padding are already consumed, so the loop still advances.
    if (m.message_integrity && !fingerprint) continue;  // RFC 5389 section 15.4: ignored after integrity
    if (attr_type == static_cast<uint16_t>(StunAttr::MessageIntegrity)) {
      if (value.size() != 20) return fail("Expected message integrity to have length 20");
      m.message_integrity.emplace();
      std::copy(value.begin(), value.end(), m.message_integrity->begin());
      m.integrity_input_ = datagram.first(offset);
      // The sender signed with a header length that ends after MESSAGE-INTEGRITY. With this
      // attribute at offset 60 that is 60 - 20 + 24 = 64, even if a fingerprint makes the received
      // field say 72.
      m.integrity_length_ = static_cast<uint16_t>(offset - 20 + kIntegrityAttrLength);
      continue;
    }
    if (auto failure = take_attribute(m, attr_type, value)) return fail(std::move(*failure));
  }

  // Only Binding requests and success replies have required attributes. Other messages, such as
  // error replies, can parse without integrity, and check_integrity then gives false for them.
  if (m.method == StunMethod::Binding) {
    if (m.cls == StunClass::Success) {
      if (!m.message_integrity) return fail("No message integrity in incoming STUN binding reply");
      if (!m.xor_mapped_address) return fail("STUN packet missing mapped addr");
    } else if (m.cls == StunClass::Request) {
      if (!m.message_integrity) return fail("No message integrity in incoming STUN binding request");
      // The username must also split at a colon into two parts with a non-empty second one.
      if (!m.username || !split_username(*m.username)) return fail("STUN packet missing username");
      if (!m.priority) return fail("STUN packet missing priority");
    }
  }
  return m;
}

std::expected<StunMessage, StunError> StunMessage::parse_shared(SharedBytes datagram) {
  auto m = parse(datagram.span());
  // The views were taken before this move, so it relies on SharedBytes keeping its bytes at the
  // same address when moved. A failed parse keeps nothing.
  if (m) m->keep_ = std::move(datagram);
  return m;
}

// Works in two passes: the store may reallocate while it grows, so the first pass records only
// offsets, and the views are redirected once the bytes have their final place.
StunMessage StunMessage::to_owned() const {
  StunMessage out = *this;
  std::vector<uint8_t> store;
  std::vector<std::pair<std::string_view*, size_t>> texts;
  std::vector<std::pair<std::span<const uint8_t>*, size_t>> spans;
  // Appends the bytes and gives their offset: a 9-byte username lands at 0 and a 5-byte realm
  // after it at 9.
  auto place = [&](std::span<const uint8_t> bytes) {
    size_t at = store.size();
    store.insert(store.end(), bytes.begin(), bytes.end());
    return at;
  };
  auto keep_text = [&](std::string_view& view) { texts.emplace_back(&view, place(text_bytes(view))); };
  auto keep_span = [&](std::span<const uint8_t>& view) { spans.emplace_back(&view, place(view)); };
  for (auto* field : {&out.username, &out.realm, &out.nonce, &out.attr_0x0022}) {
    if (*field) keep_text(**field);
  }
  if (out.error) keep_text(out.error->reason);
  if (out.data) keep_span(*out.data);
  // The signed bytes are copied too, although they contain the texts again, so that
  // check_integrity works on the copy after the original datagram is gone.
  keep_span(out.integrity_input_);

  out.keep_ = SharedBytes(std::move(store));
  const uint8_t* base = out.keep_.data();
  // Each view still has its old length here; only its pointer changes. The recorded pointers lead
  // to fields of `out`, so the original message stays untouched.
  for (auto [view, at] : texts) *view = std::string_view(reinterpret_cast<const char*>(base) + at, view->size());
  for (auto [view, at] : spans) *view = std::span<const uint8_t>(base + at, view->size());
  return out;
}

namespace {

// Writes into the caller's buffer, whose size the writer has already checked.
class Cursor {
 public:
  explicit Cursor(std::span<uint8_t> out) : out_(out) {}
  void u16(uint16_t v) { put(v, 2); }
  void u32(uint32_t v) { put(v, 4); }
  void u64(uint64_t v) { put(v, 8); }
  void bytes(std::span<const uint8_t> b) {
    std::copy(b.begin(), b.end(), out_.begin() + static_cast<std::ptrdiff_t>(at_));
    at_ += b.size();
  }
  // Hands out the next `n` bytes and moves past them at once; the caller must fill them all, or
  // old buffer content is sent.
  std::span<uint8_t> take(size_t n) {
    auto s = out_.subspan(at_, n);
    at_ += n;
    return s;
  }
  // Pads by absolute position, which fits because the header is 20 bytes: at 25 it writes three
  // zeros, at 28 none.
  void pad() {
    while (at_ % 4 != 0) out_[at_++] = 0;
  }
  // `length` is the value's length without padding, as the wire format wants it.
  void attr(StunAttr type, size_t length) {
    u16(static_cast<uint16_t>(type));
    u16(static_cast<uint16_t>(length));
  }
  size_t at() const { return at_; }
  std::span<uint8_t> written() const { return out_.first(at_); }
  void patch_u16(size_t at, uint16_t v) {
    out_[at] = static_cast<uint8_t>(v >> 8);
    out_[at + 1] = static_cast<uint8_t>(v);
  }

 private:
  // Writes the low `n` bytes of `v` in network order, highest first: 0x2112 with n = 2 becomes
  // 0x21, 0x12.
  void put(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out_[at_++] = static_cast<uint8_t>(v >> (8 * i));
  }
  std::span<uint8_t> out_;
  size_t at_ = 0;
};

std::optional<std::string> text_too_long(StunAttr type, const std::optional<std::string_view>& text, size_t limit) {
  if (!text || text->size() <= limit) return std::nullopt;
  return format("{} too long str len: {}", stun_attr_name(static_cast<uint16_t>(type)), text->size());
}

}  // namespace

// Gives the number of bytes written. Integrity and fingerprint are computed anew for each call;
// values of theirs stored in the message are not used.
std::expected<size_t, StunError> StunMessage::to_bytes(std::span<const uint8_t> key, std::span<uint8_t> out,
                                                       const Sha1HmacProvider& hmac) const {
  // An Unknown method has no wire value, so it counts as a caller's mistake and not as a
  // StunError.
  fatal_unless(method != StunMethod::Unknown, "Unknown method");

  std::optional<std::string_view> reason;
  if (error) reason = error->reason;
  for (auto failure : {text_too_long(StunAttr::Username, username, kUsernameMaxBytes),
                       text_too_long(StunAttr::Realm, realm, kLongTextMaxBytes),
                       text_too_long(StunAttr::Nonce, nonce, kLongTextMaxBytes),
                       text_too_long(StunAttr::ErrorCode, reason, kLongTextMaxBytes)}) {
    if (failure) return io_fail(std::move(*failure));
  }
  if (data && data->size() > 65535) return io_fail("Data attribute too long, max 65535 bytes");

  // This count must match the writes below attribute for attribute, since the header length and
  // the buffer check both come from it. A 9-byte username adds 4 + 12 = 16.
  size_t attrs_length = 0;
  auto count = [&](bool present, size_t value_length) {
    if (present) attrs_length += 4 + padded(value_length);
  };
  count(username.has_value(), username ? username->size() : 0);
  count(ice_controlled.has_value(), 8);
  count(ice_controlling.has_value(), 8);
  count(priority.has_value(), 4);
  count(xor_mapped_address.has_value(), xor_mapped_address ? xor_address_length(*xor_mapped_address) : 0);
  count(use_candidate, 0);
  count(data.has_value(), data ? data->size() : 0);
  count(xor_relayed_address.has_value(), xor_relayed_address ? xor_address_length(*xor_relayed_address) : 0);
  count(xor_peer_address.has_value(), xor_peer_address ? xor_address_length(*xor_peer_address) : 0);
  count(channel_number.has_value(), 4);
  count(lifetime.has_value(), 4);
  count(realm.has_value(), realm ? realm->size() : 0);
  count(nonce.has_value(), nonce ? nonce->size() : 0);
  // The error value begins with 4 bytes for class and number, ahead of the reason text.
  count(error.has_value(), error ? 4 + error->reason.size() : 0);
  // The length field is 16 bits: a DATA attribute that fits its own length
  // field can still overflow the message's.
  if (attrs_length + kIntegrityAttrLength + kFingerprintAttrLength > 0xFFFF) {
    return io_fail("Data attribute too long, max 65535 bytes");
  }
  size_t total = 20 + attrs_length + kIntegrityAttrLength + kFingerprintAttrLength;
  // Cursor does no bounds checks of its own, so this must come before the first write. A message
  // without attributes needs 20 + 24 + 8 = 52 bytes.
  if (total > out.size()) return io_fail("failed to write whole buffer");

  Cursor w(out);
  w.u16(message_type(cls, method));
  // A provisional length that leaves out the fingerprint, because the HMAC has to cover this
  // value. With 40 bytes of attributes it is 64 while signing and 72 in the end.
  w.u16(static_cast<uint16_t>(attrs_length + kIntegrityAttrLength));
  w.u32(kStunMagicCookie);
  w.bytes(transaction_id);
  auto text = [&](StunAttr type, const std::optional<std::string_view>& t) {
    if (!t) return;
    w.attr(type, t->size());
    w.bytes(text_bytes(*t));
    w.pad();
  };
  auto address = [&](StunAttr type, const std::optional<SocketAddr>& a) {
    if (!a) return;
    w.attr(type, xor_address_length(*a));
    // No padding follows, because both address lengths, 8 and 20, are multiples of 4.
    write_xor_address(*a, transaction_id, w.take(xor_address_length(*a)));
  };
  text(StunAttr::Username, username);
  if (ice_controlled) {
    w.attr(StunAttr::IceControlled, 8);
    w.u64(*ice_controlled);
  }
  if (ice_controlling) {
    w.attr(StunAttr::IceControlling, 8);
    w.u64(*ice_controlling);
  }
  if (priority) {
    w.attr(StunAttr::Priority, 4);
    w.u32(*priority);
  }
  address(StunAttr::XorMappedAddress, xor_mapped_address);
  if (use_candidate) w.attr(StunAttr::UseCandidate, 0);
  if (data) {
    w.attr(StunAttr::Data, data->size());
    w.bytes(*data);
    w.pad();
  }
  address(StunAttr::XorRelayedAddress, xor_relayed_address);
  address(StunAttr::XorPeerAddress, xor_peer_address);
  if (channel_number) {
    w.attr(StunAttr::ChannelNumber, 4);
    w.u16(*channel_number);
    // The number takes two bytes of the 4-byte value; zeros fill the rest.
    w.u16(0);
  }
  if (lifetime) {
    w.attr(StunAttr::Lifetime, 4);
    w.u32(*lifetime);
  }
  text(StunAttr::Realm, realm);
  text(StunAttr::Nonce, nonce);
  if (error) {
    w.attr(StunAttr::ErrorCode, 4 + error->reason.size());
    w.u16(0);
    // Code 487 is split into class 4 and number 87, the reverse of read_error_code.
    w.bytes(std::array{static_cast<uint8_t>(error->code / 100), static_cast<uint8_t>(error->code % 100)});
    w.bytes(text_bytes(error->reason));
    w.pad();
  }

  // Taken before the MESSAGE-INTEGRITY header is written, so the HMAC covers the message up to
  // that attribute and not the attribute itself.
  const std::span<const uint8_t> signed_part = w.written();
  auto mac = hmac.hmac_sha1(key, std::span(&signed_part, 1));
  w.attr(StunAttr::MessageIntegrity, 20);
  w.bytes(mac);

  // The length grows by the fingerprint only now: earlier, the HMAC would cover the wrong length;
  // after the CRC, the fingerprint would not match the bytes sent.
  w.patch_u16(2, static_cast<uint16_t>(attrs_length + kIntegrityAttrLength + kFingerprintAttrLength));
  auto before = w.written();
  // The CRC covers everything before the fingerprint attribute, the finished HMAC included.
  auto crc = static_cast<uint32_t>(crc32(0, before.data(), static_cast<uInt>(before.size())));
  w.attr(StunAttr::Fingerprint, 4);
  w.u32(crc ^ kFingerprintXor);
  return w.at();
}

// Recomputes the HMAC over the bytes the sender signed and compares it with the received one. A
// message without MESSAGE-INTEGRITY gives false.
bool StunMessage::check_integrity(std::span<const uint8_t> key, const Sha1HmacProvider& hmac) const {
  if (!message_integrity || integrity_input_.size() < 4) return false;
  const uint8_t length[2] = {static_cast<uint8_t>(integrity_length_ >> 8), static_cast<uint8_t>(integrity_length_)};
  // The length field is swapped for the signed one by passing three parts, so the received buffer
  // is never modified: the type, the stored length, then everything from the cookie on.
  const std::span<const uint8_t> parts[] = {integrity_input_.first(2), length, integrity_input_.subspan(4)};
  auto mac = hmac.hmac_sha1(key, parts);
  // Differences are collected over all bytes without an early exit, so the time taken does not
  // tell how many leading bytes matched.
  uint8_t diff = 0;
  for (size_t i = 0; i < mac.size(); ++i) diff |= static_cast<uint8_t>(mac[i] ^ (*message_integrity)[i]);
  return diff == 0;
}

// Splits at the first colon, so "a:b:c" gives "a" and "b:c". "a:" is refused, while ":b" passes
// with an empty first part. Both parts are views into the argument.
std::optional<std::pair<std::string_view, std::string_view>> StunMessage::split_username(std::string_view username) {
  auto colon = username.find(':');
  if (colon == std::string_view::npos || colon + 1 == username.size()) return std::nullopt;
  return std::pair{username.substr(0, colon), username.substr(colon + 1)};
}

}  // namespace telvo::rtc
