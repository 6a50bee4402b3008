/*
 * Converts raw protocol identifiers to the enum and the enum to names, folding unlisted numbers
 * into Unknown.
 */
#include "engine/sctp/payload_protocol_identifier.h"

namespace telvo::sctp {

PayloadProtocolIdentifier ppid_from_number(uint32_t number) {
  // The enum has a fixed 32-bit underlying type, so casting an unlisted number is well defined.
  // Number 52 reaches the default and becomes Unknown, which loses the original number; 58 also
  // ends there.
  switch (static_cast<PayloadProtocolIdentifier>(number)) {
    case PayloadProtocolIdentifier::Dcep:
    case PayloadProtocolIdentifier::String:
    case PayloadProtocolIdentifier::Binary:
    case PayloadProtocolIdentifier::StringEmpty:
    case PayloadProtocolIdentifier::BinaryEmpty:
      return static_cast<PayloadProtocolIdentifier>(number);
    default:
      return PayloadProtocolIdentifier::Unknown;
  }
}

std::string debug_string(PayloadProtocolIdentifier ppid) {
  switch (ppid) {
    case PayloadProtocolIdentifier::Dcep: return "Dcep";
    case PayloadProtocolIdentifier::String: return "String";
    case PayloadProtocolIdentifier::Binary: return "Binary";
    case PayloadProtocolIdentifier::StringEmpty: return "StringEmpty";
    case PayloadProtocolIdentifier::BinaryEmpty: return "BinaryEmpty";
    case PayloadProtocolIdentifier::Unknown: break;
  }
  return "Unknown";
}

}  // namespace telvo::sctp
