/*
 * Converts sender, receiver and extended reports between wire bytes and structs. The parsers
 * receive the packet with its header, so the first SSRC sits at offset 4, while the write_body
 * methods emit only what follows the header. The length_words methods do count the header word, so
 * they must change together with write_body. Report blocks go through one shared reader and
 * writer, which keeps both report types on the same 24-byte layout.
 */
#include "engine/media/rtcp/rtcp_reports.h"

#include <algorithm>

#include "engine/common/byte_reader.h"

namespace telvo::media {

namespace {

constexpr uint8_t kBlockRrtr = 4;
constexpr uint8_t kBlockDlrr = 5;

uint32_t be32_at(std::span<const uint8_t> b, size_t at) { return load_be32(b.subspan(at).first<4>()); }

uint64_t be64_at(std::span<const uint8_t> b, size_t at) {
  return (uint64_t{be32_at(b, at)} << 32) | be32_at(b, at + 4);
}

// Up to 31 blocks from `from`, as many as the content holds whole.
void read_blocks(std::span<const uint8_t> content, size_t from, ReportList<ReceptionReport>& out) {
  // The subtraction is unsigned, so callers first check that at least one block fits behind
  // `from`. A 100-byte sender report read from 28 leaves 72 bytes, which gives 3 blocks; a
  // trailing partial block is ignored.
  const size_t n = std::min(ReportList<ReceptionReport>::kCapacity, (content.size() - from) / ReceptionReport::kBytes);
  for (size_t i = 0; i < n; ++i) {
    out.push(
        ReceptionReport::read(content.subspan(from + i * ReceptionReport::kBytes).first<ReceptionReport::kBytes>()));
  }
}

}  // namespace

ReceptionReport ReceptionReport::read(std::span<const uint8_t, kBytes> b) {
  ReceptionReport r;
  r.ssrc = Ssrc{be32_at(b, 0)};
  r.fraction_lost = b[4];
  // Loads the word at offset 4 again and masks off its top byte, which is fraction_lost.
  r.packets_lost = be32_at(b, 4) & 0xFFFFFF;
  r.max_seq = be32_at(b, 8);
  r.jitter = be32_at(b, 12);
  r.last_sr_time = be32_at(b, 16);
  r.last_sr_delay = be32_at(b, 20);
  return r;
}

void ReceptionReport::write_to(ByteWriter& w) const {
  w.u32(ssrc.value);
  w.u8(fraction_lost);
  // The mask keeps the low 24 bits, so a negative loss count survives a read and write unchanged.
  w.u24(packets_lost & 0xFFFFFF);
  w.u32(max_seq);
  w.u32(jitter);
  w.u32(last_sr_time);
  w.u32(last_sr_delay);
}

std::expected<SenderReport, RtcpError> SenderReport::parse(std::span<const uint8_t> content) {
  if (content.size() < 28) return std::unexpected(RtcpError::SenderInfoShort);
  SenderReport sr;
  sr.sender_info.ssrc = Ssrc{be32_at(content, 4)};
  sr.sender_info.ntp_time = unix_from_ntp(be64_at(content, 8));
  sr.sender_info.rtp_time = MediaTime{be32_at(content, 16), Frequency{1}};
  sr.sender_info.sender_packet_count = be32_at(content, 20);
  sr.sender_info.sender_octet_count = be32_at(content, 24);
  // 52 is the 28 bytes of header and sender info plus one 24-byte block. Below that the report is
  // still valid, with an empty list.
  if (content.size() >= 52) read_blocks(content, 28, sr.reports);
  return sr;
}

void SenderReport::write_body(ByteWriter& w) const {
  w.u32(sender_info.ssrc.value);
  w.u64(ntp_from_unix(sender_info.ntp_time));
  w.u32(static_cast<uint32_t>(sender_info.rtp_time.value));
  w.u32(sender_info.sender_packet_count);
  w.u32(sender_info.sender_octet_count);
  for (const auto& r : reports) r.write_to(w);
}

std::expected<ReceiverReport, RtcpError> ReceiverReport::parse(std::span<const uint8_t> content) {
  if (content.size() < 8) return std::unexpected(RtcpError::ReceiverReportShort);
  ReceiverReport rr;
  rr.sender_ssrc = Ssrc{be32_at(content, 4)};
  if (content.size() >= 32) read_blocks(content, 8, rr.reports);
  return rr;
}

void ReceiverReport::write_body(ByteWriter& w) const {
  w.u32(sender_ssrc.value);
  for (const auto& r : reports) r.write_to(w);
}

std::expected<ExtendedReport, RtcpError> ExtendedReport::parse(std::span<const uint8_t> content) {
  if (content.size() < 8) return std::unexpected(RtcpError::ExtendedReportShort);
  ExtendedReport xr;
  xr.ssrc = Ssrc{be32_at(content, 4)};
  auto rest = content.subspan(8);
  while (!rest.empty()) {
    if (rest[0] == kBlockRrtr && rest.size() >= 12) {
      xr.blocks.emplace_back(Rrtr{unix_from_ntp(be64_at(rest, 4))});
      rest = rest.subspan(12);
    } else if (rest[0] == kBlockDlrr && rest.size() >= 4) {
      const size_t words = load_be16(rest.subspan(2).first<2>());
      Dlrr dlrr;
      if (words > 2) {
        // Each item takes three words, and the bytes present limit the count as well. A declared
        // length of 6 words with 20 bytes left gives min(2, 16 / 12) = 1 item.
        const size_t n = std::min(words / 3, (rest.size() - 4) / 12);
        for (size_t i = 0; i < n; ++i) {
          const size_t at = 4 + 12 * i;
          dlrr.items.push_back(DlrrItem{Ssrc{be32_at(rest, at)}, be32_at(rest, at + 4), be32_at(rest, at + 8)});
        }
      }
      // Advances by the items read, not by the declared length. Even an empty block consumes its
      // 4-byte header, so the loop makes progress on every pass.
      rest = rest.subspan(4 + 12 * dlrr.items.size());
      xr.blocks.emplace_back(std::move(dlrr));
    } else {
      // The length of an unrecognised block is not used to skip it; parsing ends here and still
      // succeeds.
      break;
    }
  }
  return xr;
}

size_t ExtendedReport::length_words() const {
  // Starts with the packet header and the SSRC. One Rrtr and one Dlrr with two items make 2 + 3 +
  // 7 = 12 words, or 48 bytes.
  size_t words = 2;
  for (const auto& block : blocks) {
    if (const auto* dlrr = std::get_if<Dlrr>(&block)) {
      words += 1 + 3 * dlrr->items.size();
    } else {
      words += 3;
    }
  }
  return words;
}

void ExtendedReport::write_body(ByteWriter& w) const {
  w.u32(ssrc.value);
  for (const auto& block : blocks) {
    if (const auto* rrtr = std::get_if<Rrtr>(&block)) {
      w.u8(kBlockRrtr);
      w.u8(0);
      // A block's length excludes its own header word, so the 8-byte timestamp counts as 2.
      w.u16(2);
      w.u64(ntp_from_unix(rrtr->ntp_time));
    } else {
      const auto& dlrr = std::get<Dlrr>(block);
      w.u8(kBlockDlrr);
      w.u8(0);
      w.u16(static_cast<uint16_t>(3 * dlrr.items.size()));
      for (const auto& item : dlrr.items) {
        w.u32(item.ssrc.value);
        w.u32(item.last_rr_time);
        w.u32(item.last_rr_delay);
      }
    }
  }
}

}  // namespace telvo::media
