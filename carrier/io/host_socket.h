#pragma once
// The carrier's own UDP sockets: descriptors, binding and the local address
// the system would use towards a server.
#include <expected>
#include <optional>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "carrier/carrier_error.h"
#include "engine/common/socket_addr.h"

namespace telvo::carrier {

// Requested receive and send buffer sizes: bursts must not be lost while
// the I/O thread holds the state lock.
inline constexpr int requested_socket_buffer = 4 * 1024 * 1024;

// Owns one file descriptor and closes it once.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// One bound UDP socket (close-on-exec) and the local address read back
// after binding.
struct HostSocket {
  OwnedFd fd;
  SocketAddr local;
};

// The ports tried, in order, before an ephemeral one when `first` is asked
// for: `first` and the next seven, never above 65535.
std::vector<uint16_t> ports_to_try(uint16_t first);

// Sets (when `set`) `option` (SO_RCVBUF or SO_SNDBUF) to the requested
// size, then reads it back and gives half the value the kernel reports (it
// doubles what it is given); none when setting or reading fails.
std::optional<int> socket_buffer_size(int fd, int option, bool set);

// Binds a UDP socket on `ip`: on `first_port` or one of the ports after it
// when asked, else (or when all of those are taken) on an ephemeral port.
// Buffers are asked for at the requested size; failures there are ignored.
std::expected<HostSocket, std::error_code> bind_udp_socket(const IpAddr& ip, std::optional<uint16_t> first_port);

// The primary socket: on `ip`, ephemeral port; a failure is the carrier's
// network error with the system's text.
std::expected<HostSocket, CarrierError> bind_primary_socket(const IpAddr& ip);

// One socket per address, each on `port` (or a port after it) when free;
// an address that cannot be bound is left out.
std::vector<HostSocket> bind_interface_sockets(std::span<const IpAddr> addresses, uint16_t port);

// The local IP the system would send from towards `destination` (the first
// server), found by connecting an unsent UDP socket; 192.0.2.1 port 9 when
// there is no server, and 127.0.0.1 when the probe fails.
IpAddr primary_local_address(const std::optional<SocketAddr>& destination);

}  // namespace telvo::carrier
