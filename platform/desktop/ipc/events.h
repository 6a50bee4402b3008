#pragma once
// Named events between the native side and pages. Native listeners hear every
// event of their name, whoever emitted it, on the emitting thread; pages hear
// the events their handlers listen to, on the GUI thread.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace telvo::desktop {

// One event: its name and JSON payload.
struct Event {
  std::string name;
  nlohmann::json payload;
};

// A native listener.
using EventHandler = std::function<void(const Event&)>;

// Names are non-empty and made of ASCII letters, digits and "-", "/", ":",
// "_" (so "remote-link" and "deep-link://new-url").
bool valid_event_name(std::string_view name);

// The native listeners. Thread-safe; handlers run outside its lock, so they
// may listen, unlisten and emit themselves.
class EventHub {
 public:
  // Adds a listener; returns its id for `unlisten`.
  uint64_t listen(std::string name, EventHandler handler);
  void unlisten(uint64_t id);
  // Calls every listener of `event.name`, in the order they were added.
  void dispatch(const Event& event) const;

 private:
  struct Entry {
    std::string name;
    std::shared_ptr<EventHandler> handler;
  };
  mutable std::mutex mutex_;
  uint64_t next_id_ = 1;
  std::map<uint64_t, Entry> listeners_;
};

}  // namespace telvo::desktop
