#include "carrier/io/io_thread.h"

#include <pthread.h>
#include <sys/prctl.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "carrier/io/demux.h"
#include "carrier/io/io_sockets.h"

namespace telvo::carrier {

namespace {

constexpr unsigned long kTimerSlackNs = 5'000;

// Hands what the read batch reads to the carrier's state (lock held).
class StateSink final : public DatagramSink {
 public:
  explicit StateSink(SharedState& shared) : shared_(shared), state_(*shared.state) {}

  bool closed() const override { return state_.closed(); }
  bool pause_wanted() const override { return shared_.waiting.load() > 0; }

  void on_datagram(const HostSocket& socket, const SocketAddr& source, std::span<const uint8_t> bytes,
                   Instant received) override {
    state_.on_received(socket.local, source, bytes, received);
  }

  // The transmits the batch's reads caused leave at the pumps `BatchPumps`
  // asks for, and what is left at the pump of the turn after the batch.
  void on_read_end(Instant received) override {
    if (pumps_.due(received)) state_.pump(received);
  }

  void on_receive_error(size_t index, int error) override {
    switch (classify_receive_failure(error, index)) {
      case ReceiveFailure::TimeoutStep: state_.handle_timeout(monotonic_now()); break;
      case ReceiveFailure::Ignore: break;
      case ReceiveFailure::Close: state_.close("socket: " + std::system_category().message(error)); break;
    }
  }

 private:
  SharedState& shared_;
  CarrierState& state_;
  BatchPumps pumps_;
};

// The state lock as the I/O thread takes it: after the commands that wait
// for it, whose turn comes first.
std::unique_lock<std::mutex> lock_after_commands(SharedState& shared) {
  while (shared.waiting.load() > 0) std::this_thread::yield();
  return std::unique_lock(shared.lock);
}

}  // namespace

void run_io_thread(std::vector<HostSocket> socket_list, std::shared_ptr<SharedState> shared) {
  IoSockets sockets(std::move(socket_list), &shared->wake);
  for (;;) {
    Duration wait;
    {
      // The queues' lock comes first; it is held only for the drain.
      LaneQueues* queues = shared->lane_queues.load();
      std::unique_lock<std::mutex> queues_lock;
      if (queues != nullptr) queues_lock = std::unique_lock(queues->mutex);
      auto lock = lock_after_commands(*shared);
      CarrierState& state = *shared->state;
      if (state.closed() || shared->stop.load()) return;
      if (queues != nullptr) {
        state.drain_lanes(queues->lanes);
        queues_lock.unlock();
      }
      const Instant now = monotonic_now();
      Instant deadline = state.pump(now);
      if (deadline <= now) {
        state.handle_timeout(now);
        deadline = state.pump(now);
      }
      wait = io_wait(deadline, now);
      shared->wake.plan(now + wait);
    }
    const uint32_t ready = sockets.poll(wait);
    if (ready == 0) continue;
    auto lock = lock_after_commands(*shared);
    StateSink sink(*shared);
    sockets.receive_batch(ready, sink);
  }
}

std::expected<std::thread, CarrierError> start_io_thread(std::vector<HostSocket> sockets,
                                                         std::shared_ptr<SharedState> shared) {
  try {
    return std::thread([sockets = std::move(sockets), shared = std::move(shared)]() mutable {
      pthread_setname_np(pthread_self(), "remote-peer");
      // The pacer's waits are tens of microseconds; the default slack of
      // 50 us would stretch every one of them.
      (void)prctl(PR_SET_TIMERSLACK, kTimerSlackNs);
      run_io_thread(std::move(sockets), std::move(shared));
    });
  } catch (const std::system_error& e) {
    return std::unexpected(CarrierError::network(e.code().message()));
  }
}

}  // namespace telvo::carrier
