#pragma once
// Test helpers around a real TURN server: coturn started on 127.0.0.1 with a
// free port and long-term credentials, stopped when the helper goes; and a
// plain UDP socket on loopback that the tests move datagrams with.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/common/socket_addr.h"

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

}  // namespace telvo::carrier::testing
