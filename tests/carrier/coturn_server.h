#pragma once
// Test helpers around a real TURN server: coturn started on 127.0.0.1 with a
// free port and long-term credentials, stopped when the helper goes; and a
// plain UDP socket on loopback that the tests move datagrams with.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "carrier/turn/turn_client.h"
#include "engine/common/socket_addr.h"
#include "engine/common/time.h"

namespace telvo::carrier::testing {

inline constexpr const char* kTurnUser = "telvo";
inline constexpr const char* kTurnPassword = "relay-pass";
inline constexpr const char* kTurnRealm = "telvo.test";

// A bound UDP socket on 127.0.0.1 with an ephemeral port.
class UdpSocket {
 public:
  UdpSocket();
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  const SocketAddr& local() const { return local_; }
  void send_to(const SocketAddr& to, std::span<const uint8_t> bytes) const;
  // One datagram, or none when nothing came within `wait`.
  std::optional<std::vector<uint8_t>> receive(std::chrono::milliseconds wait, SocketAddr* from = nullptr) const;

 private:
  int fd_ = -1;
  SocketAddr local_;
};

// A coturn process of the test's own; the destructor ends it.
class CoturnServer {
 public:
  // Starts turnserver and waits until it answers a Binding request.
  // `stale_nonce_seconds` > 0 makes it rotate nonces (438 answers).
  explicit CoturnServer(int stale_nonce_seconds = 0);
  ~CoturnServer();
  CoturnServer(const CoturnServer&) = delete;
  CoturnServer& operator=(const CoturnServer&) = delete;

  const SocketAddr& address() const { return address_; }
  bool running() const { return ready_; }
  uint16_t min_relay_port() const { return min_port_; }
  uint16_t max_relay_port() const { return static_cast<uint16_t>(min_port_ + 19); }
  std::string log() const;

 private:
  pid_t pid_ = -1;
  SocketAddr address_;
  uint16_t min_port_ = 0;
  std::filesystem::path dir_;
  bool ready_ = false;
};

// One TURN client on its own socket, driven by the monotonic clock plus a
// skew that lets a test jump to the client's far deadlines (refreshes). It
// records what went out and what came back.
class TurnDriver {
 public:
  explicit TurnDriver(const CoturnServer& server);

  Instant now() const { return monotonic_now() + skew_; }
  TurnClient& client() { return client_; }
  const TurnClient& client() const { return client_; }
  UdpSocket& socket() { return socket_; }

  // Sends the client's queue to the server.
  void flush();
  // One turn: at most one datagram in (waiting up to `wait`), timers, queue out.
  void step(std::chrono::milliseconds wait = std::chrono::milliseconds(20));
  template <class Done>
  bool run_until(Done done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const Instant end = monotonic_now() + limit;
    while (!done()) {
      if (monotonic_now() > end) return false;
      step();
    }
    return true;
  }
  // Sends one datagram to `peer` through the relay, binding a channel first
  // when there is none yet.
  bool relay(const SocketAddr& peer, std::span<const uint8_t> data);
  // Jumps the clock to the next deadline and serves it.
  bool jump_to_deadline();
  // Jumps from deadline to deadline until a request of `type` has gone out
  // and been answered.
  bool jump_until_sent(uint16_t type);
  // No request is waiting for its answer: the next deadline is a refresh.
  bool idle() const;

  std::map<uint16_t, int> requests_sent;  // by message type
  std::map<uint16_t, int> errors_seen;    // by error code
  std::vector<std::pair<SocketAddr, std::vector<uint8_t>>> relayed;

 private:
  const CoturnServer& server_;
  UdpSocket socket_;
  Duration skew_{0};
  TurnClient client_;
};

}  // namespace telvo::carrier::testing
