#pragma once
// The media parts of a statistics snapshot: the loss and round-trip time of
// the transport-wide feedback, and the per-stream ingress and egress records.
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "engine/common/time.h"
#include "engine/media/session/session.h"
#include "engine/media/streams/twcc_register.h"
#include "engine/session/stats.h"

namespace telvo::rtc {

// The share of the packets sent in the last second (by the newest covered
// records, back to the first one sent before `now` minus 1 s) that the
// peer's feedback reports as never received; none without a covered record.
std::optional<float> egress_loss_fraction(const std::deque<media::TwccSendRecord>& records, Instant now);

// From the newest send record a feedback report covered: when the report
// was applied minus when the packet left (zero if negative).
std::optional<Duration> transport_rtt(const std::deque<media::TwccSendRecord>& records);

// The RFC 3550 fraction lost of the transport-wide receive register since
// the previous snapshot.
class IngressLoss {
 public:
  std::optional<float> sample(const media::TwccRecvRegister& register_);

 private:
  uint64_t expected_ = 0;
  uint64_t received_ = 0;
};

// The packet-weighted mean fraction lost of a send stream's loss history
// ((extended highest sequence number, fraction) per report); afterwards
// only the newest entry remains as the base of the next snapshot.
std::optional<float> weighted_loss(std::vector<std::pair<uint64_t, float>>& history);

// One record per (mid, rid) of the receive streams that received anything
// (the probe stream never counts); streams of one key are added up.
std::vector<MediaIngressStats> ingress_stats(media::ReceiveStreams& streams, Instant now);

// One record per (mid, rid) of the send streams that sent anything; of two
// streams of one key the later one's record stands.
std::vector<MediaEgressStats> egress_stats(std::map<Ssrc, media::StreamTx>& streams, Instant now);

// Adds `other`'s counts into `into`: both must be of one key.
void merge_ingress(MediaIngressStats& into, const MediaIngressStats& other);

}  // namespace telvo::rtc
