#pragma once
// One entry of the page's "iceServers" argument.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace telvo::carrier {

struct IceServer {
  std::vector<std::string> urls;
  std::optional<std::string> username;
  std::optional<std::string> credential;

  // An object with "urls" (one text or an array of texts), "username" and
  // "credential" (texts; absent or null: none; other keys ignored), or an
  // array of exactly these three values in this order. The error is the
  // decoder's message.
  static std::expected<IceServer, std::string> from_json(const nlohmann::json& value);

  bool operator==(const IceServer&) const = default;
};

// An array of entries; the error is the first entry's decoder message.
std::expected<std::vector<IceServer>, std::string> ice_servers_from_json(const nlohmann::json& value);

}  // namespace telvo::carrier
