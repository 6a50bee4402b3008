// The media session's timeout step: one instant's timed work, in a fixed
// order, and the two feedback schedules it keeps.
#include <algorithm>

#include "engine/media/rtcp/report_block.h"
#include "engine/media/session/session.h"
#include "engine/media/streams/nack_generation.h"

namespace telvo::media {

namespace {

// Measured from the last due round of the whole session, not per stream.
constexpr Duration kNackInterval = std::chrono::milliseconds(33);
constexpr Duration kTwccInterval = std::chrono::milliseconds(50);
constexpr Duration kSweepInterval = std::chrono::seconds(10);
constexpr size_t kMaxDlrrItems = 50;
// Outside these two MTU bounds no TWCC report is built.
constexpr size_t kMinTwccMtu = 100;
constexpr size_t kMaxTwccMtu = 10100;

// Index into report_intervals: 0 for audio, 1 for other kinds, 2 while the kind is unknown.
// media_deadline uses the same mapping, and the two must agree or the session wakes at an instant
// when nothing is due.
uint8_t interval_selector(std::optional<sdp::MediaKind> kind) {
  if (!kind) return 2;
  return *kind == sdp::MediaKind::Audio ? 0 : 1;
}

bool contains(const std::vector<Mid>& mids, const Mid& mid) { return std::ranges::find(mids, mid) != mids.end(); }

}  // namespace

OptInstant Session::report_due(Ssrc ssrc, const StreamRx& stream) const {
  // The probe stream reports nothing; an unbound stream (made from the
  // answer before its first packet, or unseen since the sweep) reports
  // nothing either, so the peer's SSRCs cannot steer what we send.
  if (ssrc.value == 0 || !streams_rx_.is_bound(ssrc)) return std::nullopt;
  // Receive streams choose their interval by whether they have a repair SSRC: with one they use
  // entry 1, without one entry 0.
  return stream.last_report + settings_.report_intervals[stream.repair_ssrc() ? 1 : 0];
}

// Without a pending NACK there is no deadline. When one appears long after the last round, the
// result lies in the past and the round is due at once.
OptInstant Session::feedback_timeout() const {
  const auto& streams = streams_rx_.streams();
  const bool pending = std::ranges::any_of(streams, [](const auto& kv) { return kv.second.has_pending_nack(); });
  if (!pending) return std::nullopt;
  return last_nack_ + kNackInterval;
}

OptInstant Session::twcc_feedback_timeout() const {
  if (!twcc_ || !twcc_recv_.has_unreported()) return std::nullopt;
  return last_twcc_feedback_ + kTwccInterval;
}

// The order matters. Writes are packetized first so that the pacer sees their packets in this same
// step, and answer_dlrr must follow send_stream_reports because it looks for a sender report in
// feedback_.
std::expected<void, MediaStepError> Session::handle_timeout(Instant now) {
  if (closing_) return {};
  // A write that fails is reported, but the reports, feedback and pacing of
  // this instant still run: one bad frame must not stall the session.
  const std::optional<MediaStepError> failure = packetize_due_writes(now);
  const Ssrc sender = sender_ssrc();
  const OptInstant nack_at = feedback_timeout();
  // Decided once for all streams, before any NACK goes out; last_nack_ moves only after the round.
  const bool nack_due = nack_at && now >= *nack_at;
  receive_stream_feedback(now, sender, nack_due);
  send_stream_reports(now);
  sweep_ssrcs(now);
  answer_dlrr(now, sender);
  if (nack_due) last_nack_ = now;
  // An estimator is expected to come with a budget: budget_ is dereferenced here without a test of
  // its own.
  if (bwe_) bwe_->handle_timeout(now, padding_possible(), *budget_);
  run_pacer(now);
  twcc_feedback(now, sender);
  if (failure) return std::unexpected(*failure);
  return {};
}

// Takes only the first waiting write of each line; the rest wait for later steps, which
// media_deadline asks for. A write without a due time goes at once. The first error is kept and
// the remaining lines are still served.
std::optional<MediaStepError> Session::packetize_due_writes(Instant now) {
  std::optional<MediaStepError> failure;
  for (auto& media : media_) {
    if (media.writes().empty()) continue;
    const auto& due = media.writes().front().due;
    if (due && *due > now) continue;
    if (auto done = packetize(media); !done && !failure) failure = done.error();
  }
  return failure;
}

// Feedback needs a sender SSRC even when nothing is being sent. The first send stream lends its
// own; otherwise one is made up and cached, so that it stays the same from step to step and
// is_local_ssrc recognises it in the peer's answers.
Ssrc Session::sender_ssrc() {
  if (!streams_tx_.empty()) return streams_tx_.begin()->first;
  if (cached_sender_ssrc_.value == 0) cached_sender_ssrc_ = new_unused_ssrc();
  return cached_sender_ssrc_;
}

void Session::receive_stream_feedback(Instant now, Ssrc sender, bool nack_due) {
  auto& streams = streams_rx_.streams();
  // Reports go out per media line: one due stream makes all bound streams of its mid report. With
  // three simulcast streams and one of them due, three reports leave, and all three then share the
  // same last_report.
  due_mids_.clear();
  for (const auto& [ssrc, stream] : streams) {
    if (const auto due = report_due(ssrc, stream); due && now >= *due) due_mids_.push_back(stream.mid());
  }
  for (auto& [ssrc, stream] : streams) {
    // The exchange clears the request, so each one leads to a single message.
    if (const auto request = std::exchange(stream.pending_keyframe_request, std::nullopt)) {
      if (*request == FeedbackKind::Pli) {
        ++stream.stats.plis;
        feedback_.push_back(Rtcp{Pli{sender, ssrc}});
      } else {
        ++stream.stats.firs;
        Fir fir;
        fir.sender_ssrc = sender;
        // The number must change with every new request, since the peer uses it to tell a new FIR
        // from a repeated one.
        fir.reports.push(FirEntry{ssrc, stream.fir_seq++});
        feedback_.push_back(Rtcp{std::move(fir)});
      }
    }
    if (const auto bitrate = std::exchange(stream.remb_bitrate, std::nullopt)) {
      feedback_.push_back(Rtcp{Remb{sender, Ssrc{0}, static_cast<float>(*bitrate), {ssrc.value}}});
    }
    // The line may be due because of another stream, so this one's own binding is tested again.
    if (contains(due_mids_, stream.mid()) && streams_rx_.is_bound(ssrc)) {
      ReceiverReport report;
      report.sender_ssrc = sender;
      // Without a block the receiver report still goes out, only empty. The lost fraction is in
      // 255ths here: 51 gives a loss of 0.2.
      if (const auto block = build_report_block(stream, now)) {
        report.reports.push(*block);
        stream.stats.loss = static_cast<float>(block->fraction_lost) / 255.0F;
        stream.stats.jitter_rtp = block->jitter;
      }
      feedback_.push_back(Rtcp{std::move(report)});
      ExtendedReport xr;
      xr.ssrc = sender;
      // Gives the peer our time to echo. Its DLRR answer supplies the round-trip time in
      // apply_feedback, which in turn sets the NACK resend delay below.
      xr.blocks.emplace_back(Rrtr{instant_to_unix_time(now)});
      feedback_.push_back(Rtcp{std::move(xr)});
      stream.last_report = now;
    }
    if (nack_due && stream.has_pending_nack() && stream.nack_register()) {
      const auto pairs = nack_pairs(*stream.nack_register(), now, nack_resend_delay(stream.rtt));
      for (auto& nack : nack_items(sender, ssrc, pairs)) {
        ++stream.stats.nacks;
        feedback_.push_back(Rtcp{std::move(nack)});
      }
    }
    // Runs at every step, whether or not a report or NACK is due.
    stream.check_pause(now);
  }
}

void Session::send_stream_reports(Instant now) {
  // As with receive streams, one due stream brings in every stream of its line.
  due_mids_.clear();
  for (const auto& [ssrc, stream] : streams_tx_) {
    const Instant due = Instant::after_index(stream.report_state.last_sender_report,
                                             interval_selector(stream.report_state.kind), settings_.report_intervals);
    if (now >= due) due_mids_.push_back(stream.mid());
  }
  for (auto& [ssrc, stream] : streams_tx_) {
    if (!contains(due_mids_, stream.mid())) continue;
    queue_sender_report(stream, now);
    stream.report_state.last_sender_report = now;
  }
  for (auto& [ssrc, stream] : streams_tx_) {
    const Media* media = media_by_mid(stream.mid());
    // A stream outlives its media line only through a broken negotiation;
    // such a stream keeps sending what it has but never reports.
    if (media && !stream.report_state.kind) {
      // Filled in after the reports above, so a new stream is first judged by the interval for
      // unknown kinds, and a report sent in that same step has no CNAME beside it.
      stream.report_state.kind = media->kind();
      stream.report_state.cname = media->cname();
    }
    // Takes the first payload type with RTX that the line also lists. Once it is set the search is
    // not repeated.
    if (media && stream.rtx() && !stream.padding_pt()) {
      for (const auto& p : codecs_.telephone_event_filter(media->kind())) {
        if (p.rtx_pt && std::ranges::find(media->pts(), p.pt) != media->pts().end()) {
          stream.set_padding_pt(p.pt);
          break;
        }
      }
    }
    // Has to come before run_pacer, whose queue reports are taken from these streams.
    stream.account_queued(now);
  }
}

void Session::queue_sender_report(const StreamTx& stream, Instant now) {
  // The RTP time and the wall-clock time must describe the same instant, because the receiver uses
  // the pair to line up streams with each other.
  const uint64_t rtp_time = sender_report_rtp_time(stream.report_state.latest, now);
  const uint32_t clock_rate = stream.report_state.latest ? stream.report_state.latest->clock_rate : 0;
  SenderReport sr;
  sr.sender_info.ssrc = stream.ssrc();
  sr.sender_info.ntp_time = instant_to_unix_time(now);
  sr.sender_info.rtp_time = MediaTime{rtp_time, Frequency{clock_rate}};
  // The report's counters are 32 bits wide, so larger totals wrap.
  sr.sender_info.sender_packet_count = static_cast<uint32_t>(stream.packets());
  sr.sender_info.sender_octet_count = static_cast<uint32_t>(stream.bytes());
  feedback_.push_back(Rtcp{std::move(sr)});
  if (!stream.report_state.cname.empty()) {
    Sdes chunk;
    chunk.ssrc = stream.ssrc();
    chunk.values.push({SdesType::CNAME, stream.report_state.cname});
    Descriptions sdes;
    sdes.reports.push(std::move(chunk));
    feedback_.push_back(Rtcp{std::move(sdes)});
  }
}

void Session::sweep_ssrcs(Instant now) {
  // The sweep needs more than 10 seconds to have passed; at exactly 10 it still waits.
  if (now.saturating_since(last_sweep_) <= kSweepInterval) return;
  streams_rx_.sweep_bindings(now);
  last_sweep_ = now;
}

void Session::answer_dlrr(Instant now, Ssrc sender) {
  const bool sender_report =
      std::ranges::any_of(feedback_, [](const Rtcp& item) { return std::holds_alternative<SenderReport>(item.item); });
  // An extended report goes out beside a sender report only; with nothing
  // to answer there is no block to send.
  if (!sender_report || dlrr_sources_.empty()) return;
  Dlrr dlrr;
  for (const auto& source : dlrr_sources_.take(kMaxDlrrItems)) {
    // Sends the time the peer's report has waited here, so the peer can subtract it from its
    // round-trip measurement.
    dlrr.items.push_back({source.ssrc, source.last_rr_time, compact_delay(source.arrival, now)});
  }
  ExtendedReport xr;
  xr.ssrc = sender;
  xr.blocks.emplace_back(std::move(dlrr));
  feedback_.push_back(Rtcp{std::move(xr)});
}

bool Session::padding_possible() const {
  return std::ranges::any_of(media_, [&](const Media& m) { return m.find_padding_pt(codecs_.params()).has_value(); });
}

// Gives the pacer one fresh queue report per send stream. Packets are not sent here: poll_datagram
// later asks the pacer which queue may go.
void Session::run_pacer(Instant now) {
  std::vector<PacerQueueReport> reports;
  reports.reserve(streams_tx_.size());
  for (auto& [ssrc, stream] : streams_tx_) reports.push_back(stream.queue_report(now));
  pacer_.handle_timeout(now, std::move(reports));
  // A probe of the paced pacer: the chosen stream sends that much padding.
  if (auto padding = pacer_.take_padding_request()) {
    if (StreamTx* stream = stream_tx_by_mid_rid(padding->queue)) stream->set_padding_request(padding->bytes);
  }
}

void Session::twcc_feedback(Instant now, Ssrc sender) {
  const OptInstant due = twcc_feedback_timeout();
  if (!due || now < *due) return;
  // Moved on before the checks below, so a step that yields no report waits another 50 ms instead
  // of leaving a deadline in the past that would wake the session again at once.
  last_twcc_feedback_ = now;
  if (settings_.mtu < kMinTwccMtu || settings_.mtu > kMaxTwccMtu) return;
  auto report = twcc_recv_.build_report(sender, settings_.mtu);
  if (!report) return;
  const auto& streams = streams_rx_.streams();
  // The report concerns the whole transport, so the first receive stream's SSRC serves, or 0 when
  // there is none.
  report->ssrc = streams.empty() ? Ssrc{0} : streams.begin()->first;
  feedback_.push_back(Rtcp{std::move(*report)});
}

}  // namespace telvo::media
