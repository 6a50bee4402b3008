/*
 * Binds real UDP sockets on loopback addresses to check how ports, buffer sizes, descriptor
 * ownership and local addresses come out. A port is usually taken from a first socket and then
 * asked for on other addresses, so no test needs a fixed free port. An address that can't be bound
 * is left out of the interface sockets but is an error for the primary one. Expected buffer sizes
 * come from /proc, so they follow the machine.
 */
#include "carrier/io/host_socket.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <fstream>

namespace telvo::carrier {
namespace {

const IpAddr loopback = IpAddr::v4({127, 0, 0, 1});
const IpAddr loopback2 = IpAddr::v4({127, 0, 0, 2});
const IpAddr not_here = IpAddr::v4({192, 0, 2, 1});  // TEST-NET-1, on no interface

TEST(HostSocketTest, PortRule) {
  struct Case {
    uint16_t first;
    std::vector<uint16_t> expected;
  };
  // Eight ports are tried from the first one on, cut off at 65535 instead of wrapping to 0: 65531
  // leaves five.
  const std::vector<Case> cases = {
      {5000, {5000, 5001, 5002, 5003, 5004, 5005, 5006, 5007}},
      {65531, {65531, 65532, 65533, 65534, 65535}},
      {65535, {65535}},
  };
  for (const Case& c : cases) EXPECT_EQ(ports_to_try(c.first), c.expected) << c.first;
}

// The kernel caps the request at the system maximum; read back (halved)
// the socket has what was asked or that maximum.
int expected_buffer(const char* path) {
  std::ifstream in(path);
  int max = 0;
  // With -1 the caller leaves out its size check, as the limit couldn't be read.
  if (!(in >> max)) return -1;
  return std::min(max, requested_socket_buffer);
}

TEST(HostSocketTest, BoundSocketHasBuffersCloseOnExecAndItsAddress) {
  auto socket = bind_udp_socket(loopback, std::nullopt);
  ASSERT_TRUE(socket.has_value()) << socket.error().message();
  EXPECT_EQ(socket->local.ip(), loopback);
  EXPECT_NE(socket->local.port(), 0);
  int fd = socket->fd.get();
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);

  auto rcv = socket_buffer_size(fd, SO_RCVBUF, false);
  auto snd = socket_buffer_size(fd, SO_SNDBUF, false);
  ASSERT_TRUE(rcv && snd);
  int want_rcv = expected_buffer("/proc/sys/net/core/rmem_max");
  int want_snd = expected_buffer("/proc/sys/net/core/wmem_max");
  if (want_rcv > 0) {
    EXPECT_EQ(*rcv, want_rcv);
  }
  if (want_snd > 0) {
    EXPECT_EQ(*snd, want_snd);
  }
  EXPECT_EQ(socket_buffer_size(fd, SO_RCVBUF, true), rcv);  // setting again changes nothing

  HostSocket moved = std::move(*socket);
  EXPECT_EQ(moved.fd.get(), fd);
  // The moved-from socket must give up its descriptor, or two destructors would close the same
  // number.
  EXPECT_FALSE(socket->fd.valid());
  { HostSocket gone = std::move(moved); }
  // Open no descriptor between the block above and this check: the kernel could reuse the number,
  // and fcntl would then succeed.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed once, by the last owner
}

TEST(HostSocketTest, BufferSizeOfABadDescriptorIsNone) {
  EXPECT_EQ(socket_buffer_size(-1, SO_RCVBUF, false), std::nullopt);
  EXPECT_EQ(socket_buffer_size(-1, SO_SNDBUF, true), std::nullopt);
}

TEST(HostSocketTest, AskedPortTakenMovesToTheNextOnes) {
  auto first = bind_udp_socket(loopback, std::nullopt);
  ASSERT_TRUE(first.has_value());
  uint16_t p = first->local.port();
  auto same_ip = bind_udp_socket(loopback, p);
  ASSERT_TRUE(same_ip.has_value());
  EXPECT_NE(same_ip->local.port(), p);
  // Near the top the range is cut short: 65530 leaves only 65531 to 65535, and 65535 has no next
  // port at all, so there only a different port is required.
  if (p <= 65535 - 7) {
    EXPECT_GT(same_ip->local.port(), p);
    EXPECT_LE(same_ip->local.port(), p + 7);
  }
  // Another address has the port free: the interface socket shares it.
  auto other_ip = bind_udp_socket(loopback2, p);
  ASSERT_TRUE(other_ip.has_value());
  EXPECT_EQ(other_ip->local, SocketAddr(loopback2, p));
}

TEST(HostSocketTest, InterfaceSocketsLeaveOutAddressesThatCannotBeBound) {
  auto primary = bind_primary_socket(loopback);
  ASSERT_TRUE(primary.has_value());
  uint16_t p = primary->local.port();
  std::vector<IpAddr> addresses = {loopback2, not_here, IpAddr::v4({127, 0, 0, 3})};
  auto sockets = bind_interface_sockets(addresses, p);
  ASSERT_EQ(sockets.size(), 2u);
  EXPECT_EQ(sockets[0].local, SocketAddr(loopback2, p));
  EXPECT_EQ(sockets[1].local, SocketAddr(IpAddr::v4({127, 0, 0, 3}), p));
}

TEST(HostSocketTest, PrimarySocketFailureIsANetworkError) {
  auto socket = bind_primary_socket(not_here);
  ASSERT_FALSE(socket.has_value());
  EXPECT_EQ(socket.error().display(), "network: " + std::generic_category().message(EADDRNOTAVAIL));
}

TEST(HostSocketTest, PrimaryAddressIsTheSourceTowardsTheFirstServer) {
  EXPECT_EQ(primary_local_address(SocketAddr(loopback2, 3478)), loopback);
  auto v6 = bind_udp_socket(IpAddr::parse("::1").value(), std::nullopt);
  // On a host without IPv6 this bind fails and the check is skipped.
  if (v6) {
    EXPECT_EQ(primary_local_address(SocketAddr::parse("[::1]:3478")), IpAddr::parse("::1"));
  }
}

}  // namespace
}  // namespace telvo::carrier
