/*
 * Generates the invoke key from 16 random bytes as 20 characters of text, compares candidates with
 * it and wipes the key material after use.
 */
#include "platform/desktop/ipc/invoke_key.h"

#include "engine/common/fatal.h"
#include "engine/common/random.h"

namespace telvo::desktop {

namespace {
constexpr std::string_view kZ85Alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}  // namespace

std::string z85_encode(std::span<const uint8_t> bytes) {
  fatal_unless(bytes.size() % 4 == 0, "z85_encode: length is not a multiple of 4");
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (size_t at = 0; at < bytes.size(); at += 4) {
    uint32_t value = (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) |
                     (uint32_t{bytes[at + 2]} << 8) | uint32_t{bytes[at + 3]};
    char digits[5];
    // Fills the digits from the last to the first: bytes 0, 0, 0, 85 give the value 85 and the
    // text "00010". Five base-85 digits cover every 32-bit value.
    for (int i = 4; i >= 0; --i) {
      digits[i] = kZ85Alphabet[value % 85];
      value /= 85;
    }
    out.append(digits, 5);
  }
  return out;
}

InvokeKey InvokeKey::generate() {
  std::array<uint8_t, 16> raw{};
  os_random_bytes(raw);
  InvokeKey key(z85_encode(raw));
  // Writing through a volatile pointer keeps the compiler from dropping stores to memory that is
  // not read again.
  volatile uint8_t* wipe = raw.data();
  for (size_t i = 0; i < raw.size(); ++i) wipe[i] = 0;
  return key;
}

InvokeKey::~InvokeKey() {
  volatile char* wipe = text_.data();
  for (size_t i = 0; i < text_.size(); ++i) wipe[i] = 0;
}

bool InvokeKey::matches(std::string_view candidate) const {
  // The length is not secret (always 20); only the contents are compared in
  // constant time.
  if (candidate.size() != text_.size()) return false;
  uint8_t diff = 0;
  for (size_t i = 0; i < text_.size(); ++i) {
    // Differences accumulate without an early exit, so the loop's length does not show where the
    // first mismatch is.
    diff = static_cast<uint8_t>(diff | (static_cast<uint8_t>(text_[i]) ^ static_cast<uint8_t>(candidate[i])));
  }
  return diff == 0;
}

}  // namespace telvo::desktop
