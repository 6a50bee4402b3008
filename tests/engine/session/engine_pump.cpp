/*
 * Drives one session over a loopback UDP socket from a thread of its own. Each round sleeps in
 * `poll` for at most 5 ms, takes `mutex`, reads the socket until it is empty, runs the round hook,
 * reports the time when it is due and flushes the outputs, which also sets the next deadline.
 * Events and errors collect in vectors that `wait` conditions read under the same lock. The
 * session and the socket exist after construction, so a test can set both up before `start`.
 */
#include "tests/engine/session/engine_pump.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "platform/dtls/crypto_provider.h"

namespace telvo::rtc {

using telvo::testing::Json;

EnginePump::EnginePump(RtcConfig config, PumpHooks hooks) : hooks_(std::move(hooks)) {
  // The provider has to be in place before the config is moved into the session.
  if (!config.crypto) config.crypto = dtls::make_crypto_provider();
  rtc.emplace(std::move(config), monotonic_now());
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
  // Room for a video burst while the loop is busy elsewhere.
  const int size = 4 << 20;
  (void)setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  // The bind asked for port 0, so the port the system chose has to be read back before `local` can
  // be used in candidates.
  socklen_t len = sizeof addr;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  local = *SocketAddr::from_sockaddr(reinterpret_cast<const sockaddr*>(&addr));
}

EnginePump::~EnginePump() {
  // The thread uses `fd_` and the session until it ends, so it is joined before the socket is
  // closed. A pump that was never started has nothing to join.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
}

void EnginePump::start() {
  thread_ = std::thread([this] { loop(); });
}

bool EnginePump::wait(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex);
  return changed_.wait_for(lock, limit, done);
}

bool EnginePump::flush(Instant& deadline) {
  bool news = false;
  // The bound keeps a session that never reports a timeout from holding the lock for good;
  // `deadline` then stays as it was.
  for (int polls = 0; polls < 100000; ++polls) {
    auto out = rtc->poll_output();
    if (!out) {
      errors.push_back(out.error().display());
      continue;
    }
    if (auto* t = std::get_if<Output::Timeout>(&out->value)) {
      deadline = t->at;
      break;
    }
    if (auto* tx = std::get_if<Transmit>(&out->value)) {
      if (hooks_.drop_sent && hooks_.drop_sent(tx->contents)) continue;
      sockaddr_storage to{};
      const unsigned to_len = tx->destination.to_sockaddr(to);
      (void)sendto(fd_, tx->contents.data(), tx->contents.size(), 0, reinterpret_cast<sockaddr*>(&to), to_len);
      continue;
    }
    // Set before the hook runs, so an event the hook takes still wakes the waiting tests.
    news = true;
    auto& event = std::get<Event>(out->value);
    if (hooks_.take_event && hooks_.take_event(*rtc, event)) continue;
    events.push_back(std::move(event));
  }
  return news;
}

void EnginePump::loop() {
  std::vector<uint8_t> buffer(65536);
  Instant deadline = monotonic_now();
  while (!stop_) {
    // The nanoseconds are cut to whole milliseconds: 2.7 ms left waits 2, and 40 ms left waits 5.
    // The upper limit is what lets the loop notice `stop_` and `dirty_` soon.
    const auto wait_ms = std::clamp<int64_t>((deadline - monotonic_now()).count() / 1'000'000, 0, 5);
    pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(wait_ms));
    std::lock_guard lock(mutex);
    for (;;) {
      sockaddr_storage from{};
      socklen_t len = sizeof from;
      const ssize_t n = recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) break;
      const std::span<const uint8_t> bytes(buffer.data(), static_cast<size_t>(n));
      if (hooks_.drop_received && hooks_.drop_received(bytes)) continue;
      const auto source = SocketAddr::from_sockaddr(reinterpret_cast<const sockaddr*>(&from));
      if (!source) continue;
      auto receive = Receive::create(TransportProtocol::udp, *source, local, SharedBytes::copy_of(bytes));
      if (!receive) continue;
      if (auto handled = rtc->handle_input(Input::received(monotonic_now(), std::move(*receive))); !handled)
        errors.push_back(handled.error().display());
    }
    if (hooks_.each_round) {
      hooks_.each_round(*rtc, monotonic_now());
      // The hook may have written to the session, so a timeout input follows in this round even
      // before the deadline.
      dirty_ = true;
    }
    if (monotonic_now() >= deadline || dirty_) (void)rtc->handle_input(Input::timeout(monotonic_now()));
    dirty_ = false;
    const bool news = flush(deadline);
    if (news || hooks_.each_round) changed_.notify_all();
  }
}

bool trickle_until(EnginePump& engine, telvo::testing::BrowserPeer& browser, const std::function<bool()>& done,
                   std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    for (const Json& c : browser.take_events("candidate")) {
      // An empty candidate string marks the end of the browser's candidates and carries no
      // address.
      if (!c.contains("candidate") || !c["candidate"].is_string() || c["candidate"].get<std::string>().empty())
        continue;
      auto candidate = Candidate::from_sdp_string(c["candidate"].get<std::string>());
      if (candidate) engine.with([&](Rtc& rtc) { rtc.add_remote_candidate(*candidate); });
    }
    if (engine.wait(done, std::chrono::milliseconds(20))) return true;
  }
  return engine.wait(done, std::chrono::seconds(1));
}

}  // namespace telvo::rtc
