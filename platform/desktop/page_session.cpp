/*
 * Keeps a page's channels and event listeners behind one mutex and ends them together. Closing
 * happens once, by a call or from the destructor, and is final: later lookups yield closed
 * channels, new listeners are ignored and `listens` answers false. Stored channels are refreshed
 * and closed from a copied list after the mutex is released, so their work never runs under the
 * session's lock.
 */
#include "platform/desktop/page_session.h"

#include <vector>

namespace telvo::desktop {

PageSession::~PageSession() { close(); }

std::shared_ptr<ChannelState> PageSession::channel(uint32_t id) {
  std::lock_guard lock(mutex_);
  if (closed_) {
    auto gone = std::make_shared<ChannelState>(id);
    gone->close();
    return gone;
  }
  auto& slot = channels_[id];
  // operator[] puts a null pointer in for a new id, so an empty slot means first use.
  if (!slot) slot = std::make_shared<ChannelState>(id);
  return slot;
}

void PageSession::listen(std::string_view event, uint64_t handler) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  auto found = listeners_.find(event);
  if (found == listeners_.end()) found = listeners_.emplace(std::string(event), std::set<uint64_t>{}).first;
  found->second.insert(handler);
}

void PageSession::unlisten(std::string_view event, uint64_t handler) {
  std::lock_guard lock(mutex_);
  auto found = listeners_.find(event);
  if (found == listeners_.end()) return;
  found->second.erase(handler);
  // An emptied set must go, because `listens` looks just for the event's key.
  if (found->second.empty()) listeners_.erase(found);
}

bool PageSession::listens(std::string_view event) const {
  std::lock_guard lock(mutex_);
  return !closed_ && listeners_.find(event) != listeners_.end();
}

void PageSession::refresh_fetches(std::chrono::steady_clock::time_point threshold) {
  std::vector<std::shared_ptr<ChannelState>> channels;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, state] : channels_) channels.push_back(state);
  }
  for (auto& state : channels) state->refresh_fetch(threshold);
}

void PageSession::close() {
  std::vector<std::shared_ptr<ChannelState>> channels;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    listeners_.clear();
    for (auto& [id, state] : channels_) channels.push_back(state);
    channels_.clear();
  }
  for (auto& state : channels) state->close();
}

bool PageSession::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace telvo::desktop
