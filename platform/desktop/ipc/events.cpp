/*
 * Checks event names and keeps the native listeners, which `dispatch` calls on the emitting
 * thread.
 */
#include "platform/desktop/ipc/events.h"

#include <vector>

namespace telvo::desktop {

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

uint64_t EventHub::listen(std::string name, EventHandler handler) {
  std::lock_guard lock(mutex_);
  auto id = next_id_++;
  listeners_.emplace(id, Entry{std::move(name), std::make_shared<EventHandler>(std::move(handler))});
  return id;
}

void EventHub::unlisten(uint64_t id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void EventHub::dispatch(const Event& event) const {
  // The shared pointers keep each handler alive after the lock is released, even if it is
  // unlistened meanwhile; such a handler still gets this event.
  std::vector<std::shared_ptr<EventHandler>> matching;
  {
    std::lock_guard lock(mutex_);
    // Ids only grow and the map is sorted by id, which gives the order of adding.
    for (const auto& [id, entry] : listeners_) {
      if (entry.name == event.name) matching.push_back(entry.handler);
    }
  }
  for (const auto& handler : matching) (*handler)(event);
}

}  // namespace telvo::desktop
