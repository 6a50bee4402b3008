// Two carriers in this process, connected directly over loopback and driven
// through their command bodies as a page drives them (pacer on unless the
// environment switches it off):
// - round trips of 16-byte messages on lane "in", which the far page answers
//   at once, 2,000 each: idle, and while lane "file" runs at full speed in
//   the same direction (p50 and p99 in ms, and the file goodput meanwhile);
// - how the file's datagrams leave, seen on loopback by a packet socket: the
//   bytes sent per 100 us (median, 99th percentile, largest) and the largest
//   single (segmented) send; a browser's socket buffer holds 212,992 bytes;
// - a page held for 10 s while the peer sends "file" at full speed: the
//   process's resident memory at idle and at its highest while held, and
//   whether every message arrived once the page read again.
// The program moves itself into a loopback-only network namespace (root),
// so nothing reaches outside.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "carrier/carrier.h"
#include "tests/carrier/pair/page_peer.h"

namespace {

using telvo::carrier::testing::PageLog;
using telvo::carrier::testing::PagePeer;
using Clock = std::chrono::steady_clock;

constexpr size_t kRoundTrips = 2000;
constexpr size_t kFileMessage = 64 * 1024;
// The bulk sender keeps at most this much waiting in its lane queue, as a
// page that follows the "buffered" events does.
constexpr uint64_t kSenderQueue = 1024 * 1024;
constexpr uint8_t kIn = 1;
constexpr uint8_t kFile = 4;

bool in_private_network(benchmark::State& state) {
  static const bool inside = telvo::carrier::testing::enter_private_network();
  if (!inside) state.SkipWithError("no private network namespace");
  return inside;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<size_t>(p * static_cast<double>(values.size() - 1));
  return values[at];
}

uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// Sends 64 KiB messages on "file" from `from` until stopped, keeping the
// lane queue short; counts the messages the carrier took.
class BulkSender {
 public:
  explicit BulkSender(PagePeer& from) : from_(from), thread_([this] { run(); }) {}
  ~BulkSender() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  size_t sent() const { return sent_; }

 private:
  void run() {
    const std::vector<uint8_t> message(kFileMessage, 0x5a);
    auto carrier = from_.carriers().get(from_.id());
    if (!carrier) return;
    auto& queues = (*carrier)->lane_queues;
    while (!stop_) {
      uint64_t queued = 0;
      {
        std::lock_guard lock(queues.mutex);
        queued = queues.lanes[kFile].bytes;
      }
      if (queued > kSenderQueue) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        continue;
      }
      if (!from_.send(kFile, message)) return;
      ++sent_;
    }
  }

  PagePeer& from_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> sent_{0};
  std::thread thread_;
};

// The far page: answers every message on "in" with one of its own.
class Echo {
 public:
  explicit Echo(PagePeer& page) : page_(page), thread_([this] { run(); }) {}
  ~Echo() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run() {
    const std::vector<uint8_t> answer(16, 0x22);
    size_t answered = 0;
    while (!stop_) {
      if (!page_.wait_for([&](const PageLog& log) { return log.lane_counts[kIn] > answered; },
                          std::chrono::milliseconds(20))) {
        continue;
      }
      ++answered;
      (void)page_.send(kIn, answer);
    }
  }

  PagePeer& page_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::vector<double> round_trips(PagePeer& a) {
  const std::vector<uint8_t> ping(16, 0x11);
  std::vector<double> ms;
  const size_t before = a.log().lane_counts[kIn];
  for (size_t i = 1; i <= kRoundTrips; ++i) {
    const auto start = Clock::now();
    if (!a.send(kIn, ping)) break;
    if (!a.wait_for([&](const PageLog& log) { return log.lane_counts[kIn] >= before + i; },
                    std::chrono::seconds(5))) {
      break;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return ms;
}

// Captures what leaves on loopback and gives, for the large datagrams (the
// file's), the bytes sent in each 100 us slot of time that saw any, and the
// largest single send (a segmented send is one packet here).
class BurstCapture {
 public:
  BurstCapture() : fd_(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL))) {
    if (fd_ < 0) return;
    sockaddr_ll where{};
    where.sll_family = AF_PACKET;
    where.sll_protocol = htons(ETH_P_ALL);
    where.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    const int buffer = 64 * 1024 * 1024;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    const timeval timeout{0, 100'000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) return;
    thread_ = std::thread([this] { run(); });
  }
  ~BurstCapture() {
    stop();
    if (fd_ >= 0) ::close(fd_);
  }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (slot_bytes_ > 0) slots_.push_back(static_cast<double>(slot_bytes_));
    slot_bytes_ = 0;
  }
  const std::vector<double>& slots() const { return slots_; }
  double largest_send() const { return static_cast<double>(largest_); }

 private:
  static constexpr int64_t kSlotNs = 100'000;

  void run() {
    std::vector<uint8_t> buffer(256);
    while (!stop_) {
      sockaddr_ll from{};
      iovec piece{buffer.data(), buffer.size()};
      alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(timespec))];
      msghdr header{};
      header.msg_name = &from;
      header.msg_namelen = sizeof from;
      header.msg_iov = &piece;
      header.msg_iovlen = 1;
      header.msg_control = control;
      header.msg_controllen = sizeof control;
      const ssize_t n = ::recvmsg(fd_, &header, MSG_TRUNC);
      if (n < 0) continue;
      // Each packet once, stamped as it is sent; file data only.
      if (from.sll_pkttype != PACKET_OUTGOING || n < 1000) continue;
      timespec at{};
      for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) __builtin_memcpy(&at, CMSG_DATA(c), sizeof at);
      }
      const int64_t slot = (int64_t{at.tv_sec} * 1'000'000'000 + at.tv_nsec) / kSlotNs;
      if (slot != slot_ && slot_bytes_ > 0) {
        slots_.push_back(static_cast<double>(slot_bytes_));
        slot_bytes_ = 0;
      }
      slot_ = slot;
      slot_bytes_ += static_cast<uint64_t>(n);
      largest_ = std::max(largest_, static_cast<uint64_t>(n));
    }
  }

  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<double> slots_;
  int64_t slot_ = 0;
  uint64_t slot_bytes_ = 0;
  uint64_t largest_ = 0;
};

