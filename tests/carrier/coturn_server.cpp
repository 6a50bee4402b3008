/*
 * Runs a real turnserver process for the tests and drives a TURN client against it over loopback
 * UDP. CoturnServer forks the server, probes it until it answers, and kills and reaps it at the
 * end. TurnDriver moves datagrams between its socket and the client, which does no I/O itself:
 * flush sends what the client queued, and step feeds in one datagram, runs the timers and flushes
 * again. Time is the real clock plus a skew that only grows, so far deadlines can be reached
 * without waiting. The driver keeps a reference to the server, which must outlive it.
 */
#include "tests/carrier/coturn_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace telvo::carrier::testing {

UdpSocket::UdpSocket() {
  // Close-on-exec keeps this descriptor out of a turnserver started later.
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket");
  sockaddr_storage addr{};
  const auto length = SocketAddr(IpAddr::v4({127, 0, 0, 1}), 0).to_sockaddr(addr);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), length) != 0) throw std::runtime_error("bind");
  // Port 0 let the system choose, so the real port has to be read back before local() means
  // anything.
  socklen_t got = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &got);
  local_ = *SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&addr));
  // Asks for 4 MiB so that bursts can queue while the test is busy elsewhere.
  int size = 4 << 20;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

UdpSocket::~UdpSocket() { ::close(fd_); }

void UdpSocket::send_to(const SocketAddr& to, std::span<const uint8_t> bytes) const {
  sockaddr_storage addr{};
  const auto length = to.to_sockaddr(addr);
  ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), length);
}

std::optional<std::vector<uint8_t>> UdpSocket::receive(std::chrono::milliseconds wait, SocketAddr* from) const {
  pollfd p{fd_, POLLIN, 0};
  // A timeout and a poll error both give no value, while an empty datagram gives an empty vector.
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
  // Larger than any UDP payload, so no datagram is cut short.
  std::vector<uint8_t> buf(65536);
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  const auto n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&addr), &length);
  if (n < 0) return std::nullopt;
  buf.resize(static_cast<size_t>(n));
  if (from) *from = *SocketAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&addr));
  return buf;
}

