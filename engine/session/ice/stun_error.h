#pragma once
// The STUN codec's error: a parse failure of a received message, or a write
// that could not be done. Both carry the codec's fixed text.
#include <iosfwd>
#include <string>

namespace telvo::rtc {

struct StunError {
  enum class Kind { Io, Parse };
  Kind kind = Kind::Parse;
  std::string text;

  static StunError parse(std::string text) { return {Kind::Parse, std::move(text)}; }
  static StunError io(std::string text) { return {Kind::Io, std::move(text)}; }

  // "STUN io: {}" or "STUN parse error: {}".
  std::string display() const;

  bool operator==(const StunError&) const = default;
};

std::ostream& operator<<(std::ostream& out, const StunError& error);

}  // namespace telvo::rtc
