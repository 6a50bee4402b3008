#pragma once
// One RTCP item and the codec of compound RTCP packets (RFC 3550 section
// 6.1): parsing a decrypted compound packet into items and writing items.
#include <cstdint>
#include <expected>
#include <span>
#include <variant>
#include <vector>

#include "engine/common/shared_bytes.h"
#include "engine/media/rtcp/rtcp_error.h"
#include "engine/media/rtcp/rtcp_feedback.h"
#include "engine/media/rtcp/rtcp_header.h"
#include "engine/media/rtcp/rtcp_reports.h"
#include "engine/media/rtcp/rtcp_source.h"
#include "engine/media/rtcp/twcc.h"

namespace telvo::media {

// One RTCP packet the engine reads or writes. The alternatives keep their
// declaration order; `rank` orders them inside a compound packet.
struct Rtcp {
  using Item = std::variant<SenderReport, ReceiverReport, ExtendedReport, Descriptions, Goodbye, Nack, Pli, Fir, Twcc,
                            Remb, AppSpecificFeedback>;
  Item item;

  // Sender reports first, then receiver reports, descriptions, NACK, PLI,
  // FIR, TWCC, REMB, application feedback, extended reports, goodbyes.
  uint8_t rank() const;
  // The packet length in 32-bit words, header included.
  size_t length_words() const;
  // Appends the packet: exactly 4 x `length_words()` bytes.
  void write_to(std::vector<uint8_t>& out) const;

  // One packet: `content` runs from its header to the end of its content,
  // padding removed; `packet` holds it and lends its bytes to feedback
  // payloads.
  static std::expected<Rtcp, RtcpError> parse_packet(const SharedBytes& packet, std::span<const uint8_t> content);
  // Every well-formed packet of a decrypted compound packet, in order. A
  // malformed body drops its packet only; a bad header or a length past the
  // end ends the parse and keeps what was read.
  static std::vector<Rtcp> parse_compound(const SharedBytes& compound);

  bool operator==(const Rtcp&) const = default;
};

}  // namespace telvo::media
