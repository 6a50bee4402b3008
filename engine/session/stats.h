#pragma once
// The statistics records an `Rtc` takes at most once per statistics
// interval and hands out as events: one for the connection as a whole, one
// per received and one per sent media stream key.
#include <cstdint>
#include <deque>
#include <optional>
#include <variant>

#include "engine/common/ids.h"
#include "engine/common/socket_addr.h"
#include "engine/common/time.h"
#include "engine/common/transport.h"
#include "engine/common/units.h"

namespace telvo::rtc {

// The path every datagram other than ICE's own leaves on, with the check
// history of the ICE pair it came from.
struct SelectedPairStats {
  TransportProtocol proto = TransportProtocol::udp;
  SocketAddr local;
  SocketAddr remote;
  // Binding requests of the nominated pair that were answered, and the sum
  // of their round-trip times (zero without a nominated pair).
  uint64_t answered_requests = 0;
  Duration rtt_total = Duration::zero();
  // The round-trip time of the pair's newest answered check.
  std::optional<Duration> last_rtt;
};

// The connection as a whole at one snapshot.
struct PeerStats {
  Instant timestamp;
  // Datagram bytes handed in to and out of the `Rtc`.
  uint64_t received_bytes = 0;
  uint64_t sent_bytes = 0;
  // RTP media payload bytes delivered by the receive path and sent.
  uint64_t media_bytes_received = 0;
  uint64_t media_bytes_sent = 0;
  std::optional<Bitrate> bandwidth_estimate;
  std::optional<float> egress_loss_fraction;
  std::optional<float> ingress_loss_fraction;
  std::optional<Duration> transport_rtt;
  // Present exactly when the `Rtc` has a send path.
  std::optional<SelectedPairStats> selected_pair;
};

// The receive streams of one (mid, rid) key at one snapshot; streams of the
// same key are added up.
struct MediaIngressStats {
  Mid mid;
  std::optional<Rid> rid;
  Instant timestamp;
  uint64_t bytes = 0;
  uint64_t packets = 0;
  uint64_t firs = 0;
  uint64_t plis = 0;
  uint64_t nacks = 0;
  std::optional<Duration> rtt;
  std::optional<float> loss;
  // Interarrival jitter (RFC 3550 section 6.4.1), in seconds.
  double jitter = 0;
  // What the sender said it sent in its latest sender report.
  std::optional<uint64_t> remote_packets_sent;
  std::optional<uint64_t> remote_bytes_sent;
};

// The send stream of one (mid, rid) key at one snapshot.
struct MediaEgressStats {
  Mid mid;
  std::optional<Rid> rid;
  Instant timestamp;
  uint64_t bytes = 0;
  uint64_t packets = 0;
  uint64_t firs = 0;
  uint64_t plis = 0;
  uint64_t nacks = 0;
  std::optional<Duration> rtt;
  std::optional<float> loss;
  // From the peer's latest reception report about this stream.
  std::optional<float> remote_fraction_lost;
  // The cumulative number lost, signed (RFC 3550 section 6.4.1).
  std::optional<int64_t> remote_packets_lost;
  std::optional<double> remote_jitter;
};

class CandidatePair;

// The send path and the check history of the ICE pair it came from;
// `nominated` may be null (then no request counts).
SelectedPairStats selected_pair_stats(TransportProtocol proto, SocketAddr local, SocketAddr remote,
                                      const CandidatePair* nominated);

// One record waiting to leave the session as its event.
using StatsRecord = std::variant<PeerStats, MediaIngressStats, MediaEgressStats>;

// When snapshots are due and the records not yet polled. The first
// snapshot follows one interval after the first timeout; later ones come at
// most once per interval, at the first timeout at or after it is due.
class StatsSchedule {
 public:
  explicit StatsSchedule(Duration interval) : interval_(interval) {}

  // Whether a snapshot is due at `now`; when it is, `now` becomes the last
  // snapshot instant. The first call only starts the clock.
  bool take_due(Instant now);
  // When the next snapshot is due; none before the first timeout.
  OptInstant next_due() const;

  void push(StatsRecord record) { queue_.push_back(std::move(record)); }
  // The oldest record not yet polled.
  std::optional<StatsRecord> pop();

 private:
  Duration interval_;
  OptInstant last_;
  std::deque<StatsRecord> queue_;
};

}  // namespace telvo::rtc
