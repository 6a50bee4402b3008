#pragma once
// The payload protocol identifier of a DATA chunk as data channels use it
// (RFC 8831 section 8): the kind of message a fragment belongs to.
#include <cstdint>
#include <string>

namespace telvo::sctp {

enum class PayloadProtocolIdentifier : uint32_t {
  Dcep = 50,  // data-channel establishment messages
  String = 51,
  Binary = 53,
  StringEmpty = 56,
  BinaryEmpty = 57,
  Unknown = 58,  // any other number on input; written as 58
};

// The known identifier for `number`, else `Unknown`.
PayloadProtocolIdentifier ppid_from_number(uint32_t number);
// The variant name, for debug forms.
std::string debug_string(PayloadProtocolIdentifier ppid);

}  // namespace telvo::sctp
