#pragma once
// A real application in WebKitGTK for tests: a small asset table, a few
// commands, the deep-link and clipboard plugins, and helpers that run page
// script and wait on the main loop.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/desktop/app.h"

namespace telvo::desktop::testing {

// The grants the test application gives the window `main`.
std::vector<std::string> test_grants();

class TestApp {
 public:
  // `extend` may add commands, hooks or state before the build.
  explicit TestApp(std::function<void(AppBuilder&)> extend = {});
  ~TestApp();

  App& app() { return *app_; }

  // Runs the main loop until `done` holds; false after `seconds`.
  bool wait_until(const std::function<bool()>& done, double seconds = 30);
  // Waits until the window's page has finished loading `count` times.
  bool wait_for_loads(const std::string& label, int finished_count);

  // Runs `body` as an async function in the window's page and returns its
  // value as JSON text, or "threw:" and the thrown value as JSON text.
  std::string js(const std::string& body, const std::string& label = "main");
  // The same, parsed.
  nlohmann::json js_json(const std::string& body, const std::string& label = "main");

  // Page-load events seen by the hook, in order: label and kind.
  std::vector<std::pair<std::string, PageLoadKind>> loads() const;

  // The thread that runs the main loop.
  std::thread::id gui_thread() const { return gui_thread_; }

  // Threads a test started; joined before the application ends.
  void keep_thread(std::thread thread) { threads_.push_back(std::move(thread)); }

 private:
  std::thread::id gui_thread_ = std::this_thread::get_id();
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, PageLoadKind>> loads_;
  std::vector<std::thread> threads_;
  std::unique_ptr<App> app_;
};

// FNV-1a over bytes, as the test pages compute it too.
uint32_t fnv1a(uint32_t hash, const uint8_t* data, size_t size);
inline constexpr uint32_t kFnvStart = 0x811c9dc5u;

}  // namespace telvo::desktop::testing
