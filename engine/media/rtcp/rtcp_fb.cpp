/*
 * Splits a parsed RTCP packet into items for single streams or for the session, and tells which
 * stream an item is for. `flatten_rtcp` appends one item for each list entry, except that a NACK
 * keeps its entries together, and TWCC, REMB and application feedback pass whole. The sender SSRC
 * of NACK, PLI and FIR packets is not carried over.
 */
#include "engine/media/rtcp/rtcp_fb.h"

#include <type_traits>
#include <utility>

#include "engine/media/codec/overload.h"

namespace telvo::media {

std::optional<Ssrc> RtcpFb::ssrc() const {
  return std::visit(
      [](const auto& fb) -> std::optional<Ssrc> {
        using T = std::decay_t<decltype(fb)>;
        if constexpr (std::is_same_v<T, Twcc> || std::is_same_v<T, AppSpecificFeedback>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, Remb>) {
          // The media source field of a REMB is always 0: the SSRCs it
          // speaks for are its list.
          return fb.ssrcs.empty() ? fb.ssrc : Ssrc{fb.ssrcs.front()};
        } else {
          return fb.ssrc;
        }
      },
      item);
}

// Takes the packet by value so that lists and payloads can be moved out of it.
void flatten_rtcp(Rtcp rtcp, std::vector<RtcpFb>& out) {
  const auto push = [&](auto&& fb) { out.push_back(RtcpFb{std::forward<decltype(fb)>(fb)}); };
  std::visit(Overload{
                 [&](SenderReport& sr) {
                   // A sender report with two blocks gives three items.
                   push(sr.sender_info);
                   for (const auto& block : sr.reports) push(block);
                 },
                 [&](ReceiverReport& rr) {
                   // Without blocks, a receiver report gives no item.
                   for (const auto& block : rr.reports) push(block);
                 },
                 [&](ExtendedReport& xr) {
                   for (auto& block : xr.blocks) {
                     if (auto* rrtr = std::get_if<Rrtr>(&block)) {
                       push(RtcpFb::Rrtr{xr.ssrc, rrtr->ntp_time});
                     } else {
                       // Any block other than a reference time is read as a DLRR; `std::get` would
                       // throw on a third kind.
                       for (const auto& item : std::get<Dlrr>(block).items) push(item);
                     }
                   }
                 },
                 [&](Descriptions& sdes) {
                   for (const auto& chunk : sdes.reports) push(chunk);
                 },
                 [&](Goodbye& bye) {
                   for (const auto& ssrc : bye.reports) push(RtcpFb::Goodbye{ssrc});
                 },
                 [&](Nack& nack) {
                   push(RtcpFb::Nack{nack.ssrc, std::move(nack.reports)});
                 },
                 [&](Pli& pli) { push(RtcpFb::Pli{pli.ssrc}); },
                 [&](Fir& fir) {
                   // Each entry names its own target, so one packet can address several streams.
                   for (const auto& entry : fir.reports) push(entry);
                 },
                 [&](Twcc& twcc) { push(std::move(twcc)); },
                 [&](Remb& remb) { push(std::move(remb)); },
                 [&](AppSpecificFeedback& app) { push(std::move(app)); },
             },
             rtcp.item);
}

}  // namespace telvo::media
