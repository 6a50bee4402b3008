#pragma once
// One engine session on a UDP socket bound to 127.0.0.1, run by the minimal
// carrier loop (receive, `handle_input`, `poll_output`, send) on a thread of
// its own, for tests against a real peer such as a headless Chromium. Every
// use of the session takes `mutex`. Hooks let a test drop datagrams on
// either side of the socket and act on the session once a round.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/session/rtc.h"
#include "tests/support/browser/browser_peer.h"

namespace telvo::rtc {

struct PumpHooks {
  // Whether a datagram of the session is dropped instead of sent.
  std::function<bool(std::span<const uint8_t>)> drop_sent;
  // Whether a received datagram is dropped before `handle_input`.
  std::function<bool(std::span<const uint8_t>)> drop_received;
  // Runs once a round under the lock, after the round's inputs and before
  // the outputs are polled; it may write to the session.
  std::function<void(Rtc&, Instant now)> each_round;
  // Sees every event first, under the lock, and may write to the session;
  // true keeps the event out of `events`.
  std::function<bool(Rtc&, Event&)> take_event;
};

class EnginePump {
 public:
  // A session with `config` (its crypto provider made when unset).
  explicit EnginePump(RtcConfig config = {}, PumpHooks hooks = {});
  ~EnginePump();
  EnginePump(const EnginePump&) = delete;
  EnginePump& operator=(const EnginePump&) = delete;

  void start();

  // Waits until `done` holds over the events seen so far (under the lock).
  bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Runs `body` on the session under the lock and wakes the loop.
  template <class F>
  auto with(F body) {
    std::lock_guard lock(mutex);
    dirty_ = true;
    return body(*rtc);
  }

  // Polls the session and sends its datagrams until a timeout, which gives
  // the next deadline; true when events came. The caller holds `mutex`.
  bool flush(Instant& deadline);

  std::mutex mutex;
  std::optional<Rtc> rtc;
  SocketAddr local;
  std::vector<Event> events;
  std::vector<std::string> errors;

 private:
  void loop();

  PumpHooks hooks_;
  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_ = false;
  bool dirty_ = false;
  std::condition_variable changed_;
};

template <class T>
std::vector<T> events_of(const std::vector<Event>& events) {
  std::vector<T> out;
  for (const auto& e : events)
    if (const auto* v = std::get_if<T>(&e.value)) out.push_back(*v);
  return out;
}

// Hands the browser's trickled candidates to the session until `done` holds
// (checked under the session's lock) or `limit` passes; gives `done`'s last
// value.
bool trickle_until(EnginePump& engine, telvo::testing::BrowserPeer& browser, const std::function<bool()>& done,
                   std::chrono::milliseconds limit);

}  // namespace telvo::rtc
