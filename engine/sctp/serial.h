#pragma once
// Serial-number order (RFC 1982) for TSNs (32-bit) and stream sequence
// numbers (16-bit): the one pair of comparisons every TSN and SSN test uses.
#include <concepts>
#include <cstdint>

namespace telvo::sctp {

// a is before b when (b - a) mod 2^n lies in 1 .. 2^(n-1) - 1.
template <std::unsigned_integral T>
constexpr bool serial_before(T a, T b) {
  const T d = static_cast<T>(b - a);
  return d != 0 && d < (T{1} << (sizeof(T) * 8 - 1));
}

// a is after b when (a - b) mod 2^n lies in 1 .. 2^(n-1). Two numbers exactly
// half the space apart are each after the other.
template <std::unsigned_integral T>
constexpr bool serial_after(T a, T b) {
  const T d = static_cast<T>(a - b);
  return d != 0 && d <= (T{1} << (sizeof(T) * 8 - 1));
}

}  // namespace telvo::sctp
