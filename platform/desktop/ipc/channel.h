#pragma once
// Byte channels from the native side to a page. The page makes a channel and
// passes it as a command argument; the native side keeps the handle and sends
// whole messages on it, from any thread, in order, without base64: the page
// holds one pending fetch per channel and each answer carries the messages
// queued since, back to back, with their lengths in a response header (so a
// lone message reaches the page without any copy on its side). Messages are
// never copied on the native side after `send` has them.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace telvo::desktop {

class PendingFetch;

// Messages taken for one answer, oldest first, each as it was sent (the
// answer's body streams them back to back without joining them first), and
// their lengths as decimal numbers separated by ",".
struct ChannelBatch {
  std::vector<std::vector<uint8_t>> messages;
  std::string lengths;
};

// The shared state of one channel: the queue of messages not yet fetched, the
// page's waiting fetch, and whether the page is gone. Owned jointly by the
// page session and every Channel handle.
class ChannelState : public std::enable_shared_from_this<ChannelState> {
 public:
  explicit ChannelState(uint32_t id);
  ~ChannelState();
  ChannelState(const ChannelState&) = delete;
  ChannelState& operator=(const ChannelState&) = delete;

  uint32_t id() const { return id_; }

  // Queues one message; false (and nothing queued) once the channel is closed.
  bool push(std::vector<uint8_t> message);

  // The page's fetch arrives (GUI thread). Answers at once when messages are
  // waiting; otherwise it waits for the next push. An earlier fetch that
  // still waits is answered empty.
  void attach_fetch(std::unique_ptr<PendingFetch> fetch);

  // Answers a fetch that has waited since before `threshold` with an empty
  // batch, so that the page asks again (GUI thread); keeps long waits from
  // meeting any load time-out.
  void refresh_fetch(std::chrono::steady_clock::time_point threshold);

  // The page is gone: later pushes fail and queued messages are dropped.
  void close();
  bool closed() const;

  // Takes queued messages, oldest first, up to `byte_limit` bytes and
  // `count_limit` messages (at least one message). Empty when none is queued.
  ChannelBatch take_batch(size_t byte_limit, size_t count_limit);
  // The bytes of the queued messages.
  uint64_t queued_bytes() const;

 private:
  void flush_on_gui();
  void schedule_flush_locked();

  const uint32_t id_;
  mutable std::mutex mutex_;
  std::deque<std::vector<uint8_t>> queue_;
  uint64_t queued_bytes_ = 0;
  std::unique_ptr<PendingFetch> fetch_;
  std::chrono::steady_clock::time_point fetch_since_;
  bool closed_ = false;
  bool flush_scheduled_ = false;
};

// The native handle of a page's byte channel. Copies share one channel.
class Channel {
 public:
  explicit Channel(std::shared_ptr<ChannelState> state) : state_(std::move(state)) {}

  // The number the page gave the channel.
  uint32_t id() const { return state_->id(); }

  // Sends one whole message; callable from any thread. Messages arrive in the
  // order of the calls. False once the page that made the channel is gone or
  // has navigated away (the message is then dropped).
  bool send(std::span<const uint8_t> message) const;
  bool send(std::vector<uint8_t>&& message) const;
  // The bytes sent that the page has not fetched yet (0 once it is gone).
  uint64_t unread_bytes() const;

 private:
  std::shared_ptr<ChannelState> state_;
};

}  // namespace telvo::desktop
