// The send batch: which datagrams go out together, and that what a
// receiving carrier reads is exactly what was queued, datagram by datagram.
#include "carrier/io/send_batch.h"

#include <gtest/gtest.h>

#include <chrono>

#include "carrier/io/host_socket.h"
#include "carrier/io/io_sockets.h"

namespace telvo::carrier {
namespace {

// One datagram to queue, reduced to what decides its run. The descriptors in the table are plain
// numbers that the test does not open, since it only asks for the plan.
struct Queued {
  int fd;
  uint16_t port;
  size_t size;
};

SocketAddr loopback(uint16_t port) { return SocketAddr(IpAddr::v4({127, 0, 0, 1}), port); }

TEST(SendBatch, RunsOfOneSizeToOneAddressFromOneSocketGoTogether) {
  struct Case {
    const char* name;
    std::vector<Queued> queued;
    // A run is a half-open index range and its segment size: {0, 3, 100} covers datagrams 0, 1 and
    // 2, even though the last holds only 60 bytes.
    std::vector<SegmentRun> runs;
  };
  const std::vector<Case> cases = {
      {"one size, a shorter last", {{3, 9, 100}, {3, 9, 100}, {3, 9, 60}}, {{0, 3, 100}}},
      {"a shorter one ends the run", {{3, 9, 100}, {3, 9, 60}, {3, 9, 100}}, {{0, 2, 100}, {2, 3, 100}}},
      {"a longer one starts a new run", {{3, 9, 60}, {3, 9, 100}}, {{0, 1, 60}, {1, 2, 100}}},
      {"another address", {{3, 9, 100}, {3, 8, 100}}, {{0, 1, 100}, {1, 2, 100}}},
      {"another socket", {{3, 9, 100}, {4, 9, 100}}, {{0, 1, 100}, {1, 2, 100}}},
      {"empty datagrams stand alone",
       {{3, 9, 0}, {3, 9, 0}, {3, 9, 10}, {3, 9, 0}},
       {{0, 1, 0}, {1, 2, 0}, {2, 3, 10}, {3, 4, 0}}},
  };
  // A segmented send cuts its data into equal pieces and only the last may be shorter. So for
  // sizes 100, 60, 100 the 60 closes the first run as {0, 2, 100}, and the next 100 has to open
  // {2, 3, 100}.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendBatch batch;
    for (const Queued& q : c.queued) batch.add(q.fd, loopback(q.port), std::vector<uint8_t>(q.size));
    EXPECT_EQ(batch.plan(), c.runs);
  }
}

TEST(SendBatch, RunsStayWithinTheSegmentAndByteLimits) {
  SendBatch by_count;
  for (size_t i = 0; i < kMaxSegments + 1; ++i) by_count.add(3, loopback(9), std::vector<uint8_t>(100));
  EXPECT_EQ(by_count.plan(), (std::vector<SegmentRun>{{0, kMaxSegments, 100}, {kMaxSegments, kMaxSegments + 1, 100}}));

  SendBatch by_bytes;
  const size_t size = 1500;
  // The division rounds down, so this many datagrams still fit and one more does not. The expected
  // plan holds only while this count is no larger than kMaxSegments, or the segment limit would
  // end the run first.
  const size_t fit = kMaxSegmentedBytes / size;
  for (size_t i = 0; i < fit + 1; ++i) by_bytes.add(3, loopback(9), std::vector<uint8_t>(size));
  EXPECT_EQ(by_bytes.plan(), (std::vector<SegmentRun>{{0, fit, size}, {fit, fit + 1, size}}));
}

TEST(SendBatch, ARefusedSegmentedSendFallsBackToSingleDatagramsForGood) {
  auto sender = bind_udp_socket(IpAddr::v4({127, 0, 0, 1}), std::nullopt);
  ASSERT_TRUE(sender);
  SendBatch batch;
  // Port 0 is refused with EINVAL, the answer of a system that cannot
  // segment; the batch must not lose later runs by trying again.
  for (int i = 0; i < 3; ++i) batch.add(sender->fd.get(), loopback(0), std::vector<uint8_t>(100));
  batch.flush();
  for (int i = 0; i < 2; ++i) batch.add(sender->fd.get(), loopback(9), std::vector<uint8_t>(100));
  // Without the earlier refusal these two would form the single run {0, 2, 100}. The indexes start
  // at 0 again because the flush emptied the batch.
  EXPECT_EQ(batch.plan(), (std::vector<SegmentRun>{{0, 1, 100}, {1, 2, 100}}));
}

// Hands what the read batch reads to a list.
struct Collecting : DatagramSink {
  std::vector<std::vector<uint8_t>> datagrams;
  size_t reads = 0;
  bool closed() const override { return false; }
  void on_datagram(const HostSocket&, const SocketAddr&, std::span<const uint8_t> bytes, Instant) override {
    // The span is only a view of the reader's bytes, so they are copied to outlive the call.
    datagrams.emplace_back(bytes.begin(), bytes.end());
  }
  // A receive error is not recorded; a datagram lost to one shows up as a poll that times out in
  // the loop below.
  void on_receive_error(size_t, int) override {}
  void on_read_end(Instant) override { ++reads; }
};

TEST(SendBatch, TheReceiverReadsExactlyTheQueuedDatagramsInOrder) {
  auto receiver = bind_udp_socket(IpAddr::v4({127, 0, 0, 1}), std::nullopt);
  auto sender = bind_udp_socket(IpAddr::v4({127, 0, 0, 1}), std::nullopt);
  ASSERT_TRUE(receiver && sender);
  // The address is copied out before the socket is moved into the list.
  const SocketAddr to = receiver->local;
  std::vector<HostSocket> list;
  list.push_back(std::move(*receiver));
  IoSockets sockets(std::move(list));

  // Two runs with shorter ends, a lone small one, and a run longer than one
  // segmented send may be.
  std::vector<std::vector<uint8_t>> sent;
  auto queue = [&](size_t count, size_t size) {
    for (size_t i = 0; i < count; ++i) {
      std::vector<uint8_t> bytes(size);
      // The first byte is seven times the datagram's index, cut to eight bits, so neighbours of
      // one size differ: datagram 0 starts with 0, 1, 2 and datagram 1 with 7, 8, 9. Swapped or
      // wrongly cut datagrams then fail the comparison.
      for (size_t b = 0; b < size; ++b) bytes[b] = static_cast<uint8_t>(sent.size() * 7 + b);
      sent.push_back(bytes);
    }
  };
  // The 300 closes the run of 1127s, so the 40 has to start its own, and the longer 1000 after it
  // starts another.
  queue(5, 1127);
  queue(1, 300);
  queue(1, 40);
  queue(kMaxSegments + 3, 1000);
  SendBatch batch;
  for (const auto& bytes : sent) batch.add(sender->fd.get(), to, bytes);
  // Everything is sent before the first read, so the receiving socket's buffer has to hold it all.
  batch.flush();
  EXPECT_TRUE(batch.empty());

  Collecting sink;
  while (sink.datagrams.size() < sent.size()) {
    const uint32_t ready = sockets.poll(std::chrono::milliseconds(500));
    ASSERT_NE(ready, 0u) << "only " << sink.datagrams.size() << " of " << sent.size() << " arrived";
    sockets.receive_batch(ready, sink);
  }
  EXPECT_EQ(sink.datagrams, sent);
  // One read may bring several datagrams, so there may be fewer reads than datagrams but not more.
  EXPECT_LE(sink.reads, sent.size());
}

}  // namespace
}  // namespace telvo::carrier
