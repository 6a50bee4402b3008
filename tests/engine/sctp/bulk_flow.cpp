/*
 * Drives a file-like transfer and a small echo probe between two associations over a simulated
 * path with a bottleneck each way. Each turn, writing tops up the sender until its buffering
 * limits or the byte target stop it. Reading then drains both ends, echoes probes and records
 * round trips. Writing does nothing until both ends are established, and its first pass after that
 * sets up the streams, which reading waits for.
 */
#include "tests/engine/sctp/bulk_flow.h"

#include <algorithm>

namespace telvo::sctp::testing {
namespace {

TransportConfigPtr config() { return std::make_shared<TransportConfig>(*TransportConfig::make(262144)); }

}  // namespace

// At 50 Mbit/s this gives about 5.89 million bytes per second.
double Path::payload_rate() const {
  // A full DATA packet of the engine's MTU: 1062 bytes of user data in
  // 1090 of SCTP, plus DTLS.
  return bits_per_second / 8 * 1062 / (1090 + kDtlsOverhead);
}

Path make_path(Duration rtt, double loss, double bits_per_second, uint64_t queue) {
  Path p{{}, rtt, loss, bits_per_second};
  for (auto& link : p.links) {
    link = std::make_shared<Bottleneck>();
    link->rate_bytes_per_s = bits_per_second / 8;
    link->queue_bytes = queue;
    link->overhead_bytes = kDtlsOverhead;
  }
  return p;
}

// The plan shares the path's bottlenecks, so flows built from one path compete for the same
// queues.
WirePlan plan_through(const Path& path, uint64_t seed) {
  WirePlan plan;
  plan.seed = seed;
  plan.drop = path.loss;
  plan.min_delay = plan.max_delay = path.rtt / 2;
  plan.links = path.links;
  plan.keep_log = false;
  return plan;
}

BulkFlow::BulkFlow(const Path& path, uint64_t seed, bool paced)
    : client_(seed * 2 + 1, config()), server_(seed * 2 + 2, config()), a_(client_), b_(server_),
      sim(a_, b_, plan_through(path, seed)), paced_(paced) {}

void BulkFlow::start(Instant at) {
  sim.now = at;
  client_.connect(sim.now);
}

void BulkFlow::write_turn(size_t limit) {
  if (client_.state() != AssociationState::Established || server_.state() != AssociationState::Established) return;
  if (!started_) set_up();
  auto& a = tx();
  // The limit rounds up to whole messages: 100000 lets two through, 131072 bytes.
  while (written_ < limit && may_write()) {
    if (!a.stream_write(kFileStream, file_message_, PayloadProtocolIdentifier::Binary)) break;
    written_ += kFileMessage;
  }
  if (probe_every_ && (!next_probe_ || sim.now >= *next_probe_)) {
    const std::vector<uint8_t> probe(16, static_cast<uint8_t>(probes_sent_.size()));
    if (a.stream_write(kProbeStream, probe, PayloadProtocolIdentifier::Binary)) probes_sent_.push_back(sim.now);
    // Counted from now even after a refused write, so missed probes are not made up in a burst.
    next_probe_ = sim.now + *probe_every_;
  }
}

bool BulkFlow::read() {
  if (!started_) return false;
  auto& b = rx();
  while (b.streams.contains(kFileStream)) {
    auto m = b.read_message(kFileStream);
    if (!m) break;
    got_ += m->length();
  }
  while (b.streams.contains(kProbeStream)) {
    auto m = b.read_message(kProbeStream);
    if (!m) break;
    std::vector<uint8_t> echo(m->length());
    (void)m->read(echo);
    (void)b.stream_write(kProbeStream, echo, PayloadProtocolIdentifier::Binary);
  }
  auto& a = tx();
  while (a.streams.contains(kProbeStream)) {
    auto m = a.read_message(kProbeStream);
    if (!m) break;
    // Echoes pair with send times by order alone, which is why only accepted probes are recorded.
    if (echoes_ < probes_sent_.size()) round_trips.push_back(sim.now - probes_sent_[echoes_++]);
  }
  client_.events.clear();
  server_.events.clear();
  return false;
}

void BulkFlow::set_up() {
  started_ = sim.now;
  if (!paced_) {
    for (auto* side : {&tx(), &rx()}) {
      side->pacing_disabled = true;
      side->pacer.reset();
    }
  }
  (void)tx().open_local_stream(kFileStream);
  (void)tx().open_local_stream(kProbeStream);
}

bool BulkFlow::may_write() {
  auto& a = tx();
  const uint64_t buffered = a.stream_buffered_amount(kFileStream).value_or(0);
  const auto s = a.rate_sample(sim.now);
  if (!paced_ || s.pacing_kbps == 0) return buffered + kFileMessage <= 512 * 1024 || buffered == 0;
  // A zero delivery rate counts as no measurement, leaving the pacing rate to decide.
  const uint64_t kbps = std::min(s.pacing_kbps, s.delivery_kbps > 0 ? s.delivery_kbps : s.pacing_kbps);
  // At 40000 kbps one millisecond is 5000 bytes, so the 32 KiB floor applies.
  const uint64_t unsent = std::max<uint64_t>(kbps / 8, 32 * 1024);
  // At 50000 kbps, 40 ms RTT and no queue delay this is 2250000 bytes, inside the clamp.
  const uint64_t limit = std::clamp<uint64_t>(
      uint64_t{s.pacing_kbps} * (2 * uint64_t{s.min_rtt_ms} + 100 + s.queue_delay_ms) / 4, 512 * 1024, 4 * 1024 * 1024);
  return a.pending_queue.stream_bytes(kFileStream) < unsent && buffered + kFileMessage <= limit;
}

}  // namespace telvo::sctp::testing
