#pragma once
// SCTP parameter types (RFC 4960, 6525, 4895, 4820, 5061, 3758) and the
// parameter header: type, then a 16-bit length that counts the 4-byte header
// and the value but never padding.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/sctp/error.h"

namespace telvo::sctp {

class ParamType {
 public:
  // Declared in wire-number order; `Unknown` stands for every other number.
  enum Kind : uint8_t {
    HeartbeatInfo,       // 1
    Ipv4Addr,            // 5
    Ipv6Addr,            // 6
    StateCookie,         // 7
    UnrecognizedParam,   // 8
    CookiePreservative,  // 9
    HostNameAddr,        // 11
    SupportedAddrTypes,  // 12
    OutSsnResetReq,      // 13
    IncSsnResetReq,      // 14
    SsnTsnResetReq,      // 15
    ReconfigResp,        // 16
    AddOutStreamsReq,    // 17
    AddIncStreamsReq,    // 18
    Random,              // 0x8002
    ChunkList,           // 0x8003
    ReqHmacAlgo,         // 0x8004
    Padding,             // 0x8005
    SupportedExt,        // 0x8008
    ForwardTsnSupp,      // 0xC000
    AddIpAddr,           // 0xC001
    DelIpaddr,           // 0xC002
    ErrClauseInd,        // 0xC003
    SetPriAddr,          // 0xC004
    SuccessInd,          // 0xC005
    AdaptLayerInd,       // 0xC006
    Unknown,
  };

  // A named type; use from_number for `Unknown`.
  constexpr ParamType(Kind kind) : kind_(kind) {}  // NOLINT: named types convert freely

  // The named type whose number this is, else `Unknown` carrying the number.
  static ParamType from_number(uint16_t number);
  uint16_t to_number() const;
  // `Unknown` carrying `number`, also when the number has a name: the type
  // of a parameter kept as a `ParamUnknown`.
  static constexpr ParamType unknown(uint16_t number) { return ParamType(Unknown, number); }

  Kind kind() const { return kind_; }
  // The text form ("State Cookie", ...; "Unknown ParamType" without its number).
  std::string to_string() const;
  // The variant name; `Unknown { param_type: N }` for an unknown number.
  std::string debug_string() const;

  friend bool operator==(const ParamType&, const ParamType&) = default;

 private:
  constexpr ParamType(Kind kind, uint16_t unknown) : kind_(kind), unknown_number_(unknown) {}
  Kind kind_;
  uint16_t unknown_number_ = 0;
};

// The decoded header of one parameter.
struct ParamHeader {
  ParamType typ = ParamType::HeartbeatInfo;
  uint16_t value_length = 0;

  // Reads the header at the start of `raw`; the length must be at least 4 and
  // must fit in `raw`, else `ErrParamHeaderTooShort`.
  static SctpResult<ParamHeader> unmarshal(std::span<const uint8_t> raw);
  // Appends the type number and value_length + 4 (modulo 2^16).
  void marshal_to(std::vector<uint8_t>& out) const;
  std::string to_string() const { return typ.to_string(); }
};

}  // namespace telvo::sctp
