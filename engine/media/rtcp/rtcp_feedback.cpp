/*
 * Converts the bodies of NACK, PLI, FIR, REMB and application feedback between bytes and structs.
 * Each `parse` tests the length before it reads, and the number of entries comes from that length
 * or, for REMB, from a count byte. Each `write_body` must produce `length_words()` less the header
 * word, which `Rtcp::write_to` checks.
 */
#include "engine/media/rtcp/rtcp_feedback.h"

#include <algorithm>
#include <cmath>

#include "engine/common/byte_reader.h"
#include "engine/common/fatal.h"
#include "engine/media/rtcp/rtcp_header.h"

namespace telvo::media {

namespace {

// The caller makes sure that 4 bytes exist at `at`; a span cut past its end is undefined.
uint32_t be32_at(std::span<const uint8_t> b, size_t at) { return load_be32(b.subspan(at).first<4>()); }
uint16_t be16_at(std::span<const uint8_t> b, size_t at) { return load_be16(b.subspan(at).first<2>()); }

constexpr uint8_t kRembIdentifier[4] = {'R', 'E', 'M', 'B'};
constexpr uint32_t kMaxMantissa = (1u << 18) - 1;

}  // namespace

std::expected<Nack, RtcpError> Nack::parse(std::span<const uint8_t> body) {
  if (body.size() < 12) return std::unexpected(RtcpError::NackShort);
  Nack nack;
  nack.sender_ssrc = Ssrc{be32_at(body, 0)};
  nack.ssrc = Ssrc{be32_at(body, 4)};
  // The test above keeps `size - 8` from wrapping. A body of 20 bytes gives 3 entries; entries
  // beyond 31 are ignored, as `push` must not meet a full list.
  const size_t n = std::min(ReportList<NackEntry>::kCapacity, (body.size() - 8) / 4);
  for (size_t i = 0; i < n; ++i) nack.reports.push(NackEntry{be16_at(body, 8 + 4 * i), be16_at(body, 10 + 4 * i)});
  return nack;
}

// Feedback puts its format where other packets put a count.
uint8_t Nack::header_field() const { return kFmtNack; }

void Nack::write_body(ByteWriter& w) const {
  w.u32(sender_ssrc.value);
  w.u32(ssrc.value);
  for (const auto& e : reports) {
    w.u16(e.pid);
    w.u16(e.blp);
  }
}

std::expected<Pli, RtcpError> Pli::parse(std::span<const uint8_t> content) {
  if (content.size() < 12) return std::unexpected(RtcpError::PliShort);
  // The offsets are 4 higher than in the NACK because `content` still has the header.
  return Pli{Ssrc{be32_at(content, 4)}, Ssrc{be32_at(content, 8)}};
}

uint8_t Pli::header_field() const { return kFmtPli; }

void Pli::write_body(ByteWriter& w) const {
  w.u32(sender_ssrc.value);
  w.u32(ssrc.value);
}

std::expected<Fir, RtcpError> Fir::parse(std::span<const uint8_t> body) {
  if (body.size() < 16) return std::unexpected(RtcpError::FirShort);
  Fir fir;
  fir.sender_ssrc = Ssrc{be32_at(body, 0)};
  // An entry is 8 bytes, of which the last 3 are not read: a body of 32 bytes gives 3 entries.
  const size_t n = std::min(ReportList<FirEntry>::kCapacity, (body.size() - 8) / 8);
  for (size_t i = 0; i < n; ++i) fir.reports.push(FirEntry{Ssrc{be32_at(body, 8 + 8 * i)}, body[12 + 8 * i]});
  return fir;
}

uint8_t Fir::header_field() const { return kFmtFir; }

void Fir::write_body(ByteWriter& w) const {
  w.u32(sender_ssrc.value);
  w.u32(reports.empty() ? 0 : reports[0].ssrc.value);
  for (const auto& e : reports) {
    w.u32(e.ssrc.value);
    w.u8(e.seq_no);
    // Fills the entry up to the 2 words that `length_words()` counts.
    w.zeros(3);
  }
}

std::expected<Remb, RtcpError> Remb::parse(std::span<const uint8_t> body) {
  if (body.size() < 16) return std::unexpected(RtcpError::RembShort);
  if (be32_at(body, 4) != 0) return std::unexpected(RtcpError::RembSsrcNotZero);
  if (!std::equal(body.begin() + 8, body.begin() + 12, kRembIdentifier)) {
    return std::unexpected(RtcpError::RembIdentifier);
  }
  const size_t n = body[12];
  if (body.size() < 16 + 4 * n) return std::unexpected(RtcpError::RembSsrcsShort);
  const int exponent = body[13] >> 2;
  // Byte 13 holds the exponent in its top 6 bits and the mantissa's top 2 bits below. 0x06 and two
  // zero bytes give exponent 1 and mantissa 131072, so 262144 bit/s.
  const uint32_t mantissa = (uint32_t{body[13] & 3u} << 16) | be16_at(body, 14);
  Remb remb;
  remb.sender_ssrc = Ssrc{be32_at(body, 0)};
  remb.bitrate = mantissa == 0 ? 0.0f : std::ldexp(static_cast<float>(mantissa), exponent);
  for (size_t i = 0; i < n; ++i) remb.ssrcs.push_back(be32_at(body, 16 + 4 * i));
  return remb;
}

uint8_t Remb::header_field() const { return kFmtApplicationLayer; }

RembBitrate encode_remb_bitrate(float bitrate) {
  constexpr float kMax = static_cast<float>(kMaxMantissa) * 9223372036854775808.0f;  // 262143 x 2^63
  // NaN would pass through `clamp` and make the integer cast undefined. The upper limit keeps the
  // exponent at 63 or less, which fits its 6 bits.
  float value = std::isnan(bitrate) ? 0.0f : std::clamp(bitrate, 0.0f, kMax);
  RembBitrate out;
  // 300001 is halved once to 150000.5, goes out as 150000 with exponent 1 and reads back as
  // 300000.
  while (value >= static_cast<float>(kMaxMantissa + 1)) {
    value /= 2;
    ++out.exponent;
  }
  out.mantissa = static_cast<uint32_t>(value);
  return out;
}

void Remb::write_body(ByteWriter& w) const {
  // The count is one byte, so 256 would go out as 0.
  fatal_unless(ssrcs.size() <= 255, "Remb lists at most 255 SSRCs");
  const auto encoded = encode_remb_bitrate(bitrate);
  w.u32(sender_ssrc.value);
  w.u32(0);
  w.bytes(kRembIdentifier);
  w.u8(static_cast<uint8_t>(ssrcs.size()));
  w.u8(static_cast<uint8_t>(encoded.exponent << 2 | encoded.mantissa >> 16));
  w.u16(static_cast<uint16_t>(encoded.mantissa));
  for (auto s : ssrcs) w.u32(s);
}

uint8_t AppSpecificFeedback::header_field() const { return kFmtApplicationLayer; }

void AppSpecificFeedback::write_body(ByteWriter& w) const {
  w.u32(sender_ssrc.value);
  w.u32(media_ssrc.value);
  w.bytes(payload.span());
  // A payload of 5 bytes gets 3 zeros; for one of 8 the outer remainder turns 4 into 0.
  w.zeros((4 - payload.size() % 4) % 4);
}

}  // namespace telvo::media
