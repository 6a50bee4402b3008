#pragma once
// The failures of opening an association, with their display texts.
#include <cstdint>
#include <string>

#include "engine/common/socket_addr.h"

namespace telvo::sctp {

// The largest SNAP token (one marshalled INIT chunk) a connect takes.
constexpr size_t kMaxSnapTokenSize = 2048;

// Which of the two SNAP tokens a failure is about.
enum class SnapSide : uint8_t { Local, Remote };

// Which id of a SNAP pair is already taken.
enum class SnapCollision : uint8_t { LocalEqualsRemote, LocalInIds, RemoteInIds, RemoteInInitIds, LocalInInitIds };

// Why a SNAP connect was refused.
struct SnapError {
  enum class Kind : uint8_t { ParseFailed, NotInit, ZeroInitiateTag, ZeroInitialTsn, Collision, TooLarge, InvalidInit,
                              CreateFailed };
  Kind kind = Kind::ParseFailed;
  SnapSide side = SnapSide::Local;
  std::string error_text;                    // ParseFailed, InvalidInit, CreateFailed
  SnapCollision collision = SnapCollision::LocalEqualsRemote;
  uint32_t id = 0;                           // Collision
  size_t size = 0;                           // TooLarge

  // "failed to parse local SNAP token: ...", "SNAP collision: ... 0x1f already in use", ...
  std::string to_string() const;
  friend bool operator==(const SnapError&, const SnapError&) = default;
};

// Why `Endpoint::connect` was refused.
struct ConnectError {
  enum class Kind : uint8_t { TooManyAssociations, InvalidRemoteAddress, ZeroPort, Snap };
  Kind kind = Kind::TooManyAssociations;
  SocketAddr address;  // InvalidRemoteAddress
  SnapError snap;      // Snap

  // "too many associations", "invalid remote address: 1.2.3.4:0", ...
  std::string to_string() const;
  friend bool operator==(const ConnectError&, const ConnectError&) = default;
};

}  // namespace telvo::sctp
