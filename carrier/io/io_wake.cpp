/*
 * Interrupts a thread sleeping in poll through a non-blocking eventfd, and remembers the planned
 * wake-up so that later deadlines cost no write.
 */
#include "carrier/io/io_wake.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include "carrier/io/io_sockets.h"

namespace telvo::carrier {

IoWake::IoWake() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), planned_(not_happening()) {}

void IoWake::wake_for(Instant deadline) {
  if (deadline + kMinWait >= planned_) return;
  planned_ = deadline;  // one wake-up per earlier deadline
  wake();
}

void IoWake::wake() const {
  if (!fd_.valid()) return;
  const uint64_t one = 1;
  (void)::write(fd_.get(), &one, sizeof one);
}

void IoWake::clear() const {
  // One read returns the whole counter to zero, so several wakes collapse into one.
  uint64_t count = 0;
  (void)::read(fd_.get(), &count, sizeof count);
}

}  // namespace telvo::carrier
