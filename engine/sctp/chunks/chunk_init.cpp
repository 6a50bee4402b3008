/*
 * Decodes, encodes, validates and prints the record shared by INIT and INIT-ACK. Decoding checks
 * the type, length and flags, reads the fixed fields and then walks the parameters to the end of
 * the value. It does not call check(), so a decoded record may still hold forbidden values.
 * value_length and marshal_to must agree on the padding between parameters.
 */
#include "engine/sctp/chunks/chunk_init.h"

#include "engine/common/byte_reader.h"
#include "engine/common/text.h"

namespace telvo::sctp {
namespace {

// Tag 4, window 4, two stream counts of 2 each and initial TSN 4.
constexpr size_t kFixedLength = 16;

}  // namespace

SctpResult<ChunkInit> ChunkInit::unmarshal(const SharedBytes& raw) {
  auto header = ChunkHeader::unmarshal(raw);
  if (!header) return std::unexpected(header.error());
  if (header->typ != ChunkType::Init && header->typ != ChunkType::InitAck) return fail(SctpError::ErrChunkTypeNotTypeInit);
  // Guarantees the five fixed reads below, whose results are dereferenced without a test.
  if (header->value_length < kFixedLength) return fail(SctpError::ErrChunkValueNotLongEnough);
  if (header->flags != 0) return fail(SctpError::ErrChunkTypeInitFlagZero);
  const SharedBytes value = raw.slice(4, header->value_length);
  ByteReader r(value);
  ChunkInit out;
  out.is_ack = header->typ == ChunkType::InitAck;
  out.initiate_tag = *r.u32();
  out.advertised_receiver_window_credit = *r.u32();
  out.num_outbound_streams = *r.u16();
  out.num_inbound_streams = *r.u16();
  out.initial_tsn = *r.u32();
  // Step by each parameter's wire length plus padding: the last parameter's
  // padding may lie outside the chunk length, and bytes inside a value that
  // a record does not keep are never read as a further parameter.
  size_t offset = kFixedLength;
  // A parameter of wire length 10 at offset 16 moves the offset to 28. If the value ends at 26,
  // without that padding, the loop simply stops; so do 1 to 3 stray bytes, too few for a parameter
  // header.
  while (offset + 4 <= value.size()) {
    auto decoded = decode_param(value.slice(offset, value.size() - offset));
    if (!decoded) return std::unexpected(decoded.error());
    offset += decoded->wire_length + padding_of(decoded->wire_length);
    out.params.emplace_back(std::move(decoded->param));
  }
  return out;
}

size_t ChunkInit::value_length() const {
  size_t total = kFixedLength;
  for (size_t i = 0; i < params.size(); ++i) {
    const size_t v = params[i]->value_length();
    // Parameter values of 5 and 6 bytes give 16 + (4 + 5 + 3) + (4 + 6) = 38; the last one's 2
    // padding bytes are left out.
    total += 4 + v + (i + 1 < params.size() ? padding_of(v) : 0);
  }
  return total;
}

SctpResult<size_t> ChunkInit::marshal_to(std::vector<uint8_t>& out) const {
  ByteWriter w(out);
  if (auto begun = begin_marshal(w); !begun) return std::unexpected(begun.error());
  w.u32(initiate_tag);
  w.u32(advertised_receiver_window_credit);
  w.u16(num_outbound_streams);
  w.u16(num_inbound_streams);
  w.u32(initial_tsn);
  for (size_t i = 0; i < params.size(); ++i) {
    params[i]->marshal_to(out);
    // Must follow the same rule as value_length, or the length announced in the header would not
    // match the bytes written.
    if (i + 1 < params.size()) w.zeros(padding_of(params[i]->value_length()));
  }
  return out.size();
}

// Reports the first failure only, applies the same limits to INIT and INIT-ACK, and does not look
// at the parameters.
SctpResult<void> ChunkInit::check() const {
  // RFC 4960 section 3.3.2: the tag and both stream counts must not be 0,
  // and a_rwnd must hold at least one full-size packet.
  if (initiate_tag == 0) return fail(SctpError::ErrChunkTypeInitInitiateTagZero);
  if (num_inbound_streams == 0) return fail(SctpError::ErrInitInboundStreamRequestZero);
  if (num_outbound_streams == 0) return fail(SctpError::ErrInitOutboundStreamRequestZero);
  if (advertised_receiver_window_credit < 1500) return fail(SctpError::ErrInitAdvertisedReceiver1500);
  return {};
}

std::string ChunkInit::to_string() const {
  const std::string sep = "\n            ";
  std::string out = format("{} is_ack: {}{}initiate_tag: {}{}advertised_receiver_window_credit: {}{}"
                           "num_outbound_streams: {}{}num_inbound_streams: {}{}initial_tsn: {}",
                           sctp::to_string(type()), is_ack ? "true" : "false", sep, initiate_tag, sep,
                           advertised_receiver_window_credit, sep, num_outbound_streams, sep, num_inbound_streams,
                           sep, initial_tsn);
  for (size_t i = 0; i < params.size(); ++i) out += format("Param {}:\n {}", i, params[i]->to_string());
  return out;
}

std::string ChunkInit::debug_string() const {
  return format(
      "ChunkInit { is_ack: {}, initiate_tag: {}, advertised_receiver_window_credit: {}, num_outbound_streams: {}, "
      "num_inbound_streams: {}, initial_tsn: {}, params: {} }",
      is_ack ? "true" : "false", initiate_tag, advertised_receiver_window_credit, num_outbound_streams,
      num_inbound_streams, initial_tsn, debug_params(params));
}

}  // namespace telvo::sctp