bool connect(benchmark::State& state, PagePeer& a, PagePeer& b) {
  if (auto connected = connect_pair(a, b, {}, false, std::chrono::seconds(20)); !connected) {
    state.SkipWithError(connected.error().c_str());
    return false;
  }
  a.keep_messages(false);
  b.keep_messages(false);
  return true;
}

void report_round_trips(benchmark::State& state, const std::vector<double>& ms) {
  state.counters["round_trips"] = static_cast<double>(ms.size());
  state.counters["p50_ms"] = percentile(ms, 0.50);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["max_ms"] = percentile(ms, 1.0);
}

void BM_InRoundTripIdle(benchmark::State& state) {
  if (!in_private_network(state)) return;
  for (auto _ : state) {
    PagePeer a, b;
    if (!connect(state, a, b)) return;
    Echo echo(b);
    report_round_trips(state, round_trips(a));
  }
}
BENCHMARK(BM_InRoundTripIdle)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_InRoundTripUnderFile(benchmark::State& state) {
  if (!in_private_network(state)) return;
  for (auto _ : state) {
    PagePeer a, b;
    if (!connect(state, a, b)) return;
    Echo echo(b);
    BulkSender bulk(a);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the rate has climbed
    const uint64_t bytes_before = b.log().message_bytes;
    BurstCapture capture;
    const auto start = Clock::now();
    const auto ms = round_trips(a);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    capture.stop();
    const uint64_t moved = b.log().message_bytes - bytes_before;
    bulk.stop();
    report_round_trips(state, ms);
    state.counters["file_Mbit/s"] = static_cast<double>(moved) * 8 / seconds / 1e6;
    // What a receiver's socket buffer meets: bytes per 100 us, and the
    // largest one send.
    state.counters["per_100us_p50_B"] = percentile(capture.slots(), 0.50);
    state.counters["per_100us_p99_B"] = percentile(capture.slots(), 0.99);
    state.counters["per_100us_max_B"] = percentile(capture.slots(), 1.0);
    state.counters["largest_send_B"] = capture.largest_send();
  }
}
BENCHMARK(BM_InRoundTripUnderFile)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HeldPageMemory(benchmark::State& state) {
  if (!in_private_network(state)) return;
  for (auto _ : state) {
    PagePeer a, b;
    if (!connect(state, a, b)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const uint64_t idle = resident_bytes();
    b.hold();
    BulkSender bulk(a);
    uint64_t highest = idle;
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until) {
      highest = std::max(highest, resident_bytes());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    bulk.stop();
    const size_t sent = bulk.sent();
    const uint64_t waited = b.log().most_unread;
    b.release();
    const bool all = b.wait_for([&](const PageLog& log) { return log.lane_counts[kFile] >= sent; },
                                std::chrono::seconds(60));
    state.counters["idle_MiB"] = static_cast<double>(idle) / 1048576;
    state.counters["held_peak_MiB"] = static_cast<double>(highest) / 1048576;
    state.counters["growth_MiB"] = static_cast<double>(highest - idle) / 1048576;
    state.counters["page_waiting_MiB"] = static_cast<double>(waited) / 1048576;
    state.counters["sent"] = static_cast<double>(sent);
    state.counters["arrived"] = static_cast<double>(b.log().lane_counts[kFile]);
    state.counters["all_arrived"] = all ? 1 : 0;
  }
}
BENCHMARK(BM_HeldPageMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
