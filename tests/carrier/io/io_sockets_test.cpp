// The I/O thread's wait and read batch, over real loopback sockets.
#include "carrier/io/io_sockets.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

namespace telvo::carrier {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(IoWait, ClampedBetweenAHundredMicrosecondsAndFiftyMillisecondsAndKeptWholeForPoll) {
  const Instant now = Instant::from_nanos(5'000'000'000);
  struct Case {
    Duration until_deadline;
    Duration wait;
  } cases[] = {
      {-seconds(1), microseconds(100)},      // already past
      {Duration::zero(), microseconds(100)},  // due now
      {microseconds(40), microseconds(100)},  // below the floor
      {microseconds(400), microseconds(400)},  // a pacer's wait is not rounded
      {microseconds(20'700), microseconds(20'700)},
      {milliseconds(50), milliseconds(50)},
      {seconds(2), milliseconds(50)},  // above the ceiling
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.until_deadline.count());
    EXPECT_EQ(io_wait(now + c.until_deadline, now), c.wait);
  }
  // The wait keeps its fraction: 20.7 ms becomes 20,700,000 ns, where whole milliseconds would
  // give 20 or 21.
  const timespec t = poll_timeout(microseconds(20'700));
  EXPECT_EQ(t.tv_sec, 0);
  EXPECT_EQ(t.tv_nsec, 20'700'000);
  // poll_timeout has a ceiling of its own, one second, apart from the 50 ms of io_wait.
  EXPECT_EQ(poll_timeout(seconds(5)).tv_sec, 1);
  EXPECT_EQ(poll_timeout(seconds(5)).tv_nsec, 0);
}

TEST(BatchPumps, TheFirstReadPumpsThenOnlyAReadHalfAMillisecondAfterTheLastPump) {
  const Instant start = Instant::from_nanos(5'000'000'000);
  BatchPumps pumps;
  struct Step {
    // The steps run in order on one BatchPumps, and each `true` moves the point the next half
    // millisecond is counted from. After the pump at 500, the read at 900 is only 400 later and
    // gives false, while 1,000 is 500 later and gives true.
    Duration read_end;  // after `start`
    bool pump;
  } steps[] = {
      {Duration::zero(), true},  // the batch's first read
      {microseconds(10), false},
      {microseconds(499), false},
      {microseconds(500), true},   // half a millisecond after the first pump
      {microseconds(900), false},  // counted from the pump, not the read before
      {microseconds(1'000), true},
      {microseconds(3'000), true},  // a long read between pumps changes nothing
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.read_end.count());
    EXPECT_EQ(pumps.due(start + s.read_end), s.pump);
  }
}

TEST(ReceiveFailures, ByErrorAndSocket) {
  struct Case {
    int error;
    // The socket matters as well as the error: EBADF is ignored on socket 1 but closes on socket
    // 0.
    size_t index;
    ReceiveFailure expected;
  } cases[] = {
      {EAGAIN, 0, ReceiveFailure::TimeoutStep},   {ETIMEDOUT, 3, ReceiveFailure::TimeoutStep},
      {ECONNREFUSED, 0, ReceiveFailure::Ignore},  {ECONNRESET, 0, ReceiveFailure::Ignore},
      {EBADF, 1, ReceiveFailure::Ignore},         {EBADF, 0, ReceiveFailure::Close},
      {ENOMEM, 0, ReceiveFailure::Close},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(classify_receive_failure(c.error, c.index), c.expected);
  }
}

// Counts what the batch hands over; can close after a given datagram.
struct CountingSink : DatagramSink {
  size_t datagrams = 0;
  size_t errors = 0;
  // SIZE_MAX is a count no test reaches, so by default the sink neither closes nor asks for a
  // pause.
  size_t close_after = SIZE_MAX;
  size_t pause_after = SIZE_MAX;
  std::vector<size_t> sizes;
  bool closed() const override { return datagrams >= close_after; }
  bool pause_wanted() const override { return datagrams >= pause_after; }
  void on_datagram(const HostSocket&, const SocketAddr&, std::span<const uint8_t> bytes, Instant) override {
    ++datagrams;
    sizes.push_back(bytes.size());
  }
  void on_receive_error(size_t, int) override { ++errors; }
};

// Gives each test two receiving sockets, owned by IoSockets, and a separate sender, all on
// loopback.
class ReadBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<HostSocket> list;
    for (int i = 0; i < 2; ++i) list.push_back(*bind_udp_socket(IpAddr::v4({127, 0, 0, 1}), std::nullopt));
    // The addresses are noted before the list is moved into IoSockets below, because send() needs
    // them later.
    targets = {list[0].local, list[1].local};
    sender = *bind_udp_socket(IpAddr::v4({127, 0, 0, 1}), std::nullopt);
    sockets.emplace(std::move(list));
  }
  void send(size_t to, size_t count, size_t size = 10) {
    std::vector<uint8_t> bytes(size, 0x17);
    sockaddr_storage storage{};
    const socklen_t length = targets[to].to_sockaddr(storage);
    for (size_t i = 0; i < count; ++i) {
      ASSERT_EQ(::sendto(sender.fd.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&storage),
                         length),
                static_cast<ssize_t>(bytes.size()));
    }
  }

  std::optional<IoSockets> sockets;
  std::vector<SocketAddr> targets;
  HostSocket sender;
};

TEST_F(ReadBatch, HundredWaitingDatagramsTakeTwoLockHolds) {
  send(0, 100);
  CountingSink sink;
  const uint32_t ready = sockets->poll(milliseconds(100));
  // The result of poll is a bit mask with bit i for socket i: 1 means socket 0 alone, and 3 in the
  // next test means both.
  EXPECT_EQ(ready, 1u);
  // A batch stops at 64 reads, so 100 datagrams need a second one for the other 36.
  EXPECT_EQ(sockets->receive_batch(ready, sink), 64u);
  EXPECT_EQ(sink.datagrams, 64u);
  EXPECT_EQ(sockets->receive_batch(sockets->poll(milliseconds(100)), sink), 36u);
  EXPECT_EQ(sockets->poll(Duration::zero()), 0u);
  EXPECT_EQ(sink.datagrams, 100u);
}

TEST_F(ReadBatch, PassesVisitEveryReadySocketAndTheLimitFallsBetweenPasses) {
  send(0, 40);
  send(1, 40);
  CountingSink sink;
  const uint32_t ready = sockets->poll(milliseconds(100));
  EXPECT_EQ(ready, 3u);
  // 32 passes of two reads reach the limit exactly.
  EXPECT_EQ(sockets->receive_batch(ready, sink), 64u);
  // The 32 passes took 32 from each socket and left 8 on each. This one makes it 8 + 9 = 17 for
  // the next batch.
  send(1, 1);
  // Socket 1 now has one more than socket 0: the odd pass ends with it.
  EXPECT_EQ(sockets->receive_batch(sockets->poll(milliseconds(100)), sink), 17u);
  EXPECT_EQ(sink.datagrams, 81u);
}

TEST_F(ReadBatch, StopsOnceTheCarrierClosesAndKeepsWholeLargeDatagrams) {
  // 65,000 bytes is close to the IPv4 UDP maximum of 65,507. A receive buffer that is too small
  // would lose the tail, as the kernel discards what doesn't fit.
  send(0, 3, 65'000);
  CountingSink sink;
  // closed() turns true while the first datagram is handed over, so the batch must look at it
  // before the next read and leave the other two unread.
  sink.close_after = 1;
  EXPECT_EQ(sockets->receive_batch(sockets->poll(milliseconds(100)), sink), 1u);
  EXPECT_EQ(sink.sizes, std::vector<size_t>{65'000});
}

TEST_F(ReadBatch, AWaitingCommandEndsTheBatchAfterTheReadUnderWay) {
  send(0, 10);
  send(1, 10);
  CountingSink sink;
  // At one read per socket and pass, three reads end inside the second pass. A pause therefore
  // takes effect between reads, unlike the limit of 64, which is checked between passes.
  sink.pause_after = 3;  // a command starts waiting during the third read
  EXPECT_EQ(sockets->receive_batch(sockets->poll(milliseconds(100)), sink), 3u);
  // The sink keeps its count of 3, so with the old threshold pause_wanted() would be true from the
  // start of the next batch. Lifting it lets the other 20 - 3 = 17 through.
  sink.pause_after = SIZE_MAX;
  EXPECT_EQ(sockets->receive_batch(sockets->poll(milliseconds(100)), sink), 17u);  // nothing is lost
}

}  // namespace
}  // namespace telvo::carrier
