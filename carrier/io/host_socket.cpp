/*
 * Creates and binds the UDP sockets and owns their descriptors. Each HostSocket comes from
 * bind_udp_socket, which picks a port, asks for large buffers and reads the bound address back;
 * the primary and interface functions differ in how they choose ports and treat failure. The local
 * address probe uses a temporary socket of its own. Since OwnedFd closes on destruction, early
 * error returns leave no descriptor open.
 */
#include "carrier/io/host_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace telvo::carrier {

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  // Without this test, self-assignment would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<uint16_t> ports_to_try(uint16_t first) {
  std::vector<uint16_t> ports;
  // Counting in 32 bits keeps the loop from wrapping past 65535: a first port of 65530 gives the
  // six ports 65530 to 65535.
  for (uint32_t p = first; p < uint32_t{first} + 8 && p <= 65535; ++p) ports.push_back(static_cast<uint16_t>(p));
  return ports;
}

std::optional<int> socket_buffer_size(int fd, int option, bool set) {
  if (set) {
    int wanted = requested_socket_buffer;
    if (setsockopt(fd, SOL_SOCKET, option, &wanted, sizeof wanted) != 0) return std::nullopt;
  }
  int value = 0;
  socklen_t length = sizeof value;
  if (getsockopt(fd, SOL_SOCKET, option, &value, &length) != 0) return std::nullopt;
  return value > 0 ? value / 2 : 0;
}

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

std::expected<OwnedFd, std::error_code> bound_socket(const SocketAddr& address) {
  OwnedFd fd(::socket(address.is_v4() ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::unexpected(last_error());
  // Errno is read as soon as a call fails, before the descriptor's destructor runs close, which
  // could overwrite it.
  sockaddr_storage storage{};
  socklen_t length = address.to_sockaddr(storage);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&storage), length) != 0) return std::unexpected(last_error());
  return fd;
}

std::expected<SocketAddr, std::error_code> local_address(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return std::unexpected(last_error());
  auto address = SocketAddr::from_sockaddr(reinterpret_cast<const sockaddr*>(&storage));
  if (!address) return std::unexpected(std::make_error_code(std::errc::address_family_not_supported));
  return *address;
}

}  // namespace

std::expected<HostSocket, std::error_code> bind_udp_socket(const IpAddr& ip, std::optional<uint16_t> first_port) {
  // A placeholder error only; one of the attempts below replaces it before it is read, as
  // ports_to_try gives at least one port.
  std::expected<OwnedFd, std::error_code> fd = std::unexpected(std::error_code{});
  if (first_port) {
    for (uint16_t port : ports_to_try(*first_port)) {
      fd = bound_socket(SocketAddr(ip, port));
      if (fd) break;
    }
  }
  // Any bind failure leads here, not only a port in use. If this attempt fails too, its error is
  // the one reported.
  if (!first_port || !fd) fd = bound_socket(SocketAddr(ip, 0));
  if (!fd) return std::unexpected(fd.error());
  socket_buffer_size(fd->get(), SO_RCVBUF, true);
  socket_buffer_size(fd->get(), SO_SNDBUF, true);
  // Needed because port 0 lets the system choose, so the real port is known only after binding.
  auto local = local_address(fd->get());
  if (!local) return std::unexpected(local.error());
  return HostSocket{std::move(*fd), *local};
}

std::expected<HostSocket, CarrierError> bind_primary_socket(const IpAddr& ip) {
  auto socket = bind_udp_socket(ip, std::nullopt);
  if (!socket) return std::unexpected(CarrierError::network(socket.error().message()));
  return std::move(*socket);
}

std::vector<HostSocket> bind_interface_sockets(std::span<const IpAddr> addresses, uint16_t port) {
  std::vector<HostSocket> sockets;
  for (const IpAddr& ip : addresses) {
    // Each address starts again from the same port, so sockets on different addresses can share a
    // port number.
    if (auto socket = bind_udp_socket(ip, port)) sockets.push_back(std::move(*socket));
  }
  return sockets;
}

IpAddr primary_local_address(const std::optional<SocketAddr>& destination) {
  const IpAddr fallback = IpAddr::v4({127, 0, 0, 1});
  SocketAddr to = destination.value_or(SocketAddr(IpAddr::v4({192, 0, 2, 1}), 9));
  // The probe must be of the destination's family, or connect could not take the address.
  auto fd = bound_socket(SocketAddr(IpAddr::unspecified(to.ip().family()), 0));
  if (!fd) return fallback;
  sockaddr_storage storage{};
  socklen_t length = to.to_sockaddr(storage);
  int rc = 0;
  do {
    // Connecting a UDP socket sends nothing; it makes the system choose a route and with it the
    // source address that getsockname then reports.
    rc = ::connect(fd->get(), reinterpret_cast<const sockaddr*>(&storage), length);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fallback;
  auto local = local_address(fd->get());
  return local ? local->ip() : fallback;
}

}  // namespace telvo::carrier
