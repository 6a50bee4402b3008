#pragma once
// The pending link that the page has not taken yet.
#include <mutex>
#include <optional>
#include <utility>
#include <string>

namespace telvo::app {

// Managed state: at most one pending link. A new link replaces an untaken
// one (there is no queue); the page's `opened_link` takes it out. The lock is
// held only for the swap, never while emitting or focusing.
class OpenedLink {
 public:
  // Puts `link` in, dropping any link still pending.
  void replace(std::string link) {
    std::lock_guard lock(mutex_);
    link_ = std::move(link);
  }

  // Takes the pending link out, leaving nothing pending.
  std::optional<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(link_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> link_;
};

}  // namespace telvo::app
