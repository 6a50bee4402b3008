/*
 * Waits on the carrier's sockets and passes what arrives to a DatagramSink. A turn computes its
 * wait with io_wait, calls poll for a mask of ready sockets and gives that mask to receive_batch,
 * which reads through receive_one. All reads share one buffer, so the sink must finish with the
 * bytes, or copy them, before it returns.
 */
#include "carrier/io/io_sockets.h"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>

namespace telvo::carrier {

Duration io_wait(Instant deadline, Instant now) {
  const Duration left = deadline > now ? deadline - now : Duration::zero();
  // A deadline already past gives 100 us, one 20 ms away gives 20 ms, and one 3 s away gives 50
  // ms.
  return std::clamp(left, kMinWait, kMaxWait);
}

timespec poll_timeout(Duration wait) {
  // The lower bound matters because ppoll rejects a negative timeout. A wait of 50 ms becomes 0 s
  // and 50,000,000 ns; a full second must carry into tv_sec, as tv_nsec has to stay below
  // 1,000,000,000.
  const int64_t ns = std::clamp<int64_t>(std::chrono::nanoseconds(wait).count(), 0, 1'000'000'000);
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

ReceiveFailure classify_receive_failure(int error, size_t socket_index) {
  switch (error) {
    case EAGAIN:
    case ETIMEDOUT: return ReceiveFailure::TimeoutStep;
    case ECONNREFUSED:
    case ECONNRESET: return ReceiveFailure::Ignore;
    default: return socket_index == 0 ? ReceiveFailure::Close : ReceiveFailure::Ignore;
  }
}

IoSockets::IoSockets(std::vector<HostSocket> sockets, const IoWake* wake)
    : sockets_(std::move(sockets)), wake_(wake), buffer_(kReceiveBuffer) {
  const timeval timeout{0, 50'000};
  // Runs of datagrams that arrive together may come up as one read; each
  // is still handed over on its own. Where the system cannot, every read
  // gives one datagram as before.
  const int coalesce = 1;
  for (const HostSocket& s : sockets_) {
    setsockopt(s.fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(s.fd.get(), SOL_UDP, UDP_GRO, &coalesce, sizeof coalesce);
    poll_set_.push_back({s.fd.get(), POLLIN, 0});
  }
  // Goes in last, so that entry i of the poll set stays socket i, which poll relies on.
  if (wake_ != nullptr && wake_->fd() >= 0) poll_set_.push_back({wake_->fd(), POLLIN, 0});
}

uint32_t IoSockets::poll(Duration wait) {
  for (pollfd& p : poll_set_) p.revents = 0;
  const timespec timeout = poll_timeout(wait);
  const int rc = ::ppoll(poll_set_.data(), poll_set_.size(), &timeout, nullptr);
  if (rc <= 0) return 0;
  uint32_t mask = 0;
  for (size_t i = 0; i < sockets_.size(); ++i) {
    // Any event counts, error flags included, so that the following receive fetches the error.
    // Sockets 1 and 33 share bit 1, and then both are read when either is ready.
    if (poll_set_[i].revents != 0) mask |= uint32_t{1} << (i % 32);
  }
  if (poll_set_.size() > sockets_.size() && poll_set_.back().revents != 0) wake_->clear();
  return mask;
}

size_t IoSockets::receive_batch(uint32_t ready, DatagramSink& sink) {
  size_t reads = 0;
  while (ready != 0 && !sink.closed()) {
    for (size_t i = 0; i < sockets_.size() && !sink.closed(); ++i) {
      if ((ready & (uint32_t{1} << (i % 32))) == 0) continue;
      reads += receive_one(i, sink);
      if (sink.pause_wanted()) return reads;
    }
    // Tested only after a full pass, so the total can exceed 64: 63 reads still allow another pass
    // over every ready socket.
    if (reads >= kReadBatch) break;
    // A zero wait only asks what is ready now, so the batch does not sleep here.
    ready = poll(Duration::zero());
  }
  return reads;
}

size_t IoSockets::receive_one(size_t index, DatagramSink& sink) {
  sockaddr_storage from{};
  iovec piece{buffer_.data(), buffer_.size()};
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))];
  msghdr header{};
  header.msg_name = &from;
  header.msg_namelen = sizeof from;
  header.msg_iov = &piece;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(sockets_[index].fd.get(), &header, 0);
  const Instant received = monotonic_now();
  if (n < 0) {
    sink.on_receive_error(index, errno);
    return 1;
  }
  // A source of another family (never on an IP socket) has nowhere to go.
  auto source = SocketAddr::from_sockaddr(reinterpret_cast<const sockaddr*>(&from));
  if (!source) return 1;
  const size_t length = static_cast<size_t>(n);
  // Without a UDP_GRO control message the whole read is one datagram.
  size_t segment = length;
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
      int size = 0;
      __builtin_memcpy(&size, CMSG_DATA(c), sizeof size);
      if (size > 0) segment = static_cast<size_t>(size);
    }
  }
  size_t count = 0;
  // An empty datagram is valid in UDP, but the loop below would skip it.
  if (length == 0) {
    sink.on_datagram(sockets_[index], *source, {}, received);
    count = 1;
  }
  for (size_t at = 0; at < length && !sink.closed(); at += segment, ++count) {
    // The last piece may be shorter: 3000 bytes with a segment size of 1200 are handed over as
    // 1200, 1200 and 600, and count as three.
    const size_t size = std::min(segment, length - at);
    sink.on_datagram(sockets_[index], *source, std::span<const uint8_t>(buffer_.data() + at, size), received);
  }
  sink.on_read_end(received);
  return std::max<size_t>(count, 1);
}

}  // namespace telvo::carrier
