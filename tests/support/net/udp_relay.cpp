#include "tests/support/net/udp_relay.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <sstream>

namespace telvo::testing {
namespace {

// How long a held-back datagram waits for a later one to pass it.
constexpr auto kLongestHold = std::chrono::milliseconds(20);
constexpr int kSocketBuffer = 8 << 20;
constexpr int kReadsPerTurn = 16;

std::pair<uint32_t, uint16_t> key(const sockaddr_in& a) { return {a.sin_addr.s_addr, a.sin_port}; }

// The forced option may exceed the system's buffer limit but needs a privilege; without it the
// plain one gets as much as the limit allows.
void set_buffer(int fd, int force, int plain) {
  if (::setsockopt(fd, SOL_SOCKET, force, &kSocketBuffer, sizeof kSocketBuffer) != 0) {
    (void)::setsockopt(fd, SOL_SOCKET, plain, &kSocketBuffer, sizeof kSocketBuffer);
  }
}

}  // namespace

// The seed's lowest bit is set because xorshift never leaves an all-zero state; seeds 4 and 5 thus
// give the same sequence. The thread starts last, once the members it uses are ready.
UdpRelay::UdpRelay(RelayPlan plan) : plan_(plan), random_state_(plan.seed | 1) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] { run(); });
}

UdpRelay::~UdpRelay() {
  stop_ = true;
  const uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  // The thread must have ended before the descriptors it uses are closed. Datagrams still queued
  // by then are never sent.
  thread_.join();
  for (const auto& e : endpoints_) ::close(e.fd);
  ::close(wake_fd_);
}

// Runs on callers' threads and on the relay's, and takes mutex_ itself, so it must not be called
// with that lock held. It returns an index rather than a reference: endpoints_ only grows, which
// keeps indices valid, while a push_back may move the elements.
int UdpRelay::endpoint_for(const sockaddr_in& real, RelayPlace place) {
  std::lock_guard lock(mutex_);
  if (auto found = by_real_.find(key(real)); found != by_real_.end()) return static_cast<int>(found->second);
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return -1;
  }
  set_buffer(fd, SO_RCVBUFFORCE, SO_RCVBUF);
  set_buffer(fd, SO_SNDBUFFORCE, SO_SNDBUF);
  endpoints_.push_back({fd, real, place});
  by_real_[key(real)] = endpoints_.size() - 1;
  const uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);  // the thread polls the new socket too
  return static_cast<int>(endpoints_.size() - 1);
}

std::expected<sockaddr_in, std::string> UdpRelay::stand_in(const sockaddr_in& real, RelayPlace place) {
  const int index = endpoint_for(real, place);
  if (index < 0) return std::unexpected(std::string("relay socket: ") + std::strerror(errno));
  std::lock_guard lock(mutex_);
  sockaddr_in local{};
  socklen_t size = sizeof local;
  ::getsockname(endpoints_[static_cast<size_t>(index)].fd, reinterpret_cast<sockaddr*>(&local), &size);
  return local;
}

std::optional<std::string> UdpRelay::rewrite_candidate(std::string_view line, RelayPlace place) {
  const std::string_view prefix = line.starts_with("a=") ? "a=" : "";
  std::istringstream in{std::string(line.substr(prefix.size()))};
  std::vector<std::string> fields;
  for (std::string field; in >> field;) fields.push_back(field);
  // Counting from 0, field 2 is the transport, 4 the address and 5 the port. The other fields pass
  // through unchanged, rejoined by single spaces.
  if (fields.size() < 8 || !fields[0].starts_with("candidate:")) return std::nullopt;
  std::string transport = fields[2];
  std::ranges::transform(transport, transport.begin(), [](unsigned char c) { return std::tolower(c); });
  sockaddr_in real{};
  real.sin_family = AF_INET;
  if (transport != "udp" || ::inet_pton(AF_INET, fields[4].c_str(), &real.sin_addr) != 1) return std::nullopt;
  int port = 0;
  try {
    port = std::stoi(fields[5]);
  } catch (...) {
    return std::nullopt;
  }
  if (port <= 0 || port > 65535) return std::nullopt;
  real.sin_port = htons(static_cast<uint16_t>(port));
  auto local = stand_in(real, place);
  if (!local) return std::nullopt;
  char text[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &local->sin_addr, text, sizeof text);
  fields[4] = text;
  fields[5] = std::to_string(ntohs(local->sin_port));
  std::string out(prefix);
  for (size_t i = 0; i < fields.size(); ++i) out += (i ? " " : "") + fields[i];
  return out;
}

