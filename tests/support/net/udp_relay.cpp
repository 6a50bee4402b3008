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

std::pair<uint32_t, uint16_t> key(const sockaddr_in& a) { return {a.sin_addr.s_addr, a.sin_port}; }

void set_buffer(int fd, int force, int plain) {
  if (::setsockopt(fd, SOL_SOCKET, force, &kSocketBuffer, sizeof kSocketBuffer) != 0) {
    (void)::setsockopt(fd, SOL_SOCKET, plain, &kSocketBuffer, sizeof kSocketBuffer);
  }
}

}  // namespace

UdpRelay::UdpRelay(RelayPlan plan) : plan_(plan), random_state_(plan.seed | 1) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] { run(); });
}

UdpRelay::~UdpRelay() {
  stop_ = true;
  const uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  thread_.join();
  for (const auto& e : endpoints_) ::close(e.fd);
  ::close(wake_fd_);
}

int UdpRelay::endpoint_for(const sockaddr_in& real) {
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
  endpoints_.push_back({fd, real});
  by_real_[key(real)] = endpoints_.size() - 1;
  const uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);  // the thread polls the new socket too
  return static_cast<int>(endpoints_.size() - 1);
}

std::expected<sockaddr_in, std::string> UdpRelay::stand_in(const sockaddr_in& real) {
  const int index = endpoint_for(real);
  if (index < 0) return std::unexpected(std::string("relay socket: ") + std::strerror(errno));
  std::lock_guard lock(mutex_);
  sockaddr_in local{};
  socklen_t size = sizeof local;
  ::getsockname(endpoints_[static_cast<size_t>(index)].fd, reinterpret_cast<sockaddr*>(&local), &size);
  return local;
}

std::optional<std::string> UdpRelay::rewrite_candidate(std::string_view line) {
  const std::string_view prefix = line.starts_with("a=") ? "a=" : "";
  std::istringstream in{std::string(line.substr(prefix.size()))};
  std::vector<std::string> fields;
  for (std::string field; in >> field;) fields.push_back(field);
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
  auto local = stand_in(real);
  if (!local) return std::nullopt;
  char text[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &local->sin_addr, text, sizeof text);
  fields[4] = text;
  fields[5] = std::to_string(ntohs(local->sin_port));
  std::string out(prefix);
  for (size_t i = 0; i < fields.size(); ++i) out += (i ? " " : "") + fields[i];
  return out;
}

RelayCounts UdpRelay::counts() const { return {forwarded_.load(), dropped_.load(), reordered_.load()}; }

double UdpRelay::random_unit() {
  // xorshift64*: enough for a test's coin flips, and the same for one seed.
  random_state_ ^= random_state_ >> 12;
  random_state_ ^= random_state_ << 25;
  random_state_ ^= random_state_ >> 27;
  return static_cast<double>((random_state_ * 2685821657736338717ULL) >> 11) / 9007199254740992.0;
}

void UdpRelay::run() {
  std::vector<pollfd> polled;
  std::vector<size_t> polled_index;
  while (!stop_) {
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
    for (const auto& [index, way] : ways_) {
      if (way.held) next = std::min(next, way.held->at + kLongestHold);
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(next - now, Clock::duration::zero()));
    // Rounded up: a datagram leaves at most a millisecond late, never early.
    const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(wait.count()));
    if (ready > 0) {
      if (polled[0].revents & POLLIN) {
        uint64_t count;
        (void)!::read(wake_fd_, &count, sizeof count);
      }
      for (size_t i = 1; i < polled.size(); ++i) {
        if (polled[i].revents & POLLIN) receive(polled_index[i]);
      }
    }
    release_due(Clock::now());
  }
}

void UdpRelay::receive(size_t index) {
  int fd;
  sockaddr_in to;
  {
    std::lock_guard lock(mutex_);
    fd = endpoints_[index].fd;
    to = endpoints_[index].real;
  }
  std::array<uint8_t, 65536> buffer;
  for (int n = 0; n < 256; ++n) {
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t got = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (got < 0) return;
    const int from_index = endpoint_for(from);
    if (from_index < 0) continue;
    Datagram datagram;
    {
      std::lock_guard lock(mutex_);
      datagram.from_fd = endpoints_[static_cast<size_t>(from_index)].fd;
    }
    datagram.to = to;
    datagram.bytes.assign(buffer.begin(), buffer.begin() + got);
    schedule(index, std::move(datagram));
  }
}

void UdpRelay::schedule(size_t to_index, Datagram datagram) {
  const auto now = Clock::now();
  Way& way = ways_[to_index];
  auto leaves = now;
  if (plan_.rate_bytes_per_s > 0) {
    const double queued_s = std::chrono::duration<double>(std::max(way.free_at - now, Clock::duration::zero())).count();
    if (queued_s * static_cast<double>(plan_.rate_bytes_per_s) + static_cast<double>(datagram.bytes.size()) >
        static_cast<double>(plan_.queue_bytes)) {
      ++dropped_;
      return;
    }
    const auto serialise = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        static_cast<double>(datagram.bytes.size()) / static_cast<double>(plan_.rate_bytes_per_s)));
    way.free_at = std::max(way.free_at, now) + serialise;
    leaves = way.free_at;
  }
  datagram.at = leaves + plan_.delay;
  if (plan_.reorder > 0 && !way.held && random_unit() < plan_.reorder) {
    way.held = std::move(datagram);
    return;
  }
  const auto at = datagram.at;
  push(std::move(datagram));
  if (way.held) {
    way.held->at = std::max(way.held->at, at);
    push(std::move(*way.held));
    way.held.reset();
    ++reordered_;
  }
}

void UdpRelay::push(Datagram datagram) {
  datagram.order = next_order_++;
  queue_.push_back(std::move(datagram));
  std::ranges::push_heap(queue_, Later{});
}

void UdpRelay::release_due(Clock::time_point now) {
  // A held datagram that nothing overtook in time goes as it is.
  for (auto& [index, way] : ways_) {
    if (way.held && way.held->at + kLongestHold <= now) {
      push(std::move(*way.held));
      way.held.reset();
    }
  }
  while (!queue_.empty() && queue_.front().at <= now) {
    std::ranges::pop_heap(queue_, Later{});
    Datagram& d = queue_.back();
    (void)::sendto(d.from_fd, d.bytes.data(), d.bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&d.to),
                   sizeof d.to);
    ++forwarded_;
    queue_.pop_back();
  }
}

}  // namespace telvo::testing
