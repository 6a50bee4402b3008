#pragma once
// Sender and receiver reports (RFC 3550 section 6.4) and extended reports
// with receiver reference times and their answers (RFC 3611 sections 4.4,
// 4.5).
#include <cstdint>
#include <expected>
#include <span>
#include <variant>
#include <vector>

#include "engine/common/byte_writer.h"
#include "engine/common/ids.h"
#include "engine/media/rtcp/ntp_time.h"
#include "engine/media/rtcp/report_list.h"
#include "engine/media/rtcp/rtcp_error.h"

namespace telvo::media {

// One report block: reception statistics about one source.
struct ReceptionReport {
  Ssrc ssrc;
  uint8_t fraction_lost = 0;
  uint32_t packets_lost = 0;  // the 24-bit wire field, not sign-extended
  uint32_t max_seq = 0;       // extended highest sequence number received
  uint32_t jitter = 0;
  uint32_t last_sr_time = 0;   // compact NTP time of the last sender report
  uint32_t last_sr_delay = 0;  // units of 1/65536 s

  static constexpr size_t kBytes = 24;
  static ReceptionReport read(std::span<const uint8_t, kBytes> block);
  // The cumulative number of packets lost: the wire field is a signed
  // 24-bit number (RFC 3550 section 6.4.1), negative when duplicates made
  // more arrive than were expected.
  int32_t cumulative_lost() const {
    return (packets_lost & 0x800000) != 0 ? static_cast<int32_t>(packets_lost | 0xFF000000)
                                          : static_cast<int32_t>(packets_lost & 0xFFFFFF);
  }
  void write_to(ByteWriter& w) const;
  bool operator==(const ReceptionReport&) const = default;
};

// What a sender says about its own stream.
struct SenderInfo {
  Ssrc ssrc;
  UnixTime ntp_time{};
  MediaTime rtp_time;  // parsed with frequency 1; the receiver knows the clock rate
  uint32_t sender_packet_count = 0;
  uint32_t sender_octet_count = 0;
  bool operator==(const SenderInfo&) const = default;
};

struct SenderReport {
  SenderInfo sender_info;
  ReportList<ReceptionReport> reports;

  // `content` is the packet without padding, header included. The report
  // count of the header is not trusted: the blocks are what the length holds.
  static std::expected<SenderReport, RtcpError> parse(std::span<const uint8_t> content);
  uint8_t header_field() const { return static_cast<uint8_t>(reports.size()); }
  size_t length_words() const { return 7 + 6 * reports.size(); }
  void write_body(ByteWriter& w) const;
  bool operator==(const SenderReport&) const = default;
};

struct ReceiverReport {
  Ssrc sender_ssrc;
  ReportList<ReceptionReport> reports;

  static std::expected<ReceiverReport, RtcpError> parse(std::span<const uint8_t> content);
  uint8_t header_field() const { return static_cast<uint8_t>(reports.size()); }
  size_t length_words() const { return 2 + 6 * reports.size(); }
  void write_body(ByteWriter& w) const;
  bool operator==(const ReceiverReport&) const = default;
};

// Receiver reference time: lets a receiver-only endpoint learn its round
// trip from the DLRR answer.
struct Rrtr {
  UnixTime ntp_time{};
  bool operator==(const Rrtr&) const = default;
};

struct DlrrItem {
  Ssrc ssrc;
  uint32_t last_rr_time = 0;   // compact NTP time of the answered reference
  uint32_t last_rr_delay = 0;  // units of 1/65536 s
  bool operator==(const DlrrItem&) const = default;
};

// Delay since last receiver report: the answers to reference times.
struct Dlrr {
  std::vector<DlrrItem> items;
  bool operator==(const Dlrr&) const = default;
};

using ReportBlock = std::variant<Rrtr, Dlrr>;

struct ExtendedReport {
  Ssrc ssrc;
  std::vector<ReportBlock> blocks;

  // Blocks of unknown type, or cut short, end the block list; what was read
  // before them is kept.
  static std::expected<ExtendedReport, RtcpError> parse(std::span<const uint8_t> content);
  uint8_t header_field() const { return 0; }
  size_t length_words() const;
  void write_body(ByteWriter& w) const;
  bool operator==(const ExtendedReport&) const = default;
};

}  // namespace telvo::media
