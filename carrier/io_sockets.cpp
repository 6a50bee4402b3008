/*
 * Waits on the carrier's sockets and reads them in bounded batches. A poll yields a bit mask of
 * ready sockets; the batch reads one datagram from each marked socket, polls again without
 * waiting, and repeats until nothing is ready, the sink closes or the read limit is reached.
 * Datagrams and receive errors both go to the sink, which decides what they mean.
 */
#include "carrier/io_sockets.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>

namespace telvo::carrier {

Duration io_wait(Instant deadline, Instant now) {
  const Duration left = deadline > now ? deadline - now : Duration::zero();
  // A deadline already past still yields kMinWait, and a distant one is cut to kMaxWait.
  return std::clamp(left, kMinWait, kMaxWait);
}

int poll_milliseconds(Duration wait) {
  // The cast truncates: 2.9 ms becomes 2, and anything below 1 ms becomes 0, which makes poll
  // return at once.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
  return static_cast<int>(std::clamp<int64_t>(ms, 0, 1000));
}

ReceiveFailure classify_receive_failure(int error, size_t socket_index) {
  switch (error) {
    case EAGAIN:
    case ETIMEDOUT: return ReceiveFailure::TimeoutStep;
    case ECONNREFUSED:
    case ECONNRESET: return ReceiveFailure::Ignore;
    // Index 0 is the primary socket, the one the carrier cannot do without; the same error on
    // another socket is ignored.
    default: return socket_index == 0 ? ReceiveFailure::Close : ReceiveFailure::Ignore;
  }
}

IoSockets::IoSockets(std::vector<HostSocket> sockets) : sockets_(std::move(sockets)), buffer_(kReceiveBuffer) {
  // Bounds a blocking read to 50 ms; when it expires, recvfrom fails with EAGAIN, which is
  // classified as a timeout step.
  const timeval timeout{0, 50'000};
  for (const HostSocket& s : sockets_) {
    setsockopt(s.fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    poll_set_.push_back({s.fd.get(), POLLIN, 0});
  }
}

uint32_t IoSockets::poll(Duration wait) {
  for (pollfd& p : poll_set_) p.revents = 0;
  const int rc = ::poll(poll_set_.data(), poll_set_.size(), poll_milliseconds(wait));
  if (rc <= 0) return 0;
  uint32_t mask = 0;
  for (size_t i = 0; i < poll_set_.size(); ++i) {
    // Sockets 32 apart share a bit, so a marked socket may have nothing to read.
    if (poll_set_[i].revents != 0) mask |= uint32_t{1} << (i % 32);
  }
  return mask;
}

size_t IoSockets::receive_batch(uint32_t ready, DatagramSink& sink) {
  size_t reads = 0;
  while (ready != 0 && !sink.closed()) {
    for (size_t i = 0; i < sockets_.size() && !sink.closed(); ++i) {
      if ((ready & (uint32_t{1} << (i % 32))) == 0) continue;
      receive_one(i, sink);
      ++reads;
    }
    // Checked only after a full pass, so each ready socket gets its turn and a batch can run past
    // the limit by less than one pass.
    if (reads >= kReadBatch) break;
    ready = poll(Duration::zero());
  }
  return reads;
}

void IoSockets::receive_one(size_t index, DatagramSink& sink) {
  sockaddr_storage from{};
  socklen_t from_length = sizeof from;
  const ssize_t n = ::recvfrom(sockets_[index].fd.get(), buffer_.data(), buffer_.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), &from_length);
  const Instant received = monotonic_now();
  if (n < 0) {
    sink.on_receive_error(index, errno);
    return;
  }
  // A source of another family (never on an IP socket) has nowhere to go.
  auto source = SocketAddr::from_sockaddr(reinterpret_cast<const sockaddr*>(&from));
  if (!source) return;
  sink.on_datagram(sockets_[index], *source, std::span<const uint8_t>(buffer_.data(), static_cast<size_t>(n)),
                   received);
}

}  // namespace telvo::carrier
