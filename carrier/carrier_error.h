#pragma once
// The carrier's error. The page sees only its display text.
#include <string>

namespace telvo::carrier {

struct CarrierError {
  enum class Kind { Network, WebRtc, Protocol };
  Kind kind;
  std::string text;

  static CarrierError network(std::string text) { return {Kind::Network, std::move(text)}; }
  static CarrierError webrtc(std::string text) { return {Kind::WebRtc, std::move(text)}; }
  static CarrierError protocol(std::string text) { return {Kind::Protocol, std::move(text)}; }

  // "network: {}", "WebRTC: {}" or "protocol: {}".
  std::string display() const {
    switch (kind) {
      case Kind::Network: return "network: " + text;
      case Kind::WebRtc: return "WebRTC: " + text;
      case Kind::Protocol: return "protocol: " + text;
    }
    return text;
  }
  bool operator==(const CarrierError&) const = default;
};

}  // namespace telvo::carrier
