#pragma once
// The long-term credential mechanism's cryptography (RFC 5389 §15.4): the
// MD5 key, HMAC-SHA1 and the comparison of integrity values.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace telvo::carrier {

// The 16-byte long-term key: MD5(user name ":" realm ":" credential), taken
// byte for byte without normalisation.
using LongTermKey = std::array<uint8_t, 16>;
LongTermKey long_term_key(std::string_view username, std::span<const uint8_t> realm, std::string_view credential);

// HMAC-SHA1 of `data` under `key`: the MESSAGE-INTEGRITY value.
using IntegrityTag = std::array<uint8_t, 20>;
IntegrityTag hmac_sha1(std::span<const uint8_t> key, std::span<const uint8_t> data);

// Compares two byte strings without stopping at the first difference, so the
// time taken tells an attacker nothing about how much of a forgery was right.
bool equal_in_constant_time(std::span<const uint8_t> a, std::span<const uint8_t> b);

}  // namespace telvo::carrier
