/*
 * Collects datagrams and sends them with few system calls. A flush first plans runs that can share
 * one segmented send, then groups neighbouring runs of one descriptor and passes each group to
 * sendmmsg. The headers built for the kernel point into the queued datagrams and the reused
 * arrays, so the queue is cleared only after the last group has gone. A failed segmented message
 * falls back to single sends, and the segmentation flag carries a refusal over to later plans.
 */
#include "carrier/io/send_batch.h"

#include <netinet/in.h>
#include <netinet/udp.h>

#include <cerrno>

namespace telvo::carrier {

namespace {

// The most messages one `sendmmsg` takes.
constexpr size_t kMaxMessages = 1024;

// The errors by which the system says it cannot segment at all (no offload
// on the route, an older kernel), as opposed to a datagram that failed.
bool segmentation_refused(int error) {
  // Other errors, such as a full buffer or an unreachable network, concern one send and leave
  // segmentation on for the next.
  return error == EIO || error == EINVAL || error == EOPNOTSUPP || error == ENOPROTOOPT;
}

}  // namespace

void SendBatch::add(int fd, const SocketAddr& to, std::vector<uint8_t> bytes) {
  datagrams_.push_back(Datagram{fd, to, std::move(bytes)});
}

std::vector<SegmentRun> SendBatch::plan() const {
  std::vector<SegmentRun> runs;
  const size_t n = datagrams_.size();
  for (size_t i = 0; i < n;) {
    const Datagram& head = datagrams_[i];
    const size_t segment = head.bytes.size();
    size_t end = i + 1;
    size_t total = segment;
    if (segmentation_ && segment > 0) {
      while (end < n && end - i < kMaxSegments) {
        const Datagram& next = datagrams_[end];
        const size_t size = next.bytes.size();
        // Only neighbours are compared, so order is kept. An empty datagram ends the run because
        // it would add no bytes for the kernel to cut out.
        if (next.fd != head.fd || next.to != head.to || size == 0 || size > segment ||
            total + size > kMaxSegmentedBytes) {
          break;
        }
        total += size;
        ++end;
        // Sizes 1200, 1200, 700, 1200 give runs [0, 3) and [3, 4): the 700 joins as the tail and
        // closes the run, since the kernel cuts at every 1200 bytes.
        if (size < segment) break;  // only the last may be shorter
      }
    }
    runs.push_back(SegmentRun{i, end, segment});
    i = end;
  }
  return runs;
}

void SendBatch::flush() {
  const std::vector<SegmentRun> runs = plan();
  for (size_t r = 0; r < runs.size();) {
    const int fd = datagrams_[runs[r].first].fd;
    size_t end = r + 1;
    while (end < runs.size() && end - r < kMaxMessages && datagrams_[runs[end].first].fd == fd) ++end;
    send_runs(runs, r, end);
    r = end;
  }
  datagrams_.clear();
}

void SendBatch::send_runs(const std::vector<SegmentRun>& runs, size_t first, size_t end) {
  const size_t count = end - first;
  addresses_.resize(count);
  messages_.assign(count, mmsghdr{});
  // The runs are contiguous, so this is one iovec per datagram. All arrays get their final size
  // before any pointer into them is stored; growing one later would leave the headers dangling.
  pieces_.resize(runs[end - 1].end - runs[first].first);
  controls_.resize(count);

  iovec* piece = pieces_.data();
  for (size_t m = 0; m < count; ++m) {
    const SegmentRun& run = runs[first + m];
    msghdr& header = messages_[m].msg_hdr;
    header.msg_namelen = datagrams_[run.first].to.to_sockaddr(addresses_[m]);
    header.msg_name = &addresses_[m];
    header.msg_iov = piece;
    header.msg_iovlen = run.end - run.first;
    for (size_t d = run.first; d < run.end; ++d, ++piece) {
      *piece = iovec{datagrams_[d].bytes.data(), datagrams_[d].bytes.size()};
    }
    if (run.end - run.first > 1) {
      header.msg_control = controls_[m].bytes;
      header.msg_controllen = sizeof controls_[m].bytes;
      cmsghdr* control = CMSG_FIRSTHDR(&header);
      control->cmsg_level = SOL_UDP;
      control->cmsg_type = UDP_SEGMENT;
      // The length covers header and value without the trailing padding, whereas the buffer length
      // above includes it.
      control->cmsg_len = CMSG_LEN(sizeof(uint16_t));
      const auto segment = static_cast<uint16_t>(run.segment);
      __builtin_memcpy(CMSG_DATA(control), &segment, sizeof segment);
    }
  }

  const int fd = datagrams_[runs[first].first].fd;
  for (size_t done = 0; done < count;) {
    const int sent = ::sendmmsg(fd, messages_.data() + done, static_cast<unsigned>(count - done), MSG_NOSIGNAL);
    // A short count is no error yet. If 2 of 5 messages leave, the next call starts at the third,
    // and only when that one fails first does the call return -1 with its errno.
    if (sent > 0) {
      done += static_cast<size_t>(sent);
      continue;
    }
    // The message at `done` failed. A segmented one goes out datagram by
    // datagram, so no datagram is lost to segmentation; a single one is
    // the network's business, like any failed send.
    const SegmentRun& run = runs[first + done];
    if (run.end - run.first > 1) {
      // The flag is set before the single sends, which may overwrite errno.
      if (segmentation_refused(errno)) segmentation_ = false;
      send_singly(run);
    }
    ++done;
  }
}

void SendBatch::send_singly(const SegmentRun& run) {
  for (size_t d = run.first; d < run.end; ++d) {
    sockaddr_storage storage{};
    const socklen_t length = datagrams_[d].to.to_sockaddr(storage);
    (void)::sendto(datagrams_[d].fd, datagrams_[d].bytes.data(), datagrams_[d].bytes.size(), MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&storage), length);
  }
}

}  // namespace telvo::carrier
