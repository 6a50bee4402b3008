#pragma once
// Cuts the I/O thread's wait short. The thread sleeps in poll towards the
// deadline it read from the engine; a command path that hands the engine
// work with an earlier deadline (the answer, a candidate, a message held
// back by the pacer) would otherwise wait until the thread wakes anyway, up
// to 50 ms later. The wake-up is a descriptor in the thread's poll set.
#include <cstdint>

#include "carrier/io/host_socket.h"
#include "engine/common/time.h"

namespace telvo::carrier {

class IoWake {
 public:
  // Without a descriptor (the system refused one) nothing is ever woken and
  // every wait runs its course.
  IoWake();

  // The descriptor for the poll set; -1 without one.
  int fd() const { return fd_.get(); }

  // The I/O thread, under the state lock, before it waits: it means to
  // wake at `at`.
  void plan(Instant at) { planned_ = at; }
  // A command path, under the state lock, after pumping: wakes the thread
  // when the engine's `deadline` falls due more than the shortest wait
  // before the planned wake-up.
  void wake_for(Instant deadline);
  // Wakes the thread whatever it planned (the carrier's final release).
  void wake() const;
  // The I/O thread, once poll has reported the descriptor.
  void clear() const;

 private:
  OwnedFd fd_;
  Instant planned_;
};

}  // namespace telvo::carrier
