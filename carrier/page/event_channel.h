#pragma once
// The multi-producer channel that carries a carrier's events to its one
// forwarder. Senders live in the carrier's state (I/O thread, command paths);
// the receiver lives in the `Carrier`. When the last sender goes, the
// receiver reports a final `Closed` with the reason "ended", so a forwarder
// never waits on a channel nobody can write to.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "carrier/carrier_event.h"
#include "engine/common/time.h"

namespace telvo::carrier {

class EventQueue;
class EventReceiver;

// One sending end; copies are further senders of the same channel.
class EventSender {
 public:
  EventSender(const EventSender& other);
  EventSender(EventSender&& other) noexcept : queue_(std::move(other.queue_)) {}
  EventSender& operator=(EventSender other) noexcept {
    std::swap(queue_, other.queue_);
    return *this;
  }
  ~EventSender();

  // Queues the event; false (event dropped) once the receiver is gone. Not
  // for a moved-from sender.
  bool send(CarrierEvent event) const;
  // The lane data that waits for the page: in this channel, and what the
  // page has been sent but not taken yet, as the receiver last reported it
  // or, with `ask_page`, as the page tells now.
  uint64_t backlog(bool ask_page) const;

 private:
  friend std::pair<EventSender, EventReceiver> make_event_channel();
  explicit EventSender(std::shared_ptr<EventQueue> queue);
  std::shared_ptr<EventQueue> queue_;
};

// The receiving end. A default receiver belongs to a channel without senders.
class EventReceiver {
 public:
  EventReceiver();
  EventReceiver(EventReceiver&&) noexcept = default;
  EventReceiver& operator=(EventReceiver&& other) noexcept;
  ~EventReceiver();

  // Waits at most `wait` for one event (zero: takes only one already queued).
  // Nothing on time-out; `Closed` "ended" once the queue is empty and every
  // sender is gone.
  std::optional<CarrierEvent> recv(Duration wait);
  // How many bytes sent to the page it has not taken yet; counted in the
  // senders' `backlog` from now on.
  void watch_page(std::function<uint64_t()> unread);
  // What the page had not taken yet after the latest delivery.
  void page_unread(uint64_t bytes);

 private:
  friend std::pair<EventSender, EventReceiver> make_event_channel();
  explicit EventReceiver(std::shared_ptr<EventQueue> queue) : queue_(std::move(queue)) {}
  void detach();
  std::shared_ptr<EventQueue> queue_;
};

// A new channel with one sender.
std::pair<EventSender, EventReceiver> make_event_channel();

}  // namespace telvo::carrier