WayCounts& WayCounts::operator+=(const WayCounts& other) {
  arrived += other.arrived;
  queue_dropped += other.queue_dropped;
  lost += other.lost;
  forwarded += other.forwarded;
  forwarded_bytes += other.forwarded_bytes;
  return *this;
}

RelayCounts UdpRelay::counts() const {
  WayCounts all = towards(PathEnd::a);
  all += towards(PathEnd::b);
  return {all.forwarded, all.queue_dropped, all.lost, reordered_.load()};
}

WayCounts UdpRelay::towards(PathEnd end, std::optional<uint32_t> flow) const {
  std::lock_guard lock(counts_mutex_);
  WayCounts sum;
  for (const auto& [way, counts] : ways_) {
    if (way.first == end && (!flow || way.second == *flow)) sum += counts;
  }
  return sum;
}

void UdpRelay::count(RelayPlace place, const WayCounts& change) {
  std::lock_guard lock(counts_mutex_);
  ways_[{place.end, place.flow}] += change;
}

double UdpRelay::random_unit() {
  // xorshift64*: enough for a test's coin flips, and the same for one seed.
  random_state_ ^= random_state_ >> 12;
  random_state_ ^= random_state_ << 25;
  random_state_ ^= random_state_ >> 27;
  // The top 53 bits divided by 2^53 give a value from 0 up to but not including 1, so a chance of
  // 1 always hits.
  return static_cast<double>((random_state_ * 2685821657736338717ULL) >> 11) / 9007199254740992.0;
}

