/*
 * Turns parsed JSON into IceServer values and reports bad input as error text rather than by
 * exceptions. The list function decodes entry by entry through from_json, which accepts an object
 * or a three-element array and brings both to the same three values. These then pass through
 * assemble, so both forms obey the same type rules.
 */
#include "carrier/ice_server.h"

#include <nlohmann/json.hpp>

namespace telvo::carrier {

namespace {

// A single text becomes a list of one. An empty array is accepted and gives an empty list, while
// one element that is not a text rejects the whole value.
std::expected<std::vector<std::string>, std::string> urls_from_json(const nlohmann::json& value) {
  static const std::string kNoVariant = "data did not match any variant of untagged enum Urls";
  if (value.is_string()) return std::vector<std::string>{value.get<std::string>()};
  if (!value.is_array()) return std::unexpected(kNoVariant);
  std::vector<std::string> urls;
  for (const auto& url : value) {
    if (!url.is_string()) return std::unexpected(kNoVariant);
    urls.push_back(url.get<std::string>());
  }
  return urls;
}

// There are two layers of result: null is a success holding nullopt, and only a wrong type is an
// error. Callers therefore test the outer expected and pass the inner optional on as it is.
std::expected<std::optional<std::string>, std::string> optional_text(const nlohmann::json& value, const char* field) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) return std::unexpected(std::string("invalid type: expected a string for field `") + field + "`");
  return value.get<std::string>();
}

std::expected<IceServer, std::string> assemble(const nlohmann::json& urls, const nlohmann::json& username,
                                               const nlohmann::json& credential) {
  // The checks run in field order, so when both urls and username are malformed the error is the
  // one about urls.
  auto u = urls_from_json(urls);
  if (!u) return std::unexpected(u.error());
  auto name = optional_text(username, "username");
  if (!name) return std::unexpected(name.error());
  auto secret = optional_text(credential, "credential");
  if (!secret) return std::unexpected(secret.error());
  return IceServer{std::move(*u), std::move(*name), std::move(*secret)};
}

}  // namespace

std::expected<IceServer, std::string> IceServer::from_json(const nlohmann::json& value) {
  // Stands in for an absent key, so that absent and explicit null take the same path through
  // optional_text.
  static const nlohmann::json kNull;
  if (value.is_object()) {
    auto urls = value.find("urls");
    if (urls == value.end()) return std::unexpected(std::string("missing field `urls`"));
    auto username = value.find("username");
    auto credential = value.find("credential");
    return assemble(*urls, username == value.end() ? kNull : *username,
                    credential == value.end() ? kNull : *credential);
  }
  if (value.is_array()) {
    // Positions carry the meaning here, so an unused value must be written as null: two elements
    // fail with "invalid length 2", even if only the credential was left out.
    if (value.size() != 3) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected struct IceServer with 3 elements");
    }
    return assemble(value[0], value[1], value[2]);
  }
  return std::unexpected(std::string("invalid type: expected struct IceServer"));
}

std::expected<std::vector<IceServer>, std::string> ice_servers_from_json(const nlohmann::json& value) {
  if (!value.is_array()) return std::unexpected(std::string("invalid type: expected a sequence"));
  std::vector<IceServer> servers;
  for (const auto& entry : value) {
    auto server = IceServer::from_json(entry);
    // One bad entry fails the whole list; the servers decoded before it are discarded.
    if (!server) return std::unexpected(server.error());
    servers.push_back(std::move(*server));
  }
  return servers;
}

}  // namespace telvo::carrier
