/*
 * Decodes, encodes, validates and prints RE-CONFIG chunks with a parameter A and an optional B.
 * Decoding requires A and finds B behind it; whether the two may travel together is left to
 * check(), which unmarshal does not call. The padding of A belongs to the chunk only when B
 * follows, in value_length as in marshal_to.
 */
#include "engine/sctp/chunks/chunk_reconfig.h"

namespace telvo::sctp {

SctpResult<ChunkReconfig> ChunkReconfig::unmarshal(const SharedBytes& raw) {
  SharedBytes value;
  auto header = detail::expect_header(raw, ChunkType::Reconfig, SctpError::ErrChunkTypeNotReconfig, value);
  if (!header) return std::unexpected(header.error());
  if (value.size() < 4) return fail(SctpError::ErrChunkTooShort);
  // decode_param is used for A because it also reports the wire length, which locates B.
  auto a = decode_param(value);
  if (!a) return std::unexpected(a.error());
  ChunkReconfig out;
  out.param_a.emplace(std::move(a->param));
  // Parameter B starts after A's wire length and padding, never inside bytes
  // of A that its record does not keep (a response's optional next-TSN fields).
  const size_t b_offset = a->wire_length + padding_of(a->wire_length);
  // With a wire length of 14, B would start at 16. A value that ends at 14 or 16 therefore has no
  // B.
  if (b_offset < value.size()) {
    auto b = build_param(value.slice(b_offset, value.size() - b_offset));
    if (!b) return std::unexpected(b.error());
    out.param_b.emplace(std::move(*b));
  }
  return out;
}

size_t ChunkReconfig::value_length() const {
  const size_t a = param_a ? (*param_a)->value_length() : 0;
  size_t total = param_a ? 4 + a : 0;
  // A value of 6 bytes in A gives 4 + 6 = 10 alone; a B adds 2 bytes of padding and its own 4-byte
  // header and value.
  if (param_b) total += padding_of(a) + 4 + (*param_b)->value_length();
  return total;
}

SctpResult<size_t> ChunkReconfig::marshal_to(std::vector<uint8_t>& out) const {
  // Tested before the writer is used, so a refusal here leaves `out` untouched.
  if (!param_a) return fail(SctpError::ErrChunkReconfigInvalidParamA);
  ByteWriter w(out);
  if (auto begun = begin_marshal(w); !begun) return std::unexpected(begun.error());
  (*param_a)->marshal_to(out);
  if (param_b) {
    w.zeros(padding_of((*param_a)->value_length()));
    (*param_b)->marshal_to(out);
  }
  return out.size();
}

SctpResult<void> ChunkReconfig::check() const {
  if (!param_a) return fail(SctpError::ErrChunkReconfigInvalidParamA);
  // A lone parameter passes whatever its type.
  if (!param_b) return {};
  const auto a = (*param_a)->type().kind();
  const auto b = (*param_b)->type().kind();
  // Order matters: an outgoing reset request followed by an incoming one is accepted, the reverse
  // is not.
  const bool allowed = (a == ParamType::OutSsnResetReq && b == ParamType::IncSsnResetReq) ||
                       (a == ParamType::ReconfigResp && b == ParamType::OutSsnResetReq) ||
                       (a == ParamType::ReconfigResp && b == ParamType::ReconfigResp) ||
                       (a == ParamType::AddOutStreamsReq && b == ParamType::AddIncStreamsReq);
  if (!allowed) return fail(SctpError::ErrChunkReconfigInvalidParamCombination);
  return {};
}

std::string ChunkReconfig::to_string() const {
  std::string out;
  if (param_a) out += "Param A:\n " + (*param_a)->to_string();
  if (param_b) out += "Param B:\n " + (*param_b)->to_string();
  return out;
}

std::string ChunkReconfig::debug_string() const {
  auto slot = [](const std::optional<ParamBox>& p) {
    return p ? "Some(" + (*p)->debug_string() + ")" : std::string("None");
  };
  return "ChunkReconfig { param_a: " + slot(param_a) + ", param_b: " + slot(param_b) + " }";
}

}  // namespace telvo::sctp