void UdpRelay::run() {
  std::vector<pollfd> polled;
  std::vector<size_t> polled_index;
  while (!stop_) {
    // Slot 0 is the wake descriptor, with a dummy index that keeps both lists in step. The lock is
    // released before the wait below, so stand_in is not held up by it.
    polled.assign(1, pollfd{wake_fd_, POLLIN, 0});
    polled_index.assign(1, 0);
    {
      std::lock_guard lock(mutex_);
      for (size_t i = 0; i < endpoints_.size(); ++i) {
        polled.push_back({endpoints_[i].fd, POLLIN, 0});
        polled_index.push_back(i);
      }
    }
    auto now = Clock::now();
    auto next = now + std::chrono::milliseconds(50);
    if (!queue_.empty()) next = std::min(next, queue_.front().at);
    for (const auto& link : links_) {
      if (link.held) next = std::min(next, link.held->at + kLongestHold);
    }
    // To the microsecond: a rate limit that let datagrams out a millisecond
    // at a time would send them in bursts the path it stands for never has.
    const auto wait =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(next - now, Clock::duration::zero()));
    const timespec timeout{static_cast<time_t>(wait.count() / 1'000'000'000),
                           static_cast<long>(wait.count() % 1'000'000'000)};
    const int ready = ::ppoll(polled.data(), polled.size(), &timeout, nullptr);
    if (ready > 0) {
      // Reading resets the eventfd's counter; left unread, it would make every later ppoll return
      // at once.
      if (polled[0].revents & POLLIN) {
        uint64_t count;
        (void)!::read(wake_fd_, &count, sizeof count);
      }
      // A few datagrams from each ready socket in turn, so that flows which
      // share a queue reach it in about the order they came.
      for (bool more = true; more;) {
        more = false;
        for (size_t i = 1; i < polled.size(); ++i) {
          if (polled[i].revents & POLLIN) {
            if (receive(polled_index[i])) {
              more = true;
            } else {
              polled[i].revents = 0;
            }
          }
        }
      }
    }
    release_due(Clock::now());
  }
}

bool UdpRelay::receive(size_t index) {
  int fd;
  sockaddr_in to;
  RelayPlace place;
  {
    // Copied out because endpoint_for below locks mutex_ itself and may move the elements of
    // endpoints_.
    std::lock_guard lock(mutex_);
    fd = endpoints_[index].fd;
    to = endpoints_[index].real;
    place = endpoints_[index].place;
  }
  // A source seen for the first time sits at the other end, in the same flow.
  const RelayPlace source_place{place.end == PathEnd::a ? PathEnd::b : PathEnd::a, place.flow};
  std::array<uint8_t, 65536> buffer;
  for (int n = 0; n < kReadsPerTurn; ++n) {
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t got = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (got < 0) return false;
    const int from_index = endpoint_for(from, source_place);
    if (from_index < 0) continue;
    Datagram datagram;
    {
      std::lock_guard lock(mutex_);
      datagram.from_fd = endpoints_[static_cast<size_t>(from_index)].fd;
    }
    datagram.to = to;
    datagram.place = place;
    datagram.bytes.assign(buffer.begin(), buffer.begin() + got);
    schedule(std::move(datagram));
  }
  return true;
}

void UdpRelay::schedule(Datagram datagram) {
  const auto now = Clock::now();
  Link& link = links_[static_cast<size_t>(datagram.place.end)];
  auto leaves = now;
  if (plan_.rate_bytes_per_s > 0) {
    // The backlog is kept as time, not as a list: the wait until the link is free, times the rate,
    // gives the bytes queued. At 1,000,000 bytes/s with a 30,000 byte queue, a 20 ms wait means
    // 20,000 bytes and another 1000 fit; at 29.5 ms, 29,500 + 1000 exceeds the limit and the
    // datagram is dropped.
    const double queued_s =
        std::chrono::duration<double>(std::max(link.free_at - now, Clock::duration::zero())).count();
    if (queued_s * static_cast<double>(plan_.rate_bytes_per_s) + static_cast<double>(datagram.bytes.size()) >
        static_cast<double>(plan_.queue_bytes)) {
      count(datagram.place, {.arrived = 1, .queue_dropped = 1});
      return;
    }
    const auto serialise = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        static_cast<double>(datagram.bytes.size()) / static_cast<double>(plan_.rate_bytes_per_s)));
    // An idle link starts from now, so quiet time earns no credit for a later burst.
    link.free_at = std::max(link.free_at, now) + serialise;
    leaves = link.free_at;
  }
  // Lost on the way beyond the bottleneck: it took its time on the link.
  if (plan_.loss > 0 && random_unit() < plan_.loss) {
    count(datagram.place, {.arrived = 1, .lost = 1});
    return;
  }
  // Counted as forwarded only when release_due sends it, so until then arrived runs ahead of the
  // other counts.
  count(datagram.place, {.arrived = 1});
  datagram.at = leaves + plan_.delay;
  // A link holds at most one datagram, so the next one to get this far is the one that overtakes
  // it.
  if (plan_.reorder > 0 && !link.held && random_unit() < plan_.reorder) {
    link.held = std::move(datagram);
    return;
  }
  const auto at = datagram.at;
  push(std::move(datagram));
  if (link.held) {
    // The held datagram takes at least the time of its overtaker and is pushed after it, so the
    // higher order breaks the tie. Held for 40 ms and passed by one due at 41 ms, it also becomes
    // due at 41 ms and leaves second.
    link.held->at = std::max(link.held->at, at);
    push(std::move(*link.held));
    link.held.reset();
    ++reordered_;
  }
}

void UdpRelay::push(Datagram datagram) {
  datagram.order = next_order_++;
  queue_.push_back(std::move(datagram));
  // Later ranks the earliest datagram highest, which puts it at the front; equal times go by
  // order, so a plain delay keeps the sequence.
  std::ranges::push_heap(queue_, Later{});
}

void UdpRelay::release_due(Clock::time_point now) {
  // A held datagram that nothing overtook in time goes as it is.
  for (auto& link : links_) {
    // Its own time has passed as well by then, so pushing it before the loop below gets it sent in
    // this same call.
    if (link.held && link.held->at + kLongestHold <= now) {
      push(std::move(*link.held));
      link.held.reset();
    }
  }
  while (!queue_.empty() && queue_.front().at <= now) {
    // Moves the earliest datagram to the back, where d refers to it; pop_back must therefore wait
    // until it is sent and counted.
    std::ranges::pop_heap(queue_, Later{});
    Datagram& d = queue_.back();
    (void)::sendto(d.from_fd, d.bytes.data(), d.bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&d.to),
                   sizeof d.to);
    count(d.place, {.forwarded = 1, .forwarded_bytes = d.bytes.size()});
    queue_.pop_back();
  }
}

}  // namespace telvo::testing
