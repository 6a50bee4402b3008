/*
 * Decodes the value into a list of parameter types and prints that list in readable and debug
 * form.
 */
#include "engine/sctp/params/param_supported_address_types.h"

#include "engine/common/byte_reader.h"

namespace telvo::sctp {

SctpResult<ParamSupportedAddressTypes> ParamSupportedAddressTypes::unmarshal_value(const SharedBytes& value) {
  // Checked before reading, since the loop below ends at the first failed read and would silently
  // drop a lone last byte. An empty value passes and gives an empty list.
  if (value.size() % 2 != 0) return fail(SctpError::ErrSupportedAddressTypesParamInvalidLength);
  ParamSupportedAddressTypes out;
  ByteReader r(value);
  while (auto number = r.u16()) out.address_types.push_back(ParamType::from_number(*number));
  return out;
}

std::string ParamSupportedAddressTypes::to_string() const {
  std::string out = header().to_string();
  for (const ParamType& t : address_types) {
    out += ' ';
    out += t.to_string();
  }
  return out;
}

std::string ParamSupportedAddressTypes::debug_string() const {
  std::string out = "ParamSupportedAddressTypes { address_types: [";
  for (size_t i = 0; i < address_types.size(); ++i) {
    if (i) out += ", ";
    out += address_types[i].debug_string();
  }
  return out + "] }";
}

}  // namespace telvo::sctp
