// The I/O thread's wake-up: which deadlines cut its wait short, and that its
// poll reports and clears a wake-up without taking it for a socket.
#include "carrier/io/io_wake.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>

#include "carrier/io/io_sockets.h"

namespace telvo::carrier {
namespace {

using std::chrono::milliseconds;

bool pending(const IoWake& wake) {
  pollfd p{wake.fd(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

TEST(IoWake, OnlyADeadlineWellBeforeThePlannedWakeUpWakes) {
  const Instant planned = monotonic_now() + milliseconds(50);
  struct Case {
    const char* name;
    Duration before_planned;
    bool wakes;
  };
  const Case cases[] = {
      {"after the plan", -milliseconds(5), false},
      {"at the plan", milliseconds(0), false},
      {"within the shortest wait", kMinWait, false},
      {"well before", milliseconds(20), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IoWake wake;
    ASSERT_GE(wake.fd(), 0);
    wake.plan(planned);
    wake.wake_for(planned - c.before_planned);
    EXPECT_EQ(pending(wake), c.wakes);
  }
}

TEST(IoWake, OneWakeUpPerEarlierDeadlineAndThePollClearsIt) {
  IoWake wake;
  ASSERT_GE(wake.fd(), 0);
  auto socket = bind_udp_socket(IpAddr::v4({127, 0, 0, 1}), std::nullopt);
  ASSERT_TRUE(socket);
  std::vector<HostSocket> list;
  list.push_back(std::move(*socket));
  IoSockets sockets(std::move(list), &wake);

  const Instant now = monotonic_now();
  wake.plan(now + milliseconds(50));
  wake.wake_for(now + milliseconds(10));
  ASSERT_TRUE(pending(wake));
  // No socket is ready: the wake-up ends the wait with an empty mask.
  EXPECT_EQ(sockets.poll(std::chrono::seconds(5)), 0u);
  EXPECT_FALSE(pending(wake));
  // The same deadline, or a later one, does not wake again.
  wake.wake_for(now + milliseconds(10));
  wake.wake_for(now + milliseconds(30));
  EXPECT_FALSE(pending(wake));
}

}  // namespace
}  // namespace telvo::carrier
