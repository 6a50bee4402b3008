#pragma once
// The per-start secret that every IPC request from a page must carry. It lives
// only in this process's memory and in the bridge script handed to own pages;
// it is never logged, written to disk or shown.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace telvo::desktop {

// Z85 text of `bytes` (ZeroMQ RFC 32): each group of four bytes, read as a
// big-endian 32-bit number, becomes five base-85 digits, most significant
// first. The length of `bytes` must be a multiple of 4.
std::string z85_encode(std::span<const uint8_t> bytes);

// The invoke key: 16 bytes from the operating system's random source, kept as
// its 20-character Z85 text.
class InvokeKey {
 public:
  // Draws a fresh key; stops the process when the random source fails.
  static InvokeKey generate();
  // A key with a given text, for tests of the comparison.
  explicit InvokeKey(std::string text) : text_(std::move(text)) {}
  InvokeKey(const InvokeKey&) = delete;
  InvokeKey& operator=(const InvokeKey&) = delete;
  InvokeKey(InvokeKey&&) = default;
  InvokeKey& operator=(InvokeKey&&) = default;
  ~InvokeKey();

  // The key text, for embedding into the bridge script only.
  const std::string& text() const { return text_; }

  // Whether `candidate` is the key. Runs in time independent of where the
  // texts differ, so a page cannot guess the key byte by byte.
  bool matches(std::string_view candidate) const;

 private:
  std::string text_;
};

}  // namespace telvo::desktop
