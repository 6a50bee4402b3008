/*
 * Pairs each channel's queued messages with the page's one waiting fetch. `push` only queues and,
 * if a fetch waits, posts a flush to the GUI thread, which moves the fetch out and answers it with
 * a batch. What does not fit stays queued until the next `attach_fetch` schedules another flush.
 * The mutex guards the queue, the fetch and the flags, and fetches are answered after it is
 * released.
 */
#include "platform/desktop/ipc/channel.h"

#include "platform/desktop/gui_thread.h"
#include "platform/desktop/ipc/ipc_request.h"

namespace telvo::desktop {

namespace {
// One answer carries at most about this many bytes and messages, so a flood
// still reaches the page in pieces it can start on and the length header
// stays small.
constexpr size_t kBatchBytes = 8 * 1024 * 1024;
constexpr size_t kBatchMessages = 1024;
}  // namespace

ChannelState::ChannelState(uint32_t id) : id_(id) {}

ChannelState::~ChannelState() = default;

bool ChannelState::push(std::vector<uint8_t> message) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  queued_bytes_ += message.size();
  queue_.push_back(std::move(message));
  schedule_flush_locked();
  return true;
}

void ChannelState::schedule_flush_locked() {
  // One pending flush serves many pushes. Without a fetch there is nothing to answer, and
  // `attach_fetch` schedules the flush later if messages are waiting.
  if (flush_scheduled_ || !fetch_) return;
  flush_scheduled_ = true;
  // Queued, never run in place: the caller holds the lock.
  post_to_gui([self = shared_from_this()] { self->flush_on_gui(); });
}

void ChannelState::attach_fetch(std::unique_ptr<PendingFetch> fetch) {
  std::unique_ptr<PendingFetch> replaced;
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      replaced = std::move(fetch);
    } else {
      replaced = std::exchange(fetch_, std::move(fetch));
      fetch_since_ = std::chrono::steady_clock::now();
      if (!queue_.empty()) schedule_flush_locked();
    }
  }
  if (replaced) replaced->answer_batch({}, {});
}

void ChannelState::refresh_fetch(std::chrono::steady_clock::time_point threshold) {
  std::unique_ptr<PendingFetch> waiting;
  {
    std::lock_guard lock(mutex_);
    // A waiting fetch with queued messages already has a flush scheduled, so only an idle one is
    // answered empty.
    if (!queue_.empty() || fetch_since_ >= threshold) return;
    waiting = std::move(fetch_);
  }
  if (waiting) waiting->answer_batch({}, {});
}

void ChannelState::flush_on_gui() {
  std::unique_ptr<PendingFetch> fetch;
  {
    std::lock_guard lock(mutex_);
    flush_scheduled_ = false;
    // Checked again because `close` may have taken the fetch and cleared the queue since this
    // flush was posted.
    if (!fetch_ || queue_.empty()) return;
    fetch = std::move(fetch_);
  }
  auto batch = take_batch(kBatchBytes, kBatchMessages);
  fetch->answer_batch(std::move(batch.messages), std::move(batch.lengths));
}

ChannelBatch ChannelState::take_batch(size_t byte_limit, size_t count_limit) {
  std::lock_guard lock(mutex_);
  ChannelBatch batch;
  size_t size = 0;
  while (!queue_.empty() && batch.messages.size() < count_limit) {
    const size_t next = queue_.front().size();
    // The limit applies from the second message on: with 8 MiB, queued messages of 5 and 4 MiB go
    // out separately, while a single 20 MiB message still goes out whole instead of blocking the
    // queue.
    if (!batch.messages.empty() && size + next > byte_limit) break;
    size += next;
    if (!batch.messages.empty()) batch.lengths += ',';
    batch.lengths += std::to_string(next);
    batch.messages.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  queued_bytes_ -= size;
  return batch;
}

uint64_t ChannelState::queued_bytes() const {
  std::lock_guard lock(mutex_);
  return queued_bytes_;
}

void ChannelState::close() {
  std::unique_ptr<PendingFetch> fetch;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
    queued_bytes_ = 0;
    fetch = std::move(fetch_);
  }
  // An empty batch would make the page's loop fetch again, so the waiting fetch gets an error
  // instead.
  if (fetch) fetch->answer_error("channel closed");
}

bool ChannelState::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool Channel::send(std::span<const uint8_t> message) const {
  return state_->push(std::vector<uint8_t>(message.begin(), message.end()));
}

bool Channel::send(std::vector<uint8_t>&& message) const { return state_->push(std::move(message)); }

uint64_t Channel::unread_bytes() const { return state_->queued_bytes(); }

}  // namespace telvo::desktop
