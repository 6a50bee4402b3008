#pragma once
// Identifiers shared by the engine: media-line and RTP stream ids, SSRCs,
// payload types and media timestamps.
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "engine/common/random.h"

namespace telvo {

// A fixed-width identifier of N ASCII bytes (letters, digits and '_'),
// padded on the right with spaces.
template <size_t N>
class AsciiId {
 public:
  // At most the first N characters of `text`: ASCII letters and digits kept,
  // every other character (a whole UTF-8 sequence counts as one) becomes '_'.
  static AsciiId from_text(std::string_view text);
  static AsciiId from_bytes(const std::array<uint8_t, N>& bytes) { return AsciiId(bytes); }

  // The bytes with white space trimmed at both ends.
  std::string text() const;
  const std::array<uint8_t, N>& bytes() const { return bytes_; }

  bool operator==(const AsciiId&) const = default;
  bool operator<(const AsciiId& o) const { return bytes_ < o.bytes_; }

 protected:
  AsciiId() { bytes_.fill(' '); }
  explicit AsciiId(const std::array<uint8_t, N>& bytes) : bytes_(bytes) {}
  std::array<uint8_t, N> bytes_;
};

// A media-line id (16 bytes).
class Mid : public AsciiId<16> {
 public:
  Mid() = default;
  Mid(const AsciiId<16>& id) : AsciiId<16>(id) {}  // NOLINT: ids convert freely
  static Mid from_text(std::string_view text) { return AsciiId<16>::from_text(text); }
  // A random 16-character id from the engine's alphabet.
  static Mid random(RandomSource& random);
  // The reserved probe id "~]probe" and nine zero bytes; no text makes it.
  static Mid probe();
  // Debug form: "Mid(<text>)".
  std::string debug_string() const;
};

// An RTP stream id (8 bytes).
class Rid : public AsciiId<8> {
 public:
  Rid() = default;
  Rid(const AsciiId<8>& id) : AsciiId<8>(id) {}  // NOLINT
  static Rid from_text(std::string_view text) { return AsciiId<8>::from_text(text); }
  // Debug form: "Rid(<text>)".
  std::string debug_string() const;
};

std::ostream& operator<<(std::ostream& out, const Mid& mid);
std::ostream& operator<<(std::ostream& out, const Rid& rid);

// RTP synchronisation source.
struct Ssrc {
  uint32_t value = 0;
  constexpr auto operator<=>(const Ssrc&) const = default;
  std::string debug_string() const;  // "Ssrc(<n>)"
};

// RTP payload type.
struct Pt {
  uint8_t value = 0;
  constexpr auto operator<=>(const Pt&) const = default;
  std::string debug_string() const;  // "Pt(<n>)"
};

std::ostream& operator<<(std::ostream& out, Ssrc ssrc);  // decimal
std::ostream& operator<<(std::ostream& out, Pt pt);      // decimal

// A clock rate in hertz.
struct Frequency {
  uint32_t hz = 0;
  constexpr auto operator<=>(const Frequency&) const = default;
  std::string debug_string() const;  // "Frequency(<hz>)"
};

// A media timestamp in units of its frequency.
struct MediaTime {
  uint64_t value = 0;
  Frequency frequency;
  constexpr bool operator==(const MediaTime&) const = default;
  std::string debug_string() const;  // "MediaTime(<value>, Frequency(<hz>))"
};

}  // namespace telvo

template <size_t N>
struct std::hash<telvo::AsciiId<N>> {
  size_t operator()(const telvo::AsciiId<N>& id) const noexcept {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(id.bytes().data()), N));
  }
};
template <>
struct std::hash<telvo::Mid> : std::hash<telvo::AsciiId<16>> {};
template <>
struct std::hash<telvo::Rid> : std::hash<telvo::AsciiId<8>> {};
template <>
struct std::hash<telvo::Ssrc> {
  size_t operator()(telvo::Ssrc s) const noexcept { return std::hash<uint32_t>{}(s.value); }
};
template <>
struct std::hash<telvo::Pt> {
  size_t operator()(telvo::Pt p) const noexcept { return std::hash<uint8_t>{}(p.value); }
};
