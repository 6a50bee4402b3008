/*
 * Decodes the list of HMAC identifiers and prints it. The free functions name a single algorithm,
 * and the record's two text methods join those names, with spaces in to_string and commas in
 * debug_string.
 */
#include "engine/sctp/params/param_requested_hmac_algorithm.h"

#include "engine/common/byte_reader.h"

namespace telvo::sctp {

// Unknown, like a value outside the enum, falls through to the final return.
std::string to_string(HmacAlgorithm algorithm) {
  switch (algorithm) {
    case HmacAlgorithm::HmacResv1: return "HMAC Reserved (0x00)";
    case HmacAlgorithm::HmacSha128: return "HMAC SHA-128";
    case HmacAlgorithm::HmacResv2: return "HMAC Reserved (0x02)";
    case HmacAlgorithm::HmacSha256: return "HMAC SHA-256";
    case HmacAlgorithm::Unknown: break;
  }
  return "Unknown HMAC Algorithm";
}

std::string debug_string(HmacAlgorithm algorithm) {
  switch (algorithm) {
    case HmacAlgorithm::HmacResv1: return "HmacResv1";
    case HmacAlgorithm::HmacSha128: return "HmacSha128";
    case HmacAlgorithm::HmacResv2: return "HmacResv2";
    case HmacAlgorithm::HmacSha256: return "HmacSha256";
    case HmacAlgorithm::Unknown: break;
  }
  return "Unknown";
}

// Identifiers 1, 3, 1 give three entries, as order and duplicates are kept. An empty value
// succeeds with an empty list. One unaccepted identifier discards the entries already read, so 1,
// 2 fails as a whole.
SctpResult<ParamRequestedHmacAlgorithm> ParamRequestedHmacAlgorithm::unmarshal_value(const SharedBytes& value) {
  ParamRequestedHmacAlgorithm out;
  ByteReader r(value);
  // Ends once fewer than two bytes remain; a 5-byte value yields two identifiers and is written
  // back as 4 bytes.
  while (auto id = r.u16()) {
    if (*id == 1) {
      out.available_algorithms.push_back(HmacAlgorithm::HmacSha128);
    } else if (*id == 3) {
      out.available_algorithms.push_back(HmacAlgorithm::HmacSha256);
    } else {
      return fail(SctpError::ErrInvalidAlgorithmType);
    }
  }
  return out;
}

std::string ParamRequestedHmacAlgorithm::to_string() const {
  // With no algorithms the text ends in this space.
  std::string out = header().to_string() + " ";
  for (size_t i = 0; i < available_algorithms.size(); ++i) {
    if (i) out += " ";
    out += sctp::to_string(available_algorithms[i]);
  }
  return out;
}

std::string ParamRequestedHmacAlgorithm::debug_string() const {
  std::string out = "ParamRequestedHmacAlgorithm { available_algorithms: [";
  for (size_t i = 0; i < available_algorithms.size(); ++i) {
    if (i) out += ", ";
    out += sctp::debug_string(available_algorithms[i]);
  }
  return out + "] }";
}

}  // namespace telvo::sctp
