/*
 * Reads compound RTCP packets into `Rtcp` items and writes single items back to bytes. Reading
 * cuts the buffer by the length in each header, takes off the padding and lets the packet type,
 * then the FMT for feedback, choose the body parser. Writing visits the held alternative, which
 * supplies its header field, length and body, while the common header is written here.
 */
#include "engine/media/rtcp/rtcp.h"

#include "engine/common/byte_reader.h"
#include "engine/common/byte_writer.h"
#include "engine/common/fatal.h"

namespace telvo::media {

namespace {

// Looked up by variant index, so the numbers follow the order of `Rtcp::Item`, not the order in a
// compound packet: index 2, the extended report, has rank 10 and index 4, the goodbye, has rank
// 11.
constexpr uint8_t kRanks[std::variant_size_v<Rtcp::Item>] = {0, 1, 10, 2, 11, 3, 4, 5, 6, 7, 8};

template <class T>
constexpr RtcpType type_of() {
  if constexpr (std::is_same_v<T, SenderReport>) return RtcpType::SenderReport;
  if constexpr (std::is_same_v<T, ReceiverReport>) return RtcpType::ReceiverReport;
  if constexpr (std::is_same_v<T, ExtendedReport>) return RtcpType::ExtendedReport;
  if constexpr (std::is_same_v<T, Descriptions>) return RtcpType::SourceDescription;
  if constexpr (std::is_same_v<T, Goodbye>) return RtcpType::Goodbye;
  if constexpr (std::is_same_v<T, Nack> || std::is_same_v<T, Twcc>) return RtcpType::TransportLayerFeedback;
  // PLI, FIR, REMB and application feedback end here, and so would a new alternative without a
  // line above.
  return RtcpType::PayloadSpecificFeedback;
}

// Picks the types whose 5-bit header field is a number of entries and so needs the bound check in
// `write_to`.
template <class T>
constexpr bool counts_entries() {
  return std::is_same_v<T, SenderReport> || std::is_same_v<T, ReceiverReport> || std::is_same_v<T, Descriptions> ||
         std::is_same_v<T, Goodbye>;
}

template <class T>
std::expected<Rtcp, RtcpError> wrap(std::expected<T, RtcpError> parsed) {
  if (!parsed) return std::unexpected(parsed.error());
  return Rtcp{std::move(*parsed)};
}

std::expected<Rtcp, RtcpError> parse_payload_feedback(const SharedBytes& packet, const RtcpHeader& header,
                                                      std::span<const uint8_t> content) {
  const auto body = content.subspan(4);
  switch (header.count) {
    case kFmtPli:
      return wrap(Pli::parse(content));
    case kFmtSli:
      return std::unexpected(RtcpError::Sli);
    case kFmtRpsi:
      return std::unexpected(RtcpError::Rpsi);
    case kFmtFir:
      return wrap(Fir::parse(body));
    default:
      break;  // application layer: the header admits no other FMT
  }
  // REMB shares its FMT with other application feedback, so it is tried first; a body it rejects
  // for whatever reason is kept as plain bytes.
  if (auto remb = Remb::parse(body)) return Rtcp{std::move(*remb)};
  // The header and the two SSRCs take 4 bytes each, so the payload starts at byte 12 and may be
  // empty.
  if (content.size() < 12) return std::unexpected(RtcpError::ApplicationLayer);
  const auto load = [&](size_t at) { return Ssrc{load_be32(content.subspan(at).first<4>())}; };
  return Rtcp{AppSpecificFeedback{load(4), load(8), packet.slice_of(content.subspan(12))}};
}

}  // namespace

uint8_t Rtcp::rank() const { return kRanks[item.index()]; }

size_t Rtcp::length_words() const {
  return std::visit([](const auto& v) { return v.length_words(); }, item);
}

void Rtcp::write_to(std::vector<uint8_t>& out) const {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        const uint8_t field = v.header_field();
        // The mask below would turn a count of 32 into 0, so a reader would miss the entries.
        if constexpr (counts_entries<T>()) fatal_unless(field <= 31, "rtcp fmt when count must be <= 31");
        const size_t start = out.size();
        const size_t words = v.length_words();
        ByteWriter w(out);
        w.u8(static_cast<uint8_t>(0x80 | (field & 0x1F)));
        w.u8(static_cast<uint8_t>(type_of<T>()));
        // The wire length leaves out the header word: a NACK with two entries has 5 words, sends 4
        // and takes 20 bytes.
        w.u16(static_cast<uint16_t>(words - 1));
        v.write_body(w);
        // The length is written before the body, so a mismatch would make a reader look for the
        // next packet in the wrong place.
        fatal_unless(out.size() - start == 4 * words, "length_words equals write_to length");
      },
      item);
}

std::expected<Rtcp, RtcpError> Rtcp::parse_packet(const SharedBytes& packet, std::span<const uint8_t> content) {
  const auto header = RtcpHeader::parse(content);
  if (!header) return std::unexpected(header.error());
  const auto body = content.subspan(4);
  switch (header->type) {
    case RtcpType::SenderReport:
      return wrap(SenderReport::parse(content));
    case RtcpType::ReceiverReport:
      return wrap(ReceiverReport::parse(content));
    case RtcpType::SourceDescription:
      return wrap(Descriptions::parse(body));
    case RtcpType::Goodbye:
      return wrap(Goodbye::parse(header->count, body));
    case RtcpType::ApplicationDefined:
      return std::unexpected(RtcpError::ApplicationDefined);
    case RtcpType::TransportLayerFeedback:
      if (header->count == kFmtNack) return wrap(Nack::parse(body));
      return wrap(Twcc::parse(body));
    case RtcpType::PayloadSpecificFeedback:
      return parse_payload_feedback(packet, *header, content);
    case RtcpType::ExtendedReport:
      return wrap(ExtendedReport::parse(content));
  }
  return std::unexpected(RtcpError::UnknownType);
}

std::vector<Rtcp> Rtcp::parse_compound(const SharedBytes& compound) {
  std::vector<Rtcp> out;
  auto rest = compound.span();
  while (!rest.empty()) {
    const auto header = RtcpHeader::parse(rest);
    if (!header) break;
    const size_t size = header->packet_size();
    if (size > rest.size()) break;
    auto content = rest.first(size);
    if (header->padding) {
      // The last padding byte gives the padding's length, itself included: 16 bytes ending in 4
      // leave 12.
      const size_t pad = content.back();
      if (pad > size) break;
      content = content.first(size - pad);
    }
    if (auto item = parse_packet(compound, content)) out.push_back(std::move(*item));
    // Steps by the full size because `content` may have lost its padding; a dropped packet is
    // passed over in the same way.
    rest = rest.subspan(size);
  }
  return out;
}

}  // namespace telvo::media
