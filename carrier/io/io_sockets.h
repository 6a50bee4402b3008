#pragma once
// The I/O thread's side of the carrier's sockets: how long to wait, one
// poll over all of them, and the bounded read batch that runs under the
// state lock. Kept apart from the engine so each rule can be shown alone.
#include <poll.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "carrier/io/host_socket.h"
#include "carrier/io/io_wake.h"
#include "engine/common/socket_addr.h"
#include "engine/common/time.h"

namespace telvo::carrier {

// Bounds of the wait between turns: TURN timers and engine deadlines are
// served at most 50 ms late, and a closed carrier is noticed within 50 ms.
// The pacer's deadlines come a fraction of a millisecond apart at high
// rates, so the wait is not rounded to milliseconds; the floor only keeps
// a deadline that is already past from spinning the thread.
inline constexpr Duration kMinWait = std::chrono::microseconds(100);
inline constexpr Duration kMaxWait = std::chrono::milliseconds(50);
// Reads per lock hold, counted between whole passes, so a command thread
// waits for at most one batch.
inline constexpr size_t kReadBatch = 64;
inline constexpr size_t kReceiveBuffer = 65'536;

// How far apart the pumps of one read batch are. A pump after every read
// made a sender at full speed pass a whole engine drain and a send call for
// each SACK it read, and its receiver send a SACK for each read: the busier
// I/O thread fell behind its socket, and a message on "in" waited behind
// milliseconds of unread datagrams there. Half a millisecond is about what
// the pacer's tokens save up, so a busy batch still gives the pacer its turn
// in time, and a SACK or a received message waits about that long at most.
inline constexpr Duration kBatchPumpSpacing = std::chrono::microseconds(500);

// Which reads of one batch are followed by a pump: the first, then each that
// ends `kBatchPumpSpacing` or more after the last pump. The turn after the
// batch pumps whatever the others left.
class BatchPumps {
 public:
  // Whether a pump follows the read that ended at `read_end`; counted as
  // that pump when so.
  bool due(Instant read_end) {
    if (last_ && read_end - *last_ < kBatchPumpSpacing) return false;
    last_ = read_end;
    return true;
  }

 private:
  std::optional<Instant> last_;
};

// The time to the deadline, at least 100 us and at most 50 ms.
Duration io_wait(Instant deadline, Instant now);

// The wait as ppoll takes it, at most 1 s.
timespec poll_timeout(Duration wait);

// What a failed receive means for the carrier.
enum class ReceiveFailure {
  TimeoutStep,  // nothing was there after all: run the timed work instead
  Ignore,       // an ICMP echo of an earlier send, or a minor socket's trouble
  Close,        // the primary socket is broken: the carrier cannot go on
};
// By errno and the socket's index (0: the primary socket).
ReceiveFailure classify_receive_failure(int error, size_t socket_index);

// Where the read batch hands what it reads. Runs under the state lock.
class DatagramSink {
 public:
  virtual ~DatagramSink() = default;
  // A pass stops early once the carrier has closed.
  virtual bool closed() const = 0;
  // The batch ends after the read under way, so that a command waiting for
  // the state lock gets it after one engine pass.
  virtual bool pause_wanted() const { return false; }
  // One datagram read from `socket` (its local address), with the instant
  // read right after it arrived; the bytes live until the call returns.
  virtual void on_datagram(const HostSocket& socket, const SocketAddr& source, std::span<const uint8_t> bytes,
                           Instant received) = 0;
  // A receive on socket `index` failed with `error` (errno).
  virtual void on_receive_error(size_t index, int error) = 0;
  // The datagrams of one read (several when the system coalesced a run of
  // them) have all been handed over.
  virtual void on_read_end(Instant) {}
};

// The I/O thread's own copies of the carrier's sockets, primary first, with
// their poll set (and the thread's wake-up after them) and the one receive
// buffer the thread reuses.
class IoSockets {
 public:
  // Sets a 50 ms receive timeout on each (failures ignored). `wake`, when
  // given, must outlive this.
  explicit IoSockets(std::vector<HostSocket> sockets, const IoWake* wake = nullptr);

  size_t size() const { return sockets_.size(); }
  const HostSocket& socket(size_t index) const { return sockets_[index]; }

  // Waits at most `wait` for readability: bit (index mod 32) is set for each
  // socket with anything to report; 0 on time-out, failure or a wake-up
  // (which this clears).
  uint32_t poll(Duration wait);

  // Receive passes for `ready` (a mask from `poll`): each pass reads one
  // datagram from every ready socket in order; another pass runs while
  // something is ready, fewer than 64 reads were made and the sink is not
  // closed. A read after which the sink wants a pause ends the batch.
  // Failed reads count; a read of several coalesced datagrams counts each.
  // Gives the number of reads.
  size_t receive_batch(uint32_t ready, DatagramSink& sink);

 private:
  // One read; gives the number of datagrams it held (a failed read counts
  // one), each handed over until the sink closes.
  size_t receive_one(size_t index, DatagramSink& sink);

  std::vector<HostSocket> sockets_;
  const IoWake* wake_;
  std::vector<pollfd> poll_set_;
  std::vector<uint8_t> buffer_;
};

}  // namespace telvo::carrier
