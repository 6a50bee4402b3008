#pragma once
// A carrier without an engine and a page channel that records what it gets.
#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "carrier/carrier.h"
#include "carrier/page/forwarder.h"

namespace telvo::carrier::testing {

// The carrier as the forwarder sees it: an event channel the test writes
// into, and a close that emits `Closed` once.
class FakeCarrier : public Carrier {
 public:
  FakeCarrier() {
    auto [sender, receiver] = make_event_channel();
    sender_.emplace(std::move(sender));
    events = std::move(receiver);
  }

  std::expected<SendOutcome, CarrierError> try_send(Lane, std::span<const uint8_t>) override {
    return SendOutcome::Refused;
  }
  std::expected<void, CarrierError> apply_answer(std::string_view) override { return {}; }
  std::expected<void, CarrierError> add_remote_candidate(std::string_view) override { return {}; }
  void close() override {
    std::lock_guard lock(mutex_);
    ++close_calls_;
    if (closed_) return;
    closed_ = true;
    sender_->send(event::Closed{"closed here"});
  }

  void emit(CarrierEvent event) { sender_->send(std::move(event)); }
  void drop_sender() { sender_.reset(); }
  int close_calls() const {
    std::lock_guard lock(mutex_);
    return close_calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<EventSender> sender_;
  bool closed_ = false;
  int close_calls_ = 0;
};

// Records every delivered message; refuses them all once `accept` is false.
class FakePage {
 public:
  PageChannel channel() {
    return [this](std::vector<uint8_t> message) {
      std::lock_guard lock(mutex_);
      messages_.push_back(std::move(message));
      return accept_;
    };
  }
  void refuse() {
    std::lock_guard lock(mutex_);
    accept_ = false;
  }
  std::vector<std::vector<uint8_t>> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<uint8_t>> messages_;
  bool accept_ = true;
};

// One frame of a delivered message: its tag and payload as text.
struct Frame {
  uint8_t tag;
  std::string payload;
  bool operator==(const Frame&) const = default;
};

// Splits a delivered message into frames; a message that does not end on a
// frame boundary gives a last frame with tag 0xEE.
inline std::vector<Frame> frames_of(const std::vector<uint8_t>& message) {
  std::vector<Frame> out;
  size_t at = 0;
  while (at < message.size()) {
    if (message.size() - at < 5) return out.push_back({0xEE, ""}), out;
    const size_t length = (size_t{message[at + 1]} << 24) | (size_t{message[at + 2]} << 16) |
                          (size_t{message[at + 3]} << 8) | message[at + 4];
    if (message.size() - at - 5 < length) return out.push_back({0xEE, ""}), out;
    out.push_back({message[at], std::string(message.begin() + static_cast<long>(at + 5),
                                            message.begin() + static_cast<long>(at + 5 + length))});
    at += 5 + length;
  }
  return out;
}

inline Frame json_frame(std::string text) { return {255, std::move(text)}; }

// Waits (generously) until `done` holds; false when it never does.
inline bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace telvo::carrier::testing
