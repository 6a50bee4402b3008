#pragma once
// Bulk transfers through a simulated path for the rate-control tests and the
// bottleneck benchmark: a path of two bottleneck ways (rate, drop-tail
// queue, propagation delay, random loss) that flows may share, and a flow of
// two of our stacks over it that keeps one stream full as the carrier does
// and echoes small probes on another.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "tests/engine/sctp/harness.h"

namespace telvo::sctp::testing {

inline constexpr double kPathBitsPerSecond = 50e6;
inline constexpr uint64_t kPathQueueBytes = 64 * 1024;
// What DTLS adds to every datagram (record header, explicit nonce and tag
// of AES-GCM), which a relay's rate limit counts as UDP payload.
inline constexpr uint32_t kDtlsOverhead = 37;
inline constexpr size_t kFileMessage = 64 * 1024;
inline constexpr uint16_t kFileStream = 4;
inline constexpr uint16_t kProbeStream = 1;
// The application's turn: writes happen at most this often, as the
// carrier's I/O thread tops up the association at each of its turns.
inline constexpr Duration kTurn = std::chrono::milliseconds(1);

// The two ways of one path, which flows through it share.
struct Path {
  std::array<std::shared_ptr<Bottleneck>, 2> links;
  Duration rtt;
  double loss = 0;
  double bits_per_second = kPathBitsPerSecond;
  // The payload bytes per second the link carries in full datagrams.
  double payload_rate() const;
};

Path make_path(Duration rtt, double loss, double bits_per_second = kPathBitsPerSecond, uint64_t queue = kPathQueueBytes);
// A wire plan through `path` (the data way from End::A).
WirePlan plan_through(const Path& path, uint64_t seed);

// Two of our stacks over a path: the client keeps 64 KiB messages on stream
// 4 coming as the carrier does (paced: the stream's unsent bytes under about 1 ms of
// sending at the lower of the pacing and delivery rates, at least 32 KiB,
// and the buffered bytes under its send limit; unpaced: the buffered bytes
// under 512 KiB), and, once asked to, a 16-byte probe on stream 1 every
// `probe_every`, which the server echoes at once.
class BulkFlow {
  SctpSide client_, server_;
  SidePeer a_, b_;

 public:
  BulkFlow(const Path& path, uint64_t seed, bool paced);

  // Starts the handshake at `at`; the flow writes once it is established.
  void start(Instant at);
  // The application's turn at the current instant: tops up the stream (up
  // to `limit` bytes in all) and sends a probe when one is due.
  void write_turn(size_t limit);
  // Reads both ends; false (the simulation goes on).
  bool read();

  // Probes from now on, one every `every`.
  void probe(Duration every) { probe_every_ = every; }

  bool established() const { return started_.has_value(); }
  Association& tx() { return *client_.association; }
  Association& rx() { return *server_.association; }
  size_t got() const { return got_; }
  OptInstant started() const { return started_; }
  const WayCounts& data_way() const { return sim.wire.counts(End::A); }

  Simulation sim;
  std::vector<Duration> round_trips;

 private:
  void set_up();
  bool may_write();

  bool paced_;
  const std::vector<uint8_t> file_message_ = std::vector<uint8_t>(kFileMessage, 0x5A);
  size_t written_ = 0, got_ = 0;
  OptInstant started_, next_probe_;
  std::optional<Duration> probe_every_;
  std::vector<Instant> probes_sent_;
  size_t echoes_ = 0;
};

// Runs the flows' turns on one clock until `until`, or until `done` holds
// after a turn.
template <class... Flows>
void run_turns(Instant until, size_t limit, const std::function<bool()>& done, Flows&... flows) {
  Simulation* sims[] = {&flows.sim...};
  while (sims[0]->now < until && !(done && done())) {
    (flows.write_turn(limit), ...);
    run_together(sims, std::min(sims[0]->now + kTurn, until), [&] {
      (flows.read(), ...);
      return false;
    });
  }
}

}  // namespace telvo::sctp::testing
