#pragma once
// Argument decoding for command handlers, with the framework's error texts:
//   "command {} missing required key {}"            (command, key)
//   "invalid args `{}` for command `{}`: {}"        (key, command, decoder message)
//   "invalid channel value `{}`, expected a string in the `{}ID` format"
//                                                   (value, "__CHANNEL__:")
//   "Command {} not found"                          (command; see command_not_found)
// Decoding never throws and never stops the process, whatever the page sends.
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "platform/desktop/ipc/channel.h"
#include "platform/desktop/ipc/invocation.h"

namespace telvo::desktop {

// The prefix of a serialised byte channel: "__CHANNEL__:" and its number.
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// "Command {} not found".
std::string command_not_found(std::string_view command);
// "command {} missing required key {}".
std::string missing_key(std::string_view command, std::string_view key);
// "invalid args `{}` for command `{}`: {}".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view message);

namespace detail {
// The decoder's message for a value of the wrong kind.
std::string type_mismatch(const nlohmann::json& value, std::string_view expected);
std::expected<int64_t, std::string> integer_in(const nlohmann::json& value, int64_t low, uint64_t high,
                                               std::string_view expected);
// The member `key` of the call's JSON arguments, or the missing-key error
// (also for a raw-byte call, which has no keys).
std::expected<const nlohmann::json*, std::string> member(const Invocation& call, std::string_view key);
}  // namespace detail

// Decodes one JSON value as T. Integers are range-checked (no wrap-around,
// no fractions); other types go through nlohmann-json's own conversion,
// including the caller's from_json overloads.
template <class T>
std::expected<T, std::string> decode_json(const nlohmann::json& value) {
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    return value;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return std::unexpected(detail::type_mismatch(value, "a boolean"));
    return value.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    auto number = detail::integer_in(value, static_cast<int64_t>(std::numeric_limits<T>::min()),
                                     static_cast<uint64_t>(std::numeric_limits<T>::max()),
                                     std::is_signed_v<T> ? "a signed integer" : "an unsigned integer");
    if (!number) return std::unexpected(number.error());
    if constexpr (std::is_unsigned_v<T>) {
      if (value.is_number_unsigned()) return static_cast<T>(value.get<uint64_t>());
    }
    return static_cast<T>(*number);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) return std::unexpected(detail::type_mismatch(value, "a string"));
    return value.get<std::string>();
  } else {
    try {
      return value.get<T>();
    } catch (const std::exception& error) {
      return std::unexpected(std::string(error.what()));
    }
  }
}

// The required argument `key` of the call decoded as T.
template <class T>
std::expected<T, std::string> arg(const Invocation& call, std::string_view key) {
  auto value = detail::member(call, key);
  if (!value) return std::unexpected(value.error());
  auto decoded = decode_json<T>(**value);
  if (!decoded) return std::unexpected(invalid_args(key, call.command, decoded.error()));
  return decoded;
}

// An optional argument: nothing when the key is absent or null.
template <class T>
std::expected<std::optional<T>, std::string> optional_arg(const Invocation& call, std::string_view key) {
  auto value = detail::member(call, key);
  if (!value || (*value)->is_null()) return std::optional<T>{};
  auto decoded = decode_json<T>(**value);
  if (!decoded) return std::unexpected(invalid_args(key, call.command, decoded.error()));
  return std::optional<T>(std::move(*decoded));
}

// The channel number of a serialised byte channel: "__CHANNEL__:" then a
// decimal unsigned 32-bit number, optionally with a leading "+".
std::optional<uint32_t> parse_channel_ref(std::string_view text);

// The byte channel that the calling page passed under `key`: the channel of
// that page with that number. A value not of the channel form gives the
// invalid-channel text inside the invalid-args error.
std::expected<Channel, std::string> channel_arg(const Invocation& call, std::string_view key);

// The call's raw byte body; nothing when the page sent JSON arguments.
std::optional<std::span<const uint8_t>> raw_body(const Invocation& call);

}  // namespace telvo::desktop
