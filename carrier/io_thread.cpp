/*
 * Runs the carrier's network loop on its own thread. Each turn pumps the engine under the shared
 * lock to learn its next deadline, polls the sockets with the lock released, then takes the lock
 * again and feeds what arrived to the state through a sink. Closure and the stop flag are looked
 * at only at the head of a turn, so a stop request takes effect once the current wait or batch
 * ends.
 */
#include "carrier/io_thread.h"

#include <pthread.h>

#include <system_error>

#include "carrier/demux.h"
#include "carrier/io_sockets.h"

namespace telvo::carrier {

namespace {

// Hands what the read batch reads to the carrier's state (lock held).
class StateSink final : public DatagramSink {
 public:
  // Keeps a bare reference, so the sink must not outlive the lock under which it was made.
  explicit StateSink(CarrierState& state) : state_(state) {}

  bool closed() const override { return state_.closed(); }

  void on_datagram(const HostSocket& socket, const SocketAddr& source, std::span<const uint8_t> bytes,
                   Instant received) override {
    state_.on_received(socket.local, source, bytes, received);
  }

  // One pump per read: the transmits the read's datagrams caused (one SACK
  // for a whole coalesced run) leave before the next read.
  void on_read_end(Instant received) override { state_.pump(received); }

  void on_receive_error(size_t index, int error) override {
    switch (classify_receive_failure(error, index)) {
      case ReceiveFailure::TimeoutStep: state_.handle_timeout(monotonic_now()); break;
      case ReceiveFailure::Ignore: break;
      case ReceiveFailure::Close: state_.close("socket: " + std::system_category().message(error)); break;
    }
  }

 private:
  CarrierState& state_;
};

}  // namespace

void run_io_thread(std::vector<HostSocket> socket_list, std::shared_ptr<SharedState> shared) {
  IoSockets sockets(std::move(socket_list), &shared->wake);
  for (;;) {
    Duration wait;
    {
      std::lock_guard lock(shared->lock);
      CarrierState& state = *shared->state;
      if (state.closed() || shared->stop.load()) return;
      const Instant now = monotonic_now();
      Instant deadline = state.pump(now);
      // A deadline that is already due needs the engine's timers run first; the second pump sends
      // what they produced and returns the deadline to sleep towards.
      if (deadline <= now) {
        state.handle_timeout(now);
        deadline = state.pump(now);
      }
      wait = io_wait(deadline, now);
      // Recorded before the lock is released, so a command path that takes it next compares its
      // deadline with this wait, not the previous one.
      shared->wake.plan(now + wait);
    }
    const uint32_t ready = sockets.poll(wait);
    if (ready == 0) continue;
    std::lock_guard lock(shared->lock);
    StateSink sink(*shared->state);
    sockets.receive_batch(ready, sink);
  }
}

std::expected<std::thread, CarrierError> start_io_thread(std::vector<HostSocket> sockets,
                                                         std::shared_ptr<SharedState> shared) {
  try {
    // The thread owns its sockets and a share of the state, so neither depends on the caller
    // staying alive.
    return std::thread([sockets = std::move(sockets), shared = std::move(shared)]() mutable {
      pthread_setname_np(pthread_self(), "remote-peer");
      run_io_thread(std::move(sockets), std::move(shared));
    });
  } catch (const std::system_error& e) {
    return std::unexpected(CarrierError::network(e.code().message()));
  }
}

}  // namespace telvo::carrier
