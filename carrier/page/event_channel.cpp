#include "carrier/page/event_channel.h"

#include <atomic>

namespace telvo::carrier {

namespace {

uint64_t data_size(const CarrierEvent& event) {
  const auto* data = std::get_if<event::Data>(&event);
  return data ? data->bytes.size() : 0;
}

}  // namespace

// The state both ends share: the queued events and who is still there.
class EventQueue {
 public:
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<CarrierEvent> events;
  // Read without the lock by the senders' `backlog`.
  std::atomic<uint64_t> data_bytes{0};  // of the queued `Data` events
  std::atomic<uint64_t> page_unread{0};  // as the page last told
  std::function<uint64_t()> page_reader;
  size_t senders = 0;
  bool receiver_gone = false;
};

EventSender::EventSender(std::shared_ptr<EventQueue> queue) : queue_(std::move(queue)) {
  std::lock_guard lock(queue_->mutex);
  ++queue_->senders;
}

EventSender::EventSender(const EventSender& other) : EventSender(other.queue_) {}

EventSender::~EventSender() {
  if (!queue_) return;
  std::lock_guard lock(queue_->mutex);
  if (--queue_->senders == 0) queue_->ready.notify_all();
}

bool EventSender::send(CarrierEvent event) const {
  std::lock_guard lock(queue_->mutex);
  if (queue_->receiver_gone) return false;
  // The receiver only sleeps on an empty queue, so only the event that ends
  // the emptiness has anyone to wake; a burst of lane data costs the I/O
  // thread one wake-up call, not one per message.
  const bool was_empty = queue_->events.empty();
  queue_->data_bytes += data_size(event);
  queue_->events.push_back(std::move(event));
  if (was_empty) queue_->ready.notify_one();
  return true;
}

EventReceiver::EventReceiver() : queue_(std::make_shared<EventQueue>()) {}

EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
  if (this != &other) {
    detach();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

EventReceiver::~EventReceiver() { detach(); }

void EventReceiver::detach() {
  if (!queue_) return;
  std::deque<CarrierEvent> dropped;  // released outside the lock
  std::function<uint64_t()> page_reader;
  std::lock_guard lock(queue_->mutex);
  queue_->receiver_gone = true;
  dropped.swap(queue_->events);
  page_reader.swap(queue_->page_reader);
  queue_->data_bytes = 0;
  queue_->page_unread = 0;
}

std::optional<CarrierEvent> EventReceiver::recv(Duration wait) {
  std::unique_lock lock(queue_->mutex);
  queue_->ready.wait_for(lock, wait, [&] { return !queue_->events.empty() || queue_->senders == 0; });
  if (!queue_->events.empty()) {
    CarrierEvent event = std::move(queue_->events.front());
    queue_->events.pop_front();
    queue_->data_bytes -= data_size(event);
    return event;
  }
  if (queue_->senders == 0) return event::Closed{"ended"};
  return std::nullopt;
}

uint64_t EventSender::backlog(bool ask_page) const {
  if (ask_page) {
    std::function<uint64_t()> page_reader;
    {
      std::lock_guard lock(queue_->mutex);
      page_reader = queue_->page_reader;
    }
    // Asked outside the lock: the page's channel has a lock of its own.
    if (page_reader) queue_->page_unread = page_reader();
  }
  return queue_->data_bytes + queue_->page_unread;
}

void EventReceiver::watch_page(std::function<uint64_t()> unread) {
  std::lock_guard lock(queue_->mutex);
  queue_->page_reader = std::move(unread);
}

void EventReceiver::page_unread(uint64_t bytes) { queue_->page_unread = bytes; }

std::pair<EventSender, EventReceiver> make_event_channel() {
  auto queue = std::make_shared<EventQueue>();
  return {EventSender(queue), EventReceiver(queue)};
}

}  // namespace telvo::carrier
