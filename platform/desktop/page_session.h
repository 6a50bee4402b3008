#pragma once
// One loaded page of one web view, from its committed load until the next
// commit or the view's end. Channels the page made and the events it listens
// to belong to it, so navigating away ends them all at once.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/desktop/ipc/channel.h"

namespace telvo::desktop {

// The page side of a web view between two commits. Thread-safe.
class PageSession {
 public:
  explicit PageSession(std::string window_label) : window_label_(std::move(window_label)) {}
  ~PageSession();
  PageSession(const PageSession&) = delete;
  PageSession& operator=(const PageSession&) = delete;

  const std::string& window_label() const { return window_label_; }

  // The page's channel with number `id`, made on first use. After the session
  // has closed the channel handed out is closed too.
  std::shared_ptr<ChannelState> channel(uint32_t id);

  // Page listeners: handler `handler` of the page listens to `event`.
  void listen(std::string_view event, uint64_t handler);
  void unlisten(std::string_view event, uint64_t handler);
  // Whether any handler of the page listens to `event`.
  bool listens(std::string_view event) const;

  // Refreshes the channel fetches that have waited since before `threshold`.
  void refresh_fetches(std::chrono::steady_clock::time_point threshold);

  // The page has gone (navigated or its view ended): every channel fails from
  // now on and no event is delivered any more.
  void close();
  bool closed() const;

 private:
  const std::string window_label_;
  mutable std::mutex mutex_;
  bool closed_ = false;
  std::map<uint32_t, std::shared_ptr<ChannelState>> channels_;
  std::map<std::string, std::set<uint64_t>, std::less<>> listeners_;
};

}  // namespace telvo::desktop
