#pragma once
// A UDP relay inside the test, standing between two peers on loopback to give
// their path what loopback lacks: added delay, reordering and a rate limit
// with a bounded queue. Each real endpoint (an IPv4 address and port) gets a
// stand-in socket of the relay's own; a datagram that reaches the stand-in of
// X from Y is sent on to X from the stand-in of Y. A test hands each side the
// other's candidates rewritten to their stand-ins (`rewrite_candidate`), so
// each side sees only stand-ins and ICE pairs them like any other addresses;
// a source the relay has not seen yet gets its stand-in on first sight, as a
// peer-reflexive address would.
//
// The relay runs one thread of its own; every way (the datagrams towards one
// endpoint) has its own rate limit, queue and reordering.
#include <netinet/in.h>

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
  uint64_t rate_bytes_per_s = 0;       // 0: no limit
  size_t queue_bytes = 256 * 1024;     // with a rate limit: datagrams that find this much waiting are dropped
  uint64_t seed = 1;
};

// What the relay has done so far.
struct RelayCounts {
  uint64_t forwarded = 0;
  uint64_t dropped = 0;    // by a full queue
  uint64_t reordered = 0;  // held back behind a later datagram
};

class UdpRelay {
 public:
  explicit UdpRelay(RelayPlan plan);
  ~UdpRelay();
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;

  // The relay's stand-in for `real`: datagrams sent to it go on to `real`.
  std::expected<sockaddr_in, std::string> stand_in(const sockaddr_in& real);
  // An ICE candidate line (with or without "a=") whose address and port are
  // replaced by the stand-in of the ones it names; none for a candidate the
  // relay cannot carry (not UDP, not IPv4) or a line that is no candidate.
  std::optional<std::string> rewrite_candidate(std::string_view line);

  RelayCounts counts() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Datagram {
    Clock::time_point at;
    uint64_t order = 0;
    int from_fd = -1;
    sockaddr_in to{};
    std::vector<uint8_t> bytes;
  };
  struct Later {
    bool operator()(const Datagram& a, const Datagram& b) const {
      return a.at != b.at ? a.at > b.at : a.order > b.order;
    }
  };
  struct Way {
    Clock::time_point free_at{};
    std::optional<Datagram> held;
  };
  struct Endpoint {
    int fd = -1;
    sockaddr_in real{};
  };

  void run();
  void receive(size_t index);
  void schedule(size_t to_index, Datagram datagram);
  void push(Datagram datagram);
  void release_due(Clock::time_point now);
  // The stand-in index for `real`, made when missing; -1 when no socket could be made.
  int endpoint_for(const sockaddr_in& real);
  double random_unit();

  const RelayPlan plan_;
  int wake_fd_ = -1;
  std::atomic<bool> stop_{false};

  mutable std::mutex mutex_;  // endpoints_ and by_real_, shared with the callers of stand_in
  std::vector<Endpoint> endpoints_;
  std::map<std::pair<uint32_t, uint16_t>, size_t> by_real_;

  // Only the relay thread touches these.
  std::vector<Datagram> queue_;  // a heap ordered by Later
  std::map<size_t, Way> ways_;
  uint64_t next_order_ = 0;
  uint64_t random_state_;

  std::atomic<uint64_t> forwarded_{0}, dropped_{0}, reordered_{0};
  std::thread thread_;
};

}  // namespace telvo::testing
