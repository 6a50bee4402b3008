// The statistics part of the session: a snapshot at most once per
// statistics interval, taken at the end of the timeout handling, and its
// records handed out by the output loop: the connection as a whole first,
// then each received and each sent media stream key.
#include "engine/session/media_stats.h"
#include "engine/session/rtc.h"
#include "engine/session/stats.h"

namespace telvo::rtc {

struct RtcStats : StatsSchedule {
  using StatsSchedule::StatsSchedule;
  IngressLoss ingress_loss;
};

void RtcStatsDelete::operator()(RtcStats* stats) const { delete stats; }

std::unique_ptr<RtcStats, RtcStatsDelete> Rtc::make_stats(std::optional<Duration> interval) {
  if (!interval) return nullptr;
  return std::unique_ptr<RtcStats, RtcStatsDelete>(new RtcStats(*interval));
}

void Rtc::stats_handle_timeout(Instant now) {
  if (!stats_ || !stats_->take_due(now)) return;
  PeerStats peer;
  peer.timestamp = now;
  peer.received_bytes = received_bytes_;
  peer.sent_bytes = sent_bytes_;
  peer.media_bytes_received = media_.media_bytes_received();
  peer.media_bytes_sent = media_.media_bytes_sent();
  if (const media::Bwe* bwe = media_.bwe()) peer.bandwidth_estimate = bwe->last_estimate();
  peer.egress_loss_fraction = egress_loss_fraction(media_.twcc_send().records(), now);
  peer.ingress_loss_fraction = stats_->ingress_loss.sample(media_.twcc_recv());
  peer.transport_rtt = transport_rtt(media_.twcc_send().records());
  if (send_path_)
    peer.selected_pair =
        selected_pair_stats(send_path_->proto, send_path_->source, send_path_->destination, ice_.nominated_pair());
  stats_->push(std::move(peer));
  for (auto& record : ingress_stats(media_.streams_rx(), now)) stats_->push(std::move(record));
  for (auto& record : egress_stats(media_.streams_tx(), now)) stats_->push(std::move(record));
  mark_both_dirty();
}

std::optional<Event> Rtc::stats_poll_event() {
  if (!stats_) return std::nullopt;
  auto record = stats_->pop();
  if (!record) return std::nullopt;
  return std::visit([](auto& r) { return Event{std::move(r)}; }, *record);
}

OptInstant Rtc::stats_poll_timeout() const { return stats_ ? stats_->next_due() : std::nullopt; }

}  // namespace telvo::rtc
