/*
 * Turns the reasons for a refused connect into display text. `ConnectError::to_string` picks the
 * sentence by kind and, for a SNAP failure, embeds the text of the nested `SnapError`, which in
 * turn draws on the small helpers for side, collision and hexadecimal id. Only the fields that
 * belong to the current kind are read, so the others may keep their defaults.
 */
#include "engine/sctp/association/connect_error.h"

#include "engine/common/text.h"

namespace telvo::sctp {
namespace {

const char* side_text(SnapSide side) { return side == SnapSide::Local ? "local" : "remote"; }

const char* collision_text(SnapCollision c) {
  switch (c) {
    case SnapCollision::LocalEqualsRemote: return "local_aid equals remote_aid";
    case SnapCollision::LocalInIds: return "local_aid in association_ids";
    case SnapCollision::RemoteInIds: return "remote_aid in association_ids";
    case SnapCollision::RemoteInInitIds: return "remote_aid in association_ids_init";
    case SnapCollision::LocalInInitIds: return "local_aid in association_ids_init";
  }
  // Reached only for a value outside the enumeration; each named collision returns above.
  return "";
}

// Builds the digits from the lowest four bits upward, putting each in front of the last. For 31 it
// places f, then 1, giving 0x1f. The loop body runs before its test, so 0 gives 0x0 instead of a
// bare prefix.
std::string lower_hex(uint32_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[v & 15]);
    v >>= 4;
  } while (v != 0);
  return "0x" + out;
}

}  // namespace

std::string SnapError::to_string() const {
  switch (kind) {
    case Kind::ParseFailed: return format("failed to parse {} SNAP token: {}", side_text(side), error_text);
    case Kind::NotInit: return format("invalid {} SNAP token: expected INIT, got INIT-ACK", side_text(side));
    case Kind::ZeroInitiateTag: return format("{} SNAP token has zero initiate_tag", side_text(side));
    case Kind::ZeroInitialTsn: return format("{} SNAP token has zero initial_tsn", side_text(side));
    // A collision names its side within the collision text, so `side` is not used here.
    case Kind::Collision: return format("SNAP collision: {} {} already in use", collision_text(collision), lower_hex(id));
    case Kind::TooLarge: return format("{} SNAP token too large: {} bytes (max {})", side_text(side), size, kMaxSnapTokenSize);
    case Kind::InvalidInit: return format("invalid {} SNAP token: {}", side_text(side), error_text);
    case Kind::CreateFailed: return format("failed to create SNAP association: {}", error_text);
  }
  return "";
}

std::string ConnectError::to_string() const {
  switch (kind) {
    case Kind::TooManyAssociations: return "too many associations";
    case Kind::InvalidRemoteAddress: return format("invalid remote address: {}", address.to_string());
    case Kind::ZeroPort: return "SCTP source and destination ports must be nonzero";
    case Kind::Snap: return format("SNAP error: {}", snap.to_string());
  }
  return "";
}

}  // namespace telvo::sctp
