/*
 * Holds messages for a page until the page has a fetch waiting, then answers that fetch with a
 * batch on the GUI thread. An answer uses up its fetch, so messages that did not fit wait until
 * another is attached. One mutex guards the queue, the waiting fetch and the flags; a fetch is
 * moved out under it and answered after its release.
 */
#include "platform/desktop/channel.h"

#include "platform/desktop/gui_thread.h"
#include "platform/desktop/ipc_request.h"

namespace telvo::desktop {

namespace {
// One answer carries at most about this many bytes, so a flood of messages
// still reaches the page in pieces it can start on.
constexpr size_t kBatchLimit = 8 * 1024 * 1024;
}  // namespace

ChannelState::ChannelState(uint32_t id) : id_(id) {}

ChannelState::~ChannelState() = default;

bool ChannelState::push(std::vector<uint8_t> message) {
  // The page-side framing has a 32-bit length.
  if (message.size() > UINT32_MAX) return false;
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  queue_.push_back(std::move(message));
  schedule_flush_locked();
  return true;
}

void ChannelState::schedule_flush_locked() {
  // Without a waiting fetch the message stays queued until attach_fetch calls here again. One
  // scheduled flush also covers messages pushed before it runs.
  if (flush_scheduled_ || !fetch_) return;
  flush_scheduled_ = true;
  run_on_gui([self = shared_from_this()] { self->flush_on_gui(); });
}

void ChannelState::attach_fetch(std::unique_ptr<PendingFetch> fetch) {
  std::unique_ptr<PendingFetch> replaced;
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      replaced = std::move(fetch);
    } else {
      // Only one fetch waits at a time; the displaced one gets an empty answer, so its request
      // does not hang.
      replaced = std::exchange(fetch_, std::move(fetch));
      if (!queue_.empty()) schedule_flush_locked();
    }
  }
  if (replaced) replaced->answer_bytes({});
}

void ChannelState::refresh_fetch() {
  std::unique_ptr<PendingFetch> waiting;
  {
    std::lock_guard lock(mutex_);
    if (!queue_.empty()) return;
    waiting = std::move(fetch_);
  }
  if (waiting) waiting->answer_bytes({});
}

void ChannelState::flush_on_gui() {
  std::unique_ptr<PendingFetch> fetch;
  std::vector<uint8_t> batch;
  {
    std::lock_guard lock(mutex_);
    // Cleared before the early return, or no later push could schedule a flush.
    flush_scheduled_ = false;
    if (!fetch_ || queue_.empty()) return;
    fetch = std::move(fetch_);
  }
  batch = take_batch(kBatchLimit);
  fetch->answer_bytes(std::move(batch));
}

std::vector<uint8_t> ChannelState::take_batch(size_t limit) {
  std::lock_guard lock(mutex_);
  std::vector<uint8_t> batch;
  size_t size = 0;
  size_t count = 0;
  for (const auto& message : queue_) {
    // The first message goes out whatever its size, or one above the limit would block the queue.
    // Of two 5 MiB messages the second waits: 10,485,768 bytes with prefixes exceed 8,388,608.
    if (count > 0 && size + 4 + message.size() > limit) break;
    size += 4 + message.size();
    ++count;
  }
  batch.reserve(size);
  for (size_t i = 0; i < count; ++i) {
    const auto& message = queue_.front();
    auto length = static_cast<uint32_t>(message.size());
    // Big-endian: a length of 258 becomes 0, 0, 1, 2.
    const uint8_t prefix[4] = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                               static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    batch.insert(batch.end(), prefix, prefix + 4);
    batch.insert(batch.end(), message.begin(), message.end());
    queue_.pop_front();
  }
  return batch;
}

void ChannelState::close() {
  std::unique_ptr<PendingFetch> fetch;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
    fetch = std::move(fetch_);
  }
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

}  // namespace telvo::desktop
