/*
 * Builds fixed-width ids from text, random draws or a reserved byte pattern, and turns ids and RTP
 * numbers back into printable text. Text input is reduced to ASCII letters, digits and '_' on the
 * way in; text() trims the padding on the way out, and the debug and stream forms of Mid and Rid
 * go through it.
 */
#include "engine/common/ids.h"

#include <ostream>

#include "engine/common/fatal.h"
#include "engine/common/utf8.h"

namespace telvo {

namespace {
bool ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_space(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
}  // namespace

template <size_t N>
AsciiId<N> AsciiId<N>::from_text(std::string_view text) {
  AsciiId id;
  size_t offset = 0;
  // i counts characters while offset counts bytes, so "é1" fills two places, "_1", although it is
  // three bytes long. Places left over keep the constructor's spaces.
  for (size_t i = 0; i < N && offset < text.size(); ++i) {
    auto c = utf8_decode(text, offset);
    const size_t step = c ? c->length : 1;  // a malformed byte counts as one character
    id.bytes_[i] = (c && ascii_alnum(c->code_point)) ? static_cast<uint8_t>(c->code_point) : '_';
    offset += step;
  }
  return id;
}

template <size_t N>
std::string AsciiId<N>::text() const {
  // An id of spaces alone gives an empty string. NUL is not white space here, so the probe id
  // keeps its nine zeros.
  size_t begin = 0, end = N;
  while (begin < end && ascii_space(bytes_[begin])) ++begin;
  while (end > begin && ascii_space(bytes_[end - 1])) --end;
  std::string out(reinterpret_cast<const char*>(bytes_.data()) + begin, end - begin);
  // Every constructor keeps the bytes ASCII; only the probe id holds NULs.
  fatal_unless(utf8_valid(out), "ascii id");
  return out;
}

// The member bodies live in this source file, so a width used elsewhere must be instantiated here
// to link.
template class AsciiId<16>;
template class AsciiId<8>;

Mid Mid::random(RandomSource& random) { return Mid::from_text(random_id_text(random, 16)); }

Mid Mid::probe() {
  std::array<uint8_t, 16> bytes{};
  constexpr std::string_view kProbe = "~]probe";
  // from_text turns '~' and ']' into '_', so it cannot produce these bytes.
  for (size_t i = 0; i < kProbe.size(); ++i) bytes[i] = static_cast<uint8_t>(kProbe[i]);
  return AsciiId<16>::from_bytes(bytes);
}

std::string Mid::debug_string() const { return "Mid(" + text() + ")"; }
std::string Rid::debug_string() const { return "Rid(" + text() + ")"; }
std::ostream& operator<<(std::ostream& out, const Mid& mid) { return out << mid.text(); }
std::ostream& operator<<(std::ostream& out, const Rid& rid) { return out << rid.text(); }

std::string Ssrc::debug_string() const { return "Ssrc(" + std::to_string(value) + ")"; }
std::string Pt::debug_string() const { return "Pt(" + std::to_string(value) + ")"; }
std::ostream& operator<<(std::ostream& out, Ssrc ssrc) { return out << ssrc.value; }
// Without the cast the stream would print the uint8_t as a character.
std::ostream& operator<<(std::ostream& out, Pt pt) { return out << static_cast<unsigned>(pt.value); }

std::string Frequency::debug_string() const { return "Frequency(" + std::to_string(hz) + ")"; }
std::string MediaTime::debug_string() const {
  return "MediaTime(" + std::to_string(value) + ", " + frequency.debug_string() + ")";
}

}  // namespace telvo
