#pragma once
// What a command handler gets from the IPC bridge and what it answers.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace telvo::desktop {

class App;
class PageSession;

// The answer of a command: a JSON value for the page, or an error text that
// the page receives as a rejected promise holding that string.
using CommandResult = std::expected<nlohmann::json, std::string>;

// The request body: JSON arguments (an object with camelCase keys) or the raw
// bytes the page sent as an ArrayBuffer or typed array.
using CommandBody = std::variant<nlohmann::json, std::vector<uint8_t>>;

// Where a call came from: the label of the calling window, the URL of the
// page, and that page's session (channels made by the page live in it; it
// closes when the page navigates away or its view goes).
struct InvokeContext {
  std::string window_label;
  std::string page_url;
  std::shared_ptr<PageSession> page;
};

// One command call as a handler sees it. Handlers may keep it (async ones run
// on a worker thread); `app` outlives every call.
struct Invocation {
  std::string command;
  CommandBody body;
  InvokeContext context;
  App* app = nullptr;
};

// Answers one call exactly once, from any thread; the answer reaches the page
// through the GUI thread. A responder dropped without answering answers with
// an error, so a page never waits forever.
class Responder {
 public:
  using Sink = std::function<void(CommandResult)>;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Responder&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Responder& operator=(Responder&&) = delete;
  Responder(const Responder&) = delete;
  ~Responder() {
    if (sink_) sink_(std::unexpected(std::string("command ended without an answer")));
  }
  // Sends the answer; later calls do nothing.
  void answer(CommandResult result) {
    if (auto sink = std::exchange(sink_, nullptr)) sink(std::move(result));
  }

 private:
  Sink sink_;
};

// A command of the application answered on the GUI thread.
using SyncCommand = std::function<CommandResult(const Invocation&)>;
// A command of the application answered on a worker of the async pool.
using AsyncCommand = std::function<CommandResult(const Invocation&)>;

}  // namespace telvo::desktop
