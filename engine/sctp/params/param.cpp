/*
 * Turns wire bytes into boxed parameter records and back. Decoding runs from build_param into
 * decode_param, which reads the type number, refuses unrecognised types that may not be skipped,
 * parses the header and passes the value bytes to decode_value, where the record's own
 * unmarshal_value takes over. Encoding goes the other way: marshal_to writes the header, then the
 * record's virtual write_value appends the value.
 */
#include "engine/sctp/params/param.h"

#include "engine/common/byte_reader.h"
#include "engine/sctp/params/param_chunk_list.h"
#include "engine/sctp/params/param_forward_tsn_supported.h"
#include "engine/sctp/params/param_heartbeat_info.h"
#include "engine/sctp/params/param_outgoing_reset_request.h"
#include "engine/sctp/params/param_random.h"
#include "engine/sctp/params/param_reconfig_response.h"
#include "engine/sctp/params/param_requested_hmac_algorithm.h"
#include "engine/sctp/params/param_state_cookie.h"
#include "engine/sctp/params/param_supported_address_types.h"
#include "engine/sctp/params/param_supported_extensions.h"
#include "engine/sctp/params/param_unknown.h"

namespace telvo::sctp {
namespace {

// Moves a decoded record to the heap as a ParamPtr or passes its error on, so each case of
// decode_value returns the same type.
template <class Record>
SctpResult<ParamPtr> boxed(SctpResult<Record> record) {
  if (!record) return std::unexpected(record.error());
  return std::make_unique<Record>(std::move(*record));
}

SctpResult<ParamPtr> decode_value(ParamType type, uint16_t number, const SharedBytes& value) {
  switch (type.kind()) {
    case ParamType::HeartbeatInfo: return boxed(ParamHeartbeatInfo::unmarshal_value(value));
    case ParamType::StateCookie: return boxed(ParamStateCookie::unmarshal_value(value));
    case ParamType::Random: return boxed(ParamRandom::unmarshal_value(value));
    case ParamType::SupportedExt: return boxed(ParamSupportedExtensions::unmarshal_value(value));
    case ParamType::ChunkList: return boxed(ParamChunkList::unmarshal_value(value));
    case ParamType::SupportedAddrTypes: return boxed(ParamSupportedAddressTypes::unmarshal_value(value));
    case ParamType::OutSsnResetReq: return boxed(ParamOutgoingResetRequest::unmarshal_value(value));
    case ParamType::ReconfigResp: return boxed(ParamReconfigResponse::unmarshal_value(value));
    case ParamType::ReqHmacAlgo: return boxed(ParamRequestedHmacAlgorithm::unmarshal_value(value));
    // The value is ignored: 4 value bytes received here are not written back, though decode_param
    // still counts them in wire_length.
    case ParamType::ForwardTsnSupp: return boxed(SctpResult<ParamForwardTsnSupported>{});
    default: return boxed(SctpResult<ParamUnknown>(ParamUnknown{number, value}));
  }
}

// Keep in step with the cases of decode_value: a type with a case there but missing here is
// refused when its top bit is clear.
bool has_record(ParamType type) {
  switch (type.kind()) {
    case ParamType::HeartbeatInfo:
    case ParamType::StateCookie:
    case ParamType::Random:
    case ParamType::SupportedExt:
    case ParamType::ChunkList:
    case ParamType::SupportedAddrTypes:
    case ParamType::OutSsnResetReq:
    case ParamType::ReconfigResp:
    case ParamType::ReqHmacAlgo:
    case ParamType::ForwardTsnSupp:
      return true;
    default:
      return false;
  }
}

}  // namespace

size_t Param::marshal_to(std::vector<uint8_t>& out) const {
  header().marshal_to(out);
  // write_value must append exactly value_length() bytes, because the header already written
  // states that length.
  ByteWriter w(out);
  write_value(w);
  return out.size();
}

std::vector<uint8_t> Param::marshal() const {
  std::vector<uint8_t> out;
  out.reserve(4 + value_length());
  marshal_to(out);
  return out;
}

SctpResult<DecodedParam> decode_param(const SharedBytes& raw) {
  ByteReader r(raw);
  const auto number = r.u16();
  // Input of 0 to 3 bytes ends here, before the possibly empty number is dereferenced.
  if (raw.size() < 4) return fail(SctpError::ErrParamHeaderTooShort);
  const ParamType type = ParamType::from_number(*number);
  // RFC 4960 section 3.2.1: the top bit says whether an unrecognised
  // parameter may be skipped; without it the whole chunk is refused.
  if (!has_record(type) && (*number & 0x8000) == 0) return std::unexpected(SctpError::param_type_unhandled(*number));
  // Parsed after the type test, so a refused type reports that error even when its length is bad
  // too.
  auto header = ParamHeader::unmarshal(raw);
  if (!header) return std::unexpected(header.error());
  auto param = decode_value(type, *number, raw.slice(4, header->value_length));
  if (!param) return std::unexpected(param.error());
  // A 5-byte value gives 9; the padding up to 12 is left for the caller to step over.
  return DecodedParam{std::move(*param), size_t{4} + header->value_length};
}

SctpResult<ParamPtr> build_param(const SharedBytes& raw) {
  auto decoded = decode_param(raw);
  if (!decoded) return std::unexpected(decoded.error());
  return std::move(decoded->param);
}

// Each box must still hold its parameter, as a moved-from one would be dereferenced as null. An
// empty list gives "[]".
std::string debug_params(const ParamList& params) {
  std::string out = "[";
  for (size_t i = 0; i < params.size(); ++i) {
    if (i) out += ", ";
    out += params[i]->debug_string();
  }
  return out + "]";
}

}  // namespace telvo::sctp
