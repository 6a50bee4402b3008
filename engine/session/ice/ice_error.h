#pragma once
// The ICE layer's error: candidate text or addresses it cannot use.
#include <string>

namespace telvo::rtc {

struct IceError {
  enum class Kind { BadCandidate };
  Kind kind = Kind::BadCandidate;
  // The candidate constructor's or parser's own text.
  std::string text;

  static IceError bad_candidate(std::string text) { return {Kind::BadCandidate, std::move(text)}; }

  // "ICE bad candidate: {}".
  std::string display() const { return "ICE bad candidate: " + text; }

  bool operator==(const IceError&) const = default;
};

}  // namespace telvo::rtc