CoturnServer::CoturnServer(int stale_nonce_seconds) {
  // A free port: the system picks one, the socket goes, coturn takes it.
  const uint16_t port = UdpSocket().local().port();
  address_ = SocketAddr(IpAddr::v4({127, 0, 0, 1}), port);
  // Twenty relay ports per server, spread by listening port to make overlap between servers
  // unlikely. Port 45123 gives 40000 + 123 * 20 = 42460, so 42460 to 42479; the highest possible
  // range ends at 59999.
  min_port_ = static_cast<uint16_t>(40000 + (port % 1000) * 20);
  char pattern[] = "/tmp/telvo-coturn-XXXXXX";
  dir_ = ::mkdtemp(pattern);

  std::vector<std::string> args = {"turnserver",
                                   "-n",
                                   "--listening-ip=127.0.0.1",
                                   "--relay-ip=127.0.0.1",
                                   "--listening-port=" + std::to_string(port),
                                   "--min-port=" + std::to_string(min_relay_port()),
                                   "--max-port=" + std::to_string(max_relay_port()),
                                   std::string("--user=") + kTurnUser + ":" + kTurnPassword,
                                   std::string("--realm=") + kTurnRealm,
                                   "--lt-cred-mech",
                                   "--allow-loopback-peers",
                                   "--no-cli",
                                   "--no-tls",
                                   "--no-dtls",
                                   "--no-tcp",
                                   "--relay-threads=1",
                                   "--verbose",
                                   "--log-file=stdout",
                                   "--simple-log",
                                   "--pidfile=" + (dir_ / "pid").string()};
  if (stale_nonce_seconds > 0) args.push_back("--stale-nonce=" + std::to_string(stale_nonce_seconds));

  const std::string log_path = (dir_ / "log.txt").string();
  pid_ = ::fork();
  if (pid_ == 0) {
    // The pointers refer into args, which stays unchanged until exec replaces the process; exec
    // needs the closing null.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (std::FILE* log = std::freopen(log_path.c_str(), "w", stdout)) (void)log;
    ::dup2(STDOUT_FILENO, STDERR_FILENO);
    ::execvp("turnserver", argv.data());
    // Reached only when exec failed. _Exit leaves without running the test process's exit handlers
    // in the child.
    std::_Exit(127);
  }

  // Ready once it answers a Binding request.
  UdpSocket probe;
  const std::vector<uint8_t> binding = {0, 1, 0, 0, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Up to 100 probes of 100 ms each, about ten seconds. A server that has already exited ends the
  // wait early.
  for (int i = 0; i < 100 && !ready_; ++i) {
    probe.send_to(address_, binding);
    ready_ = probe.receive(std::chrono::milliseconds(100)).has_value();
    int status = 0;
    if (!ready_ && ::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is reaped here, so the destructor must not signal a pid the system may reuse.
      pid_ = -1;
      break;
    }
  }
}

CoturnServer::~CoturnServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    bool ended = false;
    // SIGTERM gets about a second (50 * 20 ms) before SIGKILL; waiting in both cases leaves no
    // zombie behind.
    for (int i = 0; i < 50 && !ended; ++i) {
      ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  // The error_code overload keeps a failed cleanup from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string CoturnServer::log() const {
  std::ifstream in(dir_ / "log.txt");
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

TurnDriver::TurnDriver(const CoturnServer& server)
    : server_(server), client_(server.address(), TurnCredentials{kTurnUser, kTurnPassword}, monotonic_now()) {
  flush();
}

void TurnDriver::flush() {
  while (auto bytes = client_.pop_transmit()) {
    // Only what parses as STUN is counted, but everything is sent.
    if (const auto view = StunView::parse(*bytes)) ++requests_sent[view->type()];
    socket_.send_to(server_.address(), *bytes);
  }
}

void TurnDriver::step(std::chrono::milliseconds wait) {
  SocketAddr from;
  // Datagrams from other senders are dropped, yet timers and the queue are still served below.
  if (auto datagram = socket_.receive(wait, &from); datagram && from == server_.address()) {
    if (const auto view = StunView::parse(*datagram); view && view->message_class() == StunClass::Error) {
      ++errors_seen[view->error_code()];
    }
    const auto got = client_.handle_message(*datagram, now());
    if (got.kind == TurnReceived::Kind::Relayed) {
      // Copies the payload, because the datagram's buffer ends with this block.
      relayed.emplace_back(got.peer, std::vector<uint8_t>(got.payload.begin(), got.payload.end()));
    }
  }
  client_.handle_timeout(now());
  flush();
}

bool TurnDriver::relay(const SocketAddr& peer, std::span<const uint8_t> data) {
  std::vector<uint8_t> wire;
  // A first refusal is taken to mean that no channel is bound yet: the client's queue goes out,
  // and the send is tried once more after the binding appears, within run_until's five seconds.
  if (!client_.relay_send(peer, data, now(), wire)) {
    flush();
    if (!run_until([&] { return client_.bound_channel(peer).has_value(); })) return false;
    if (!client_.relay_send(peer, data, now(), wire)) return false;
  }
  socket_.send_to(server_.address(), wire);
  return true;
}

bool TurnDriver::jump_to_deadline() {
  const auto next = client_.poll_timeout();
  if (!next) return false;
  // With a deadline 240 s ahead the skew grows by 240 s and now() lands on it; an overdue deadline
  // adds nothing.
  skew_ += next->saturating_since(now());
  step(std::chrono::milliseconds(0));
  return true;
}

bool TurnDriver::jump_until_sent(uint16_t type) {
  const int before = requests_sent[type];
  // Other deadlines may come first, so up to eight are served, each until the client is idle
  // again. Repeats of the request count too.
  for (int i = 0; i < 8 && requests_sent[type] == before; ++i) {
    if (!jump_to_deadline() || !run_until([&] { return idle(); })) return false;
  }
  return requests_sent[type] > before;
}

// Retransmission deadlines are taken to be near and refreshes far, with 20 s as the divide. An
// absent deadline compares as less, so it is not idle.
bool TurnDriver::idle() const { return client_.poll_timeout() > now() + std::chrono::seconds(20); }

}  // namespace telvo::carrier::testing
