/*
 * Maps parameter types between wire numbers, enum kinds and names through one constant table, and
 * reads and writes the 4-byte parameter header on top of that mapping. The table position of an
 * entry is its Kind, so the enum and the table must change together and in the same order.
 */
#include "engine/sctp/params/param_type.h"

#include <array>
#include <string_view>

#include "engine/common/byte_reader.h"
#include "engine/common/byte_writer.h"
#include "engine/common/text.h"

namespace telvo::sctp {
namespace {

struct Entry {
  uint16_t number;
  std::string_view name;
  std::string_view text;
};

// Indexed by ParamType::Kind.
constexpr std::array<Entry, ParamType::Unknown> kEntries = {{
    {1, "HeartbeatInfo", "Heartbeat Info"},
    {5, "Ipv4Addr", "IPv4 IP"},
    {6, "Ipv6Addr", "IPv6 IP"},
    {7, "StateCookie", "State Cookie"},
    {8, "UnrecognizedParam", "Unrecognized Parameters"},
    {9, "CookiePreservative", "Cookie Preservative"},
    {11, "HostNameAddr", "Host Name IP"},
    {12, "SupportedAddrTypes", "Supported IP Types"},
    {13, "OutSsnResetReq", "Outgoing SSN Reset Request Parameter"},
    {14, "IncSsnResetReq", "Incoming SSN Reset Request Parameter"},
    {15, "SsnTsnResetReq", "SSN/TSN Reset Request Parameter"},
    {16, "ReconfigResp", "Re-configuration Response Parameter"},
    {17, "AddOutStreamsReq", "Add Outgoing Streams Request Parameter"},
    {18, "AddIncStreamsReq", "Add Incoming Streams Request Parameter"},
    {0x8002, "Random", "Random"},
    {0x8003, "ChunkList", "Chunk List"},
    {0x8004, "ReqHmacAlgo", "Requested HMAC Algorithm Parameter"},
    {0x8005, "Padding", "Padding"},
    {0x8008, "SupportedExt", "Supported Extensions"},
    {0xC000, "ForwardTsnSupp", "Forward TSN supported"},
    {0xC001, "AddIpAddr", "Add IP IP"},
    {0xC002, "DelIpaddr", "Delete IP IP"},
    {0xC003, "ErrClauseInd", "Error Cause Indication"},
    {0xC004, "SetPriAddr", "Set Primary IP"},
    {0xC005, "SuccessInd", "Success Indication"},
    {0xC006, "AdaptLayerInd", "Adaptation Layer Indication"},
}};

}  // namespace

// The index of the matching entry becomes the kind: number 7 sits at index 3, which is
// StateCookie. Number 10 has no entry, so it comes back as Unknown carrying 10 and to_number can
// still write it unchanged.
ParamType ParamType::from_number(uint16_t number) {
  for (size_t i = 0; i < kEntries.size(); ++i)
    if (kEntries[i].number == number) return ParamType(static_cast<Kind>(i));
  return ParamType(Unknown, number);
}

// Unknown is tested before the lookup because it equals the table size, so indexing with it would
// read past the end.
uint16_t ParamType::to_number() const { return kind_ == Unknown ? unknown_number_ : kEntries[kind_].number; }

std::string ParamType::to_string() const {
  return kind_ == Unknown ? "Unknown ParamType" : std::string(kEntries[kind_].text);
}

std::string ParamType::debug_string() const {
  return kind_ == Unknown ? format("Unknown { param_type: {} }", unknown_number_) : std::string(kEntries[kind_].name);
}

SctpResult<ParamHeader> ParamHeader::unmarshal(std::span<const uint8_t> raw) {
  ByteReader r(raw);
  const auto number = r.u16();
  const auto length = r.u16();
  // A missing length also covers input too short for the type number. The lower bound keeps the
  // subtraction below from wrapping: a length of 12 gives a value_length of 8, and 4 means an
  // empty value.
  if (!length || *length < 4 || *length > raw.size()) return fail(SctpError::ErrParamHeaderTooShort);
  return ParamHeader{ParamType::from_number(*number), static_cast<uint16_t>(*length - 4)};
}

void ParamHeader::marshal_to(std::vector<uint8_t>& out) const {
  ByteWriter w(out);
  w.u16(typ.to_number());
  w.u16(static_cast<uint16_t>(value_length + 4));
}

}  // namespace telvo::sctp
