/*
 * Decodes the arguments of a page's call and words the errors the page gets back. Lookups go
 * through detail::member, which yields a pointer into the call's own JSON body, and failures
 * travel as std::unexpected texts that name the command and key. Channel arguments are parsed from
 * a prefixed string and resolved through the calling page.
 */
#include "platform/desktop/ipc/args.h"

#include <charconv>

#include "engine/common/text.h"
#include "platform/desktop/ipc/ipc_request.h"
#include "platform/desktop/page_session.h"

namespace telvo::desktop {

std::string command_not_found(std::string_view command) { return format("Command {} not found", command); }

std::string missing_key(std::string_view command, std::string_view key) {
  return format("command {} missing required key {}", command, key);
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view message) {
  return format("invalid args `{}` for command `{}`: {}", key, command, message);
}

namespace detail {

std::string type_mismatch(const nlohmann::json& value, std::string_view expected) {
  return format("invalid type: {} `{}`, expected {}", value.type_name(), json_text(value), expected);
}

std::expected<int64_t, std::string> integer_in(const nlohmann::json& value, int64_t low, uint64_t high,
                                               std::string_view expected) {
  // Tested first because is_number_integer is also true for unsigned values. A float such as 1.0
  // passes neither test and is a type mismatch.
  if (value.is_number_unsigned()) {
    if (value.get<uint64_t>() > high) {
      return std::unexpected(format("invalid value: integer `{}`, expected {} up to {}", json_text(value),
                                    expected, high));
    }
    return static_cast<int64_t>(value.get<uint64_t>());
  }
  if (value.is_number_integer()) {
    auto number = value.get<int64_t>();
    // The sign is checked before the cast, since -1 as uint64_t would be larger than nearly any
    // bound. With low -5 and high 10, -1 passes while -6 and 11 are refused.
    if (number < low || (number > 0 && static_cast<uint64_t>(number) > high)) {
      return std::unexpected(format("invalid value: integer `{}`, expected {} from {} up to {}", number,
                                    expected, low, high));
    }
    return number;
  }
  return std::unexpected(type_mismatch(value, expected));
}

std::expected<const nlohmann::json*, std::string> member(const Invocation& call, std::string_view key) {
  const auto* object = std::get_if<nlohmann::json>(&call.body);
  // A raw byte body or a JSON array has no keys, so it reports the key as missing too. A key
  // present with the value null is found.
  if (!object || !object->is_object()) return std::unexpected(missing_key(call.command, key));
  auto found = object->find(key);
  if (found == object->end()) return std::unexpected(missing_key(call.command, key));
  return &*found;
}

}  // namespace detail

std::optional<uint32_t> parse_channel_ref(std::string_view text) {
  if (!text.starts_with(kChannelPrefix)) return std::nullopt;
  auto digits = text.substr(kChannelPrefix.size());
  // std::from_chars takes no plus sign, so one is dropped here: "+7" after the prefix gives 7,
  // while "++7" and "-7" are refused.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint32_t id = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // The end check refuses trailing text such as "12x"; 4294967296 fails with an error because it
  // does not fit 32 bits.
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

std::expected<Channel, std::string> channel_arg(const Invocation& call, std::string_view key) {
  auto value = detail::member(call, key);
  if (!value) return std::unexpected(value.error());
  const nlohmann::json& json = **value;
  std::optional<uint32_t> id;
  if (json.is_string()) id = parse_channel_ref(json.get_ref<const std::string&>());
  if (!id) {
    auto shown = json.is_string() ? json.get<std::string>() : json_text(json);
    return std::unexpected(invalid_args(
        key, call.command,
        format("invalid channel value `{}`, expected a string in the `{}ID` format", shown, kChannelPrefix)));
  }
  if (!call.context.page) {
    // A call without a page (a native test call) gets a channel that is
    // already gone.
    auto gone = std::make_shared<ChannelState>(*id);
    gone->close();
    return Channel(std::move(gone));
  }
  return Channel(call.context.page->channel(*id));
}

std::optional<std::span<const uint8_t>> raw_body(const Invocation& call) {
  // The returned span points into the call's body and must not outlive it. An empty byte body
  // gives an empty span, while a JSON body gives nullopt.
  const auto* bytes = std::get_if<std::vector<uint8_t>>(&call.body);
  if (!bytes) return std::nullopt;
  return std::span<const uint8_t>(*bytes);
}

}  // namespace telvo::desktop
