// The media session's RTCP receive path: a protected compound packet is
// opened, parsed, flattened into feedback items and each item applied to
// the stream or session state it names.
#include <algorithm>
#include <type_traits>

#include "engine/common/fatal.h"
#include "engine/media/codec/overload.h"
#include "engine/media/rtcp/report_rtt.h"
#include "engine/media/session/session.h"

namespace telvo::media {

namespace {

// Without a round-trip estimate, a packet resent this recently is taken to
// be still on its way.
constexpr Duration kDefaultNackRtt = std::chrono::milliseconds(100);

// The 32-bit value `v` in the 2^32-wide cycle nearest to `reference`.
uint64_t extend_u32(uint64_t reference, uint32_t v) { return extend_u32_timestamp(reference, v); }

}  // namespace

bool Session::handle_rtcp(Instant now, std::span<const uint8_t> packet, DirtyGuard& guard) {
  if (!srtp_rx_) return false;
  auto plain = srtp_rx_->unprotect_rtcp(packet);
  if (!plain) return false;
  std::vector<Rtcp> items = Rtcp::parse_compound(SharedBytes(std::move(*plain)));
  if (raw_packets_) {
    for (const auto& item : items) raw_packets_->push_back(RawPacket{RawPacket::RtcpRx{item}});
  }
  std::vector<RtcpFb> fbs;
  for (auto& item : items) flatten_rtcp(std::move(item), fbs);

  // An item counts as taken up even when no stream matches it: only a
  // packet of nothing but application feedback leaves the timers alone.
  bool taken_up = false;
  bool twcc = false;
  for (auto& fb : fbs) {
    taken_up |= !std::holds_alternative<AppSpecificFeedback>(fb.item);
    twcc |= std::holds_alternative<Twcc>(fb.item);
    apply_feedback(std::move(fb), now);
  }
  // One rate change for the whole packet, after every report went into the
  // estimate.
  if (twcc && bwe_) {
    if (auto estimate = bwe_->last_estimate()) pacer_.set_rates(*estimate, bwe_->overusing(), padding_possible());
  }
  if (!taken_up) guard.timeout_dirty = false;
  return true;
}

void Session::apply_feedback(RtcpFb fb, Instant now) {
  std::visit(Overload{
                 [&](const DlrrItem& item) {
                   if (!is_local_ssrc(item.ssrc)) return;
                   const auto rtt = rtt_from_report(now, item.last_rr_time, item.last_rr_delay);
                   for (auto& [ssrc, stream] : streams_rx_.streams()) stream.rtt = rtt;
                 },
                 [&](const RtcpFb::Rrtr& rrtr) {
                   dlrr_sources_.record(rrtr.ssrc, compact_ntp(ntp_from_unix(rrtr.ntp_time)), now);
                 },
                 [&](const Twcc& report) { apply_twcc(report, now); },
                 [&](AppSpecificFeedback& app) { app_feedback_ = std::move(app); },
                 [&](const auto& routed) {
                   using T = std::decay_t<decltype(routed)>;
                   const Ssrc ssrc = *fb.ssrc();
                   if constexpr (std::is_same_v<T, SenderInfo> || std::is_same_v<T, Sdes> ||
                                 std::is_same_v<T, RtcpFb::Goodbye>) {
                     if (StreamRx* stream = streams_rx_.stream(ssrc)) apply_to_rx(*stream, fb, now);
                   } else if constexpr (std::is_same_v<T, ReceptionReport>) {
                     if (StreamTx* stream = stream_tx_owning(ssrc)) apply_to_tx(*stream, fb, now);
                   } else {
                     if (StreamTx* stream = stream_tx(ssrc)) apply_to_tx(*stream, fb, now);
                   }
                 },
             },
             fb.item);
}

void Session::apply_to_rx(StreamRx& stream, const RtcpFb& fb, Instant now) {
  if (const auto* info = std::get_if<SenderInfo>(&fb.item)) {
    const uint64_t previous = stream.last_sender_report ? stream.last_sender_report->rtp_time : 0;
    const uint32_t clock_rate = stream.clock_rate() == 0 ? 1 : stream.clock_rate();
    StreamRx::SenderReport report;
    report.arrival = now;
    report.ntp_time = ntp_from_unix(info->ntp_time);
    report.info = *info;
    report.rtp_time = extend_u32(previous, static_cast<uint32_t>(info->rtp_time.value));
    report.info.rtp_time = MediaTime{report.rtp_time, Frequency{clock_rate}};
    report.clock_rate = clock_rate;
    stream.last_sender_report = report;
  } else if (const auto* sdes = std::get_if<Sdes>(&fb.item)) {
    auto cname = std::ranges::find(sdes->values, SdesType::CNAME, &std::pair<SdesType, std::string>::first);
    if (cname != sdes->values.end() && !cname->second.empty()) stream.cname = cname->second;
  }
  // A goodbye changes nothing: the stream goes when its bindings expire.
}

void Session::apply_to_tx(StreamTx& stream, const RtcpFb& fb, Instant now) {
  StreamTxFeedback& feedback = stream.feedback;
  std::visit(Overload{
                 [&](const ReceptionReport& block) {
                   // A block on the RTX SSRC tells only that the peer knows
                   // it; its numbers count the repair packets, and its
                   // sender-report echo is empty (we report on the main
                   // SSRC), so it must not replace what the main block says.
                   if (stream.rtx() == block.ssrc) {
                     stream.rtx_acked = true;
                     return;
                   }
                   stream.main_acked = true;
                   feedback.rtt = rtt_from_report(now, block.last_sr_time, block.last_sr_delay);
                   const uint64_t max_seq = extend_u32(stream.last_sent_seq().value, block.max_seq);
                   feedback.last_report = StreamTxFeedback::StoredReport{block, max_seq};
                   feedback.record_loss(max_seq, static_cast<float>(block.fraction_lost / 255.0));
                 },
                 [&](const RtcpFb::Nack& nack) {
                   ++feedback.nacks;
                   const ResendCache& cache = stream.resend_cache();
                   const auto last = cache.last_inserted();
                   if (cache.slot_count() == 0 || !last) return;
                   const Duration rtt = feedback.rtt.value_or(kDefaultNackRtt);
                   const auto request = [&](uint16_t wire) {
                     if (const auto seq = extend_u16_seq(last->value, wire)) stream.request_resend(*seq, now, rtt);
                   };
                   for (const auto& entry : nack.reports) {
                     request(entry.pid);
                     for (unsigned bit = 0; bit < 16; ++bit) {
                       if (entry.blp & (1U << bit)) request(static_cast<uint16_t>(entry.pid + bit + 1));
                     }
                   }
                 },
                 [&](const RtcpFb::Pli&) {
                   ++feedback.plis;
                   feedback.pending_keyframe_request = FeedbackKind::Pli;
                 },
                 [&](const FirEntry&) {
                   ++feedback.firs;
                   feedback.pending_keyframe_request = FeedbackKind::Fir;
                 },
                 [&](const Remb& remb) { feedback.remb_bitrate = static_cast<double>(remb.bitrate); },
                 [](const Twcc&) {
                   fatal("internal error: entered unreachable code: TWCC should be handled on session level");
                 },
                 [](const auto&) { fatal("internal error: entered unreachable code: feedback for a receive stream"); },
             },
             fb.item);
}

bool Session::is_local_ssrc(Ssrc ssrc) const {
  return (cached_sender_ssrc_ != Ssrc{} && ssrc == cached_sender_ssrc_) || streams_tx_.contains(ssrc);
}

StreamTx* Session::stream_tx_owning(Ssrc ssrc) {
  if (StreamTx* stream = stream_tx(ssrc)) return stream;
  auto it = std::ranges::find_if(streams_tx_, [&](const auto& entry) { return entry.second.rtx() == ssrc; });
  return it == streams_tx_.end() ? nullptr : &it->second;
}

void Session::apply_twcc(const Twcc& report, Instant now) {
  const uint64_t counter = twcc_send_.apply_report(report, now);
  if (!bwe_) return;
  const auto records = twcc_send_.records_of_report(counter);
  if (!records.empty()) bwe_->handle_report(records, now, *budget_);
}

}  // namespace telvo::media
