#pragma once
// The datagrams one engine drain hands out, sent together when the drain
// ends instead of one system call each. A run of datagrams of one size from
// one socket to one address (the last of the run may be shorter) leaves as
// one segmented send, which the kernel cuts back into exactly those
// datagrams; consecutive sends from one socket share one `sendmmsg`. Where
// the system refuses segmentation, the run goes out datagram by datagram
// and segmentation is not tried again. Send errors are ignored, as for
// every datagram the carrier sends.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/common/socket_addr.h"

namespace telvo::carrier {

// At most this many datagrams in one segmented send (the kernel's oldest
// limit), and at most this many bytes (below the largest UDP payload).
inline constexpr size_t kMaxSegments = 64;
inline constexpr size_t kMaxSegmentedBytes = 65'000;

// One segmented send as the batch plans it: the datagrams [first, end) of
// the batch, `segment` bytes each but the last.
struct SegmentRun {
  size_t first = 0;
  size_t end = 0;
  size_t segment = 0;
  friend bool operator==(const SegmentRun&, const SegmentRun&) = default;
};

class SendBatch {
 public:
  // Queues `bytes` for `fd` towards `to`, after everything queued before.
  void add(int fd, const SocketAddr& to, std::vector<uint8_t> bytes);
  bool empty() const { return datagrams_.empty(); }
  // Sends everything queued, oldest first, and empties the batch.
  void flush();

  // The runs the queued datagrams form, in order; single datagrams are
  // runs of one. Without segmentation every datagram is its own run.
  std::vector<SegmentRun> plan() const;

 private:
  struct Datagram {
    int fd;
    SocketAddr to;
    std::vector<uint8_t> bytes;
  };
  // Sends runs [first, end) of `runs`, all from one socket.
  void send_runs(const std::vector<SegmentRun>& runs, size_t first, size_t end);
  void send_singly(const SegmentRun& run);

  // Room for the one control message of a segmented send, aligned.
  struct alignas(cmsghdr) SegmentControl {
    unsigned char bytes[CMSG_SPACE(sizeof(uint16_t))];
  };

  std::vector<Datagram> datagrams_;
  bool segmentation_ = true;
  // Reused between flushes.
  std::vector<sockaddr_storage> addresses_;
  std::vector<iovec> pieces_;
  std::vector<mmsghdr> messages_;
  std::vector<SegmentControl> controls_;
};

}  // namespace telvo::carrier
