/*
 * Reads and writes the packets that list sources: SDES chunks with their text items, and goodbyes.
 * Parsing an SDES body walks chunk by chunk, and each chunk's item bytes determine where the next
 * one starts. Writing and length calculation both cut texts through sdes_wire_text and must agree
 * on padding, which write_body enforces with a fatal check. The bodies handled here exclude the
 * 4-byte header, but length_words includes it.
 */
#include "engine/media/rtcp/rtcp_source.h"

#include <algorithm>

#include "engine/common/byte_reader.h"
#include "engine/common/fatal.h"
#include "engine/common/utf8.h"

namespace telvo::media {

namespace {

SdesType sdes_type_of(uint8_t value) {
  // Casting just the listed values keeps unlisted wire numbers out of the enum.
  if ((value >= 1 && value <= 8) || value == 12 || value == 13) return static_cast<SdesType>(value);
  return SdesType::Unknown;
}

// Floor((8 + item bytes) / 4): SSRC, items, END byte and padding in words.
size_t chunk_words(size_t item_bytes) { return (8 + item_bytes) / 4; }

}  // namespace

std::string_view sdes_wire_text(std::string_view text) {
  if (text.size() <= 255) return text;
  // text[n] is the first byte dropped. If it is a continuation byte, the cut would split a
  // character, so n moves back to the lead byte: a three-byte character starting at 254 is dropped
  // whole and 254 bytes remain.
  size_t n = 255;
  while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

size_t Sdes::length_words() const {
  size_t item_bytes = 0;
  for (const auto& [type, text] : values) item_bytes += 2 + sdes_wire_text(text).size();
  return chunk_words(item_bytes);
}

std::expected<Descriptions, RtcpError> Descriptions::parse(std::span<const uint8_t> body) {
  Descriptions out;
  size_t pos = 0;
  // pos stays below the body size once a chunk has been read, so the subtraction cannot wrap.
  // Fewer than 8 trailing bytes are ignored.
  while (!out.reports.full() && body.size() - pos >= 8) {
    Sdes chunk;
    chunk.ssrc = Ssrc{load_be32(body.subspan(pos).first<4>())};
    const auto items = body.subspan(pos + 4);
    size_t off = 0;
    while (!chunk.values.full()) {
      const size_t remaining = items.size() - off;
      if (remaining == 0) return std::unexpected(RtcpError::SdesValueShort);
      // A single byte has no room for an item's length, so it can only be the END byte.
      if (remaining == 1) {
        if (items[off] == 0) break;
        return std::unexpected(RtcpError::SdesValueShort);
      }
      if (items[off] == 0) {
        // The SSRC is one full word, so off alone gives the alignment. With off = 5, the END byte
        // and padding need 3 bytes to reach the boundary.
        if (off % 4 != 0 && remaining < 4 - off % 4) return std::unexpected(RtcpError::SdesPaddingShort);
        break;
      }
      const size_t length = items[off + 1];
      if (remaining < length + 2) return std::unexpected(RtcpError::SdesValueLength);
      const std::string_view text(reinterpret_cast<const char*>(items.data() + off + 2), length);
      // Text that is not valid UTF-8 is dropped, but off still moves past it.
      if (utf8_valid(text)) chunk.values.push({sdes_type_of(items[off]), std::string(text)});
      off += 2 + length;
    }
    out.reports.push(std::move(chunk));
    // The next chunk starts where this one's padding ends, skipped items
    // included, so one unreadable text cannot shift the chunks behind it.
    const size_t chunk_length = 4 * chunk_words(off);
    if (chunk_length >= body.size() - pos) break;
    pos += chunk_length;
  }
  return out;
}

size_t Descriptions::length_words() const {
  size_t words = 1;
  for (const auto& chunk : reports) words += chunk.length_words();
  return words;
}

void Descriptions::write_body(ByteWriter& w) const {
  for (const auto& chunk : reports) {
    const size_t start = w.size();
    w.u32(chunk.ssrc.value);
    for (const auto& [type, text] : chunk.values) {
      const auto wire = sdes_wire_text(text);
      w.u8(static_cast<uint8_t>(type));
      w.u8(static_cast<uint8_t>(wire.size()));
      w.text(wire);
    }
    w.u8(0);
    // The outer modulo turns a pad of 4 into 0 when the END byte already lands on a boundary. A
    // five-byte text gives 4 + 2 + 5 + 1 = 12 bytes and no padding.
    w.zeros((4 - (w.size() - start) % 4) % 4);
    fatal_unless(w.size() - start == 4 * chunk.length_words(), "Sdes is padded to word boundary");
  }
}

std::expected<Goodbye, RtcpError> Goodbye::parse(uint8_t count, std::span<const uint8_t> body) {
  if (body.size() < 4) return std::unexpected(RtcpError::GoodbyeShort);
  // Checks the full declared count before it is capped to the list's capacity, so a count of 3
  // with 8 bytes fails.
  if (body.size() < 4 * size_t{count}) return std::unexpected(RtcpError::GoodbyeCountShort);
  Goodbye out;
  const size_t n = std::min<size_t>(count, ReportList<Ssrc>::kCapacity);
  for (size_t i = 0; i < n; ++i) out.reports.push(Ssrc{load_be32(body.subspan(4 * i).first<4>())});
  return out;
}

void Goodbye::write_body(ByteWriter& w) const {
  for (auto ssrc : reports) w.u32(ssrc.value);
}

}  // namespace telvo::media
