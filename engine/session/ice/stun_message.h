#pragma once
// The engine's STUN message (RFC 5389 format with the ICE attributes of
// RFC 8445 and the TURN attributes of RFC 5766 understood on input): the
// record, its zero-copy parser, its writer with MESSAGE-INTEGRITY and
// FINGERPRINT, and the integrity check of received messages.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/common/crypto.h"
#include "engine/common/shared_bytes.h"
#include "engine/common/socket_addr.h"
#include "engine/session/ice/stun_error.h"

namespace telvo::rtc {

enum class StunClass : uint8_t { Request, Indication, Success, Failure };

// Methods by their RFC 5389 / RFC 5766 value; any other value reads as Unknown,
// which cannot be written.
enum class StunMethod : uint16_t {
  Binding = 0x001,
  Allocate = 0x003,
  Refresh = 0x004,
  Send = 0x006,
  Data = 0x007,
  CreatePermission = 0x008,
  ChannelBind = 0x009,
  Unknown = 0xFFFF,
};

using TransactionId = std::array<uint8_t, 12>;

// ERROR-CODE: the code (300-699) and its reason phrase.
struct StunErrorCode {
  uint16_t code = 0;
  std::string_view reason;
  bool operator==(const StunErrorCode&) const = default;
};

// The network-cost attribute (0xC057) some browsers add to their checks.
struct StunNetworkCost {
  uint16_t network_id = 0;
  uint16_t cost = 0;
  bool operator==(const StunNetworkCost&) const = default;
};

// One STUN message, parsed or to be written.
//
// Text and byte fields are views. In a message from `parse` they point into
// the datagram, which must outlive the message; `parse_shared` and `to_owned`
// give messages that hold their bytes and may be kept. A message being built
// for writing points wherever its builder put it.
class StunMessage {
 public:
  StunClass cls = StunClass::Request;
  StunMethod method = StunMethod::Binding;
  TransactionId transaction_id{};
  std::optional<std::string_view> username;
  std::optional<uint64_t> ice_controlled;
  std::optional<uint64_t> ice_controlling;
  std::optional<uint32_t> priority;
  bool use_candidate = false;
  std::optional<SocketAddr> xor_mapped_address;
  std::optional<SocketAddr> xor_peer_address;
  std::optional<SocketAddr> xor_relayed_address;
  std::optional<uint32_t> lifetime;
  std::optional<uint16_t> channel_number;
  std::optional<std::span<const uint8_t>> data;
  std::optional<std::string_view> realm;
  std::optional<std::string_view> nonce;
  std::optional<StunErrorCode> error;
  std::optional<std::string_view> attr_0x0022;  // read on input only
  std::optional<StunNetworkCost> network_cost;  // read on input only
  std::optional<std::array<uint8_t, 20>> message_integrity;  // read on input only
  std::optional<uint32_t> fingerprint;  // read on input only, not verified

  // Parses one datagram that the caller has classed as STUN. The failure is
  // a `StunError` of kind Parse with the codec's fixed text.
  static std::expected<StunMessage, StunError> parse(std::span<const uint8_t> datagram);
  // A temporary buffer would be gone before the message is read: use
  // `parse_shared` for buffers handed over.
  static std::expected<StunMessage, StunError> parse(std::vector<uint8_t>&& datagram) = delete;
  static std::expected<StunMessage, StunError> parse(SharedBytes&& datagram) = delete;
  // As `parse`, keeping a reference to the buffer so the message may outlive
  // the caller's view; nothing is copied.
  static std::expected<StunMessage, StunError> parse_shared(SharedBytes datagram);

  // A copy that owns every byte it refers to, for messages kept beyond the
  // call that produced them (a request queued until credentials arrive).
  StunMessage to_owned() const;

  // Writes the message with MESSAGE-INTEGRITY under `key` and FINGERPRINT,
  // last and in that order, into `out`; gives the number of bytes written.
  // Failures are of kind Io: "failed to write whole buffer" (`out` too
  // small), "Data attribute too long, max 65535 bytes", or a text attribute
  // beyond its protocol limit.
  std::expected<size_t, StunError> to_bytes(std::span<const uint8_t> key, std::span<uint8_t> out,
                                            const Sha1HmacProvider& hmac) const;

  // Whether the received MESSAGE-INTEGRITY is the HMAC-SHA1 under `key` of the
  // message up to that attribute (RFC 5389 section 15.4); compared in
  // constant time. False for a message without one.
  bool check_integrity(std::span<const uint8_t> key, const Sha1HmacProvider& hmac) const;

  // The parts of a USERNAME before and after its first ':' when that ':' is
  // followed by at least one character. In a check, the first part is the
  // ufrag of the agent receiving it.
  static std::optional<std::pair<std::string_view, std::string_view>> split_username(std::string_view username);

 private:
  // The bytes from the start of the message up to MESSAGE-INTEGRITY, and the
  // length field value the sender hashed (RFC 5389 section 15.4).
  std::span<const uint8_t> integrity_input_;
  uint16_t integrity_length_ = 0;
  SharedBytes keep_;  // holds the bytes the views point into, when owned
};

}  // namespace telvo::rtc
