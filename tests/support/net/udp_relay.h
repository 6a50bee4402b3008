#pragma once
// A UDP relay inside the test, standing between two peers on loopback to give
// their path what loopback lacks: added delay, reordering, random loss and a
// rate limit with a bounded queue. Each real endpoint (an IPv4 address and
// port) gets a stand-in socket of the relay's own; a datagram that reaches
// the stand-in of X from Y is sent on to X from the stand-in of Y. A test
// hands each side the other's candidates rewritten to their stand-ins
// (`rewrite_candidate`), so each side sees only stand-ins and ICE pairs them
// like any other addresses; a source the relay has not seen yet gets its
// stand-in on first sight, as a peer-reflexive address would.
//
// The path has two ends, a and b, and every endpoint sits at one of them.
// The datagrams towards one end pass that end's bottleneck (rate limit,
// queue, reordering) whichever pair of peers they belong to, so several
// flows through one relay share one queue each way, as the flows on one
// access link do. The relay counts what happens to each flow's datagrams.
//
// The relay runs one thread of its own.
#include <netinet/in.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace telvo::testing {

// What the relay does to each way.
struct RelayPlan {
  std::chrono::microseconds delay{0};  // added to every datagram
  double reorder = 0;                  // chance that a datagram is held back and sent after the next one
  double loss = 0;                     // chance that a datagram past the queue never arrives
  uint64_t rate_bytes_per_s = 0;       // 0: no limit
  size_t queue_bytes = 256 * 1024;     // with a rate limit: datagrams that find this much waiting are dropped
  uint64_t seed = 1;
};

// The two ends of the relayed path.
enum class PathEnd : uint8_t { a, b };

// Where an endpoint sits: its end of the path, and the flow (the pair of
// peers talking to each other) its datagrams are counted under.
struct RelayPlace {
  PathEnd end = PathEnd::a;
  uint32_t flow = 0;
};

// What became of the datagrams towards one end, of one flow or of all.
struct WayCounts {
  uint64_t arrived = 0;        // reached the relay
  uint64_t queue_dropped = 0;  // found the queue full
  uint64_t lost = 0;           // passed the queue and fell to the plan's random loss
  uint64_t forwarded = 0;
  uint64_t forwarded_bytes = 0;

  // The share of what arrived that the full queue dropped.
  double queue_drop_share() const {
    return arrived > 0 ? static_cast<double>(queue_dropped) / static_cast<double>(arrived) : 0;
  }
  WayCounts& operator+=(const WayCounts& other);
};

// What the relay has done so far, both ways and every flow together.
struct RelayCounts {
  uint64_t forwarded = 0;
  uint64_t dropped = 0;    // by a full queue
  uint64_t lost = 0;       // by random loss
  uint64_t reordered = 0;  // held back behind a later datagram
};

class UdpRelay {
 public:
  explicit UdpRelay(RelayPlan plan);
  ~UdpRelay();
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;

  // The relay's stand-in for `real`, which sits at `place`: datagrams sent
  // to it go on to `real`. An endpoint keeps the place it was first given.
  std::expected<sockaddr_in, std::string> stand_in(const sockaddr_in& real, RelayPlace place);
  // An ICE candidate line (with or without "a=") of an endpoint at `place`,
  // whose address and port are replaced by the stand-in of the ones it
  // names; none for a candidate the relay cannot carry (not UDP, not IPv4)
  // or a line that is no candidate.
  std::optional<std::string> rewrite_candidate(std::string_view line, RelayPlace place);

  RelayCounts counts() const;
  // The datagrams towards `end`: of `flow` alone, or of every flow.
  WayCounts towards(PathEnd end, std::optional<uint32_t> flow = std::nullopt) const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Datagram {
    Clock::time_point at;
    uint64_t order = 0;
    int from_fd = -1;
    sockaddr_in to{};
    RelayPlace place;  // of the endpoint it goes to
    std::vector<uint8_t> bytes;
  };
  struct Later {
    bool operator()(const Datagram& a, const Datagram& b) const {
      return a.at != b.at ? a.at > b.at : a.order > b.order;
    }
  };
  // The bottleneck towards one end.
  struct Link {
    Clock::time_point free_at{};
    std::optional<Datagram> held;
  };
  struct Endpoint {
    int fd = -1;
    sockaddr_in real{};
    RelayPlace place;
  };

  void run();
  // Reads a few datagrams from stand-in `index`; whether more may be waiting.
  bool receive(size_t index);
  void schedule(Datagram datagram);
  void push(Datagram datagram);
  void release_due(Clock::time_point now);
  // The stand-in index for `real`, made at `place` when missing; -1 when no socket could be made.
  int endpoint_for(const sockaddr_in& real, RelayPlace place);
  double random_unit();
  // Adds `change` to the counts of the way `place` names.
  void count(RelayPlace place, const WayCounts& change);

  const RelayPlan plan_;
  int wake_fd_ = -1;
  std::atomic<bool> stop_{false};

  mutable std::mutex mutex_;  // endpoints_ and by_real_, shared with the callers of stand_in
  std::vector<Endpoint> endpoints_;
  std::map<std::pair<uint32_t, uint16_t>, size_t> by_real_;

  // Only the relay thread touches these.
  std::vector<Datagram> queue_;  // a heap ordered by Later
  std::array<Link, 2> links_;    // by the end they lead to
  uint64_t next_order_ = 0;
  uint64_t random_state_;

  mutable std::mutex counts_mutex_;  // ways_, written by the relay thread, read by callers
  std::map<std::pair<PathEnd, uint32_t>, WayCounts> ways_;
  std::atomic<uint64_t> reordered_{0};
  std::thread thread_;
};

}  // namespace telvo::testing
