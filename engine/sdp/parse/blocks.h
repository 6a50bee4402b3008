#pragma once
// The leaves and small blocks the SDP grammar is built from: a given
// character, a keyword, a digit, runs of characters of a class, the end of the
// text, the line end, hexadecimal digits and the byte conversions. The
// characters and texts a block matches or reports are its data; only the
// texts "end of input", "digit" and "expected {} more elements" belong to the
// blocks themselves.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/fatal.h"
#include "engine/common/text.h"
#include "engine/common/utf8.h"
#include "engine/sdp/parse/combinators.h"
#include "engine/sdp/parse/integer.h"

namespace telvo::sdp {

// The descriptions and the line label the SDP grammar reports.
inline constexpr std::string_view kCrlfNewlineText = "crlf newline";
inline constexpr std::string_view kLfNewlineText = "lf newline";
inline constexpr std::string_view kDigitText = "digit";
inline constexpr std::string_view kHexDigitText = "hexadecimal digit";
inline constexpr std::string_view kSdpLineLabel = "sdp line";

// Character classes (tests on Unicode scalar values, no case folding).
struct NonBlankClass {  // all but LF, CR and space; a tab is a member
  static constexpr bool kHoldsEveryWideCharacter = true;
  static constexpr bool contains(char32_t c) { return c != '\n' && c != '\r' && c != ' '; }
};
struct LineTextClass {  // all but LF and CR
  static constexpr bool kHoldsEveryWideCharacter = true;
  static constexpr bool contains(char32_t c) { return c != '\n' && c != '\r'; }
};
struct DigitClass {
  static constexpr bool contains(char32_t c) { return c >= '0' && c <= '9'; }
};
struct HexDigitClass {
  static constexpr bool contains(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
};
struct ParameterValueClass {  // all but tab, LF, CR, space and ';'
  static constexpr bool contains(char32_t c) { return c != '\t' && c != '\n' && c != '\r' && c != ' ' && c != ';'; }
};

// One given character, exactly.
struct CharToken {
  using Value = char32_t;
  static constexpr uint8_t width = 1;
  char32_t character;

  // The grammar's most frequent step: kept inline in every caller.
  template <GrammarError E>
  [[gnu::always_inline]] StepOutcome<Value, E> parse(Cursor& cursor) const {
    const Position at = cursor.position();
    const char32_t c = cursor.next();
    if (c == Cursor::kEnd) return StepOutcome<Value, E>::err_empty(E::end_of_input_at(at), 1);
    if (c == character) return StepOutcome<Value, E>::ok_consumed(c);
    return StepOutcome<Value, E>::err_empty(E::mismatch_at(at), 1);
  }

  template <GrammarError E>
  void collect_expected(E& error, Countdown&) const {
    error.expected_char(character);
  }
};

constexpr CharToken token(char32_t c) { return CharToken{c}; }

// A given character if it is next; never fails.
using OptionalCharToken = Optional<CharToken>;
constexpr OptionalCharToken optional_token(char32_t c) { return OptionalCharToken{CharToken{c}}; }

// A keyword, matched character by character, case-sensitively; yields its
// text. It commits once its first character matched, and every failure is
// reported where the keyword began.
struct Literal {
  using Value = std::string_view;
  static constexpr uint8_t width = 1;
  std::string_view text;

  template <GrammarError E>
  StepOutcome<Value, E> parse(Cursor& cursor) const {
    // Equal bytes are equal characters in UTF-8, so a match is one
    // comparison. A mismatch with an ASCII keyword is found as bytes too: each
    // of its characters is one byte of the text, and the first differing byte
    // is where the character-wise comparison below would stop.
    const Position start = cursor.position();
    const std::string_view rest = cursor.rest();
    if (begins_with(rest, text)) {
      cursor.rewind(Position{start.offset + text.size()});
      return StepOutcome<Value, E>::ok(!text.empty(), text);
    }
    const size_t limit = text.size() < rest.size() ? text.size() : rest.size();
    size_t common = 0;
    while (common < limit && rest[common] == text[common]) ++common;
    for (size_t i = 0; i <= common; ++i) {
      if (static_cast<unsigned char>(text[i]) >= 0x80) return parse_by_character<E>(cursor);
    }
    cursor.rewind(Position{start.offset + common});
    if (common == rest.size()) {
      auto error = E::end_of_input_at(start);
      if (common > 0) return StepOutcome<Value, E>::err_committed(std::move(error));
      return StepOutcome<Value, E>::err_empty(std::move(error), 1);
    }
    const char32_t c = cursor.next();
    auto error = E::mismatch_at(start);
    if (common == 0) return StepOutcome<Value, E>::err_empty(std::move(error), 1);
    error.unexpected_char(c);
    return StepOutcome<Value, E>::err_committed(std::move(error));
  }

  template <GrammarError E>
  void collect_expected(E& error, Countdown&) const {
    error.expected_text(text);
  }

 private:
  // Whether `rest` begins with `keyword`, compared eight bytes at a time.
  static bool begins_with(std::string_view rest, std::string_view keyword) {
    if (rest.size() < keyword.size()) return false;
    size_t at = 0;
    for (; at + 8 <= keyword.size(); at += 8) {
      uint64_t a;
      uint64_t b;
      std::memcpy(&a, rest.data() + at, 8);
      std::memcpy(&b, keyword.data() + at, 8);
      if (a != b) return false;
    }
    for (; at < keyword.size(); ++at) {
      if (rest[at] != keyword[at]) return false;
    }
    return true;
  }

  // The comparison one character at a time, from the cursor, for keywords
  // with characters beyond ASCII.
  template <GrammarError E>
  StepOutcome<Value, E> parse_by_character(Cursor& cursor) const {
    const Position start = cursor.position();
    size_t offset = 0;
    bool matched = false;
    while (offset < text.size()) {
      const auto wanted = keyword_char(offset);
      const char32_t c = cursor.next();
      if (c == Cursor::kEnd) {
        auto error = E::end_of_input_at(start);
        if (matched) return StepOutcome<Value, E>::err_committed(std::move(error));
        return StepOutcome<Value, E>::err_empty(std::move(error), 1);
      }
      if (c != wanted.code_point) {
        auto error = E::mismatch_at(start);
        if (!matched) return StepOutcome<Value, E>::err_empty(std::move(error), 1);
        error.unexpected_char(c);
        return StepOutcome<Value, E>::err_committed(std::move(error));
      }
      matched = true;
      offset += wanted.length;
    }
    return StepOutcome<Value, E>::ok(matched, text);
  }

  Utf8Char keyword_char(size_t offset) const {
    const auto byte = static_cast<unsigned char>(text[offset]);
    if (byte < 0x80) return Utf8Char{byte, 1};
    const auto decoded = utf8_decode(text, offset);
    fatal_unless(decoded.has_value(), "grammar keyword is not UTF-8");
    return *decoded;
  }
};

constexpr Literal literal(std::string_view text) { return Literal{text}; }

// One character of a class; lists nothing of its own when collected.
template <class Class>
struct ClassChar {
  using Value = char32_t;
  static constexpr uint8_t width = 1;

  template <GrammarError E>
  StepOutcome<Value, E> parse(Cursor& cursor) const {
    const Position at = cursor.position();
    const char32_t c = cursor.next();
    if (c == Cursor::kEnd) return StepOutcome<Value, E>::err_empty(E::end_of_input_at(at), 1);
    if (Class::contains(c)) return StepOutcome<Value, E>::ok_consumed(c);
    return StepOutcome<Value, E>::err_empty(E::mismatch_at(at), 1);
  }

  template <GrammarError E>
  void collect_expected(E&, Countdown&) const {}
};

// One decimal digit, reported as "digit".
using Digit = Described<ClassChar<DigitClass>>;
constexpr Digit digit() { return Digit{kDigitText, {}}; }

// The decimal digits at the start of a text, found without taking them one
// by one.
struct QuickDigitRun {
  constexpr std::optional<QuickTake<std::string_view>> operator()(std::string_view rest) const {
    size_t length = 0;
    while (length < rest.size() && DigitClass::contains(static_cast<unsigned char>(rest[length]))) ++length;
    if (length == 0) return std::nullopt;
    return QuickTake<std::string_view>{length, rest.substr(0, length)};
  }
};

// One or more decimal digits as text; a failure is the one of `digit()`.
constexpr auto digit_run() { return quick_path(recognize(skip_repeat1(digit())), QuickDigitRun{}); }

// One character of an fmtp parameter value (plain pass of key-value lists).
using ParameterValueChar = ClassChar<ParameterValueClass>;

// One or more characters of a class, yielding them as a view into the text;
// the character that ends the run is not consumed.
template <class Class>
struct ClassRun {
  using Value = std::string_view;
  static constexpr uint8_t width = 1;

  template <GrammarError E>
  StepOutcome<Value, E> parse(Cursor& cursor) const {
    const Position start = cursor.position();
    const char32_t first = cursor.next();
    if (first == Cursor::kEnd) return StepOutcome<Value, E>::err_empty(E::end_of_input_at(start), 1);
    if (!Class::contains(first)) return StepOutcome<Value, E>::err_empty(E::mismatch_at(start), 1);
    cursor.skip_while<Class>();
    return StepOutcome<Value, E>::ok_consumed(cursor.slice(start, cursor.position()));
  }

  template <GrammarError E>
  void collect_expected(E&, Countdown&) const {}
};

// One or more characters other than space, CR and LF (a tab is taken).
using NonSpaceToken = ClassRun<NonBlankClass>;
// One or more characters other than CR and LF; blanks belong to it.
using RestOfLine = ClassRun<LineTextClass>;
constexpr NonSpaceToken non_space_token() { return {}; }
constexpr RestOfLine rest_of_line() { return {}; }

// The end of the text, taken without consuming; listed as "end of input".
struct EndOfText {
  using Value = Unit;
  static constexpr uint8_t width = 1;

  template <GrammarError E>
  StepOutcome<Value, E> parse(Cursor& cursor) const {
    if (cursor.at_end()) return StepOutcome<Value, E>::ok_empty(Unit{});
    return StepOutcome<Value, E>::err_empty(E::mismatch_at(cursor.position()), 1);
  }

  template <GrammarError E>
  void collect_expected(E& error, Countdown&) const {
    error.expected_text(kEndOfInputText);
  }
};

// The three descriptions a line end reports.
struct LineEndTexts {
  std::string_view lf_after_cr = kLfNewlineText;
  std::string_view crlf = kCrlfNewlineText;
  std::string_view lf = kLfNewlineText;
};

// The three line ends, found without running the choice that ends every
// line.
// Where the text of the line starting at `from` ends: the offset of the first
// CR or LF, or the size of `rest`. Checked eight bytes at a time, as values
// of line text run to dozens of bytes.
constexpr size_t line_text_end(std::string_view rest, size_t from) {
  size_t at = from;
  if !consteval {
    static_assert(std::endian::native == std::endian::little, "the first flagged byte is the lowest");
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighBits = 0x8080808080808080ull;
    for (; at + 8 <= rest.size(); at += 8) {
      uint64_t word;
      std::memcpy(&word, rest.data() + at, 8);
      const uint64_t cr = word ^ (kOnes * '\r');
      const uint64_t lf = word ^ (kOnes * '\n');
      // The lowest flagged byte of each is exact, so of the two together too.
      const uint64_t found = ((cr - kOnes) & ~cr & kHighBits) | ((lf - kOnes) & ~lf & kHighBits);
      if (found) return at + static_cast<size_t>(std::countr_zero(found) / 8);
    }
  }
  while (at < rest.size() && rest[at] != '\r' && rest[at] != '\n') ++at;
  return at;
}

struct QuickLineEnd {
  constexpr std::optional<QuickTake<Unit>> operator()(std::string_view rest) const {
    if (rest.empty()) return QuickTake<Unit>{0, {}};
    if (rest[0] == '\n') return QuickTake<Unit>{1, {}};
    if (rest.size() >= 2 && rest[0] == '\r' && rest[1] == '\n') return QuickTake<Unit>{2, {}};
    return std::nullopt;
  }
};

// The position of a quick read of a whole line at the front of `rest`: runs
// of bytes, single spaces, the rest of the line's text and its end.
struct QuickScan {
  std::string_view rest;
  size_t at = 0;

  template <class Takes>
  constexpr std::string_view run(Takes takes) {
    const size_t start = at;
    while (at < rest.size() && takes(rest[at])) ++at;
    return rest.substr(start, at - start);
  }
  // A run of bytes other than space, CR and LF.
  constexpr std::string_view word() { return run([](char c) { return c != ' ' && c != '\r' && c != '\n'; }); }
  // Steps over one byte, which must be a space.
  constexpr bool space() { return at < rest.size() && rest[at++] == ' '; }
  // The line's text from here to its CR or LF.
  constexpr std::string_view text() {
    const size_t start = at;
    at = line_text_end(rest, at);
    return rest.substr(start, at - start);
  }
  // The whole line's length with its end, none when no line end is here.
  constexpr std::optional<size_t> line_length() const {
    const auto end = QuickLineEnd{}(rest.substr(at));
    if (!end) return std::nullopt;
    return at + end->length;
  }
};

// A line terminator: CR LF, a lone LF, or the end of the text (the last line
// needs none). A CR not followed by LF is a committed failure just after the
// CR; any other character an empty one.
constexpr auto line_end(LineEndTexts texts = {}) {
  return quick_path(
      choice(map(described(texts.crlf, sequence(token('\r'), described(texts.lf_after_cr, token('\n')))), ToUnit{}),
             map(described(texts.lf, token('\n')), ToUnit{}), EndOfText{}),
      QuickLineEnd{});
}
using LineEnd = decltype(line_end());

// Between `min` and `max` hexadecimal digits, yielding them as text. Too few
// is a failure (committed once a digit was taken) with the message
// "expected {} more elements" merged with the record of the character that
// stopped the collection.
struct HexDigits {
  using Value = std::string_view;
  static constexpr uint8_t width = 1;
  uint8_t min = 2;
  uint8_t max = 2;
  std::string_view description = kHexDigitText;

  template <GrammarError E>
  StepOutcome<Value, E> parse(Cursor& cursor) const {
    // Hexadecimal digits are ASCII: any byte of a longer character ends the
    // run as any other non-digit does.
    const Position start = cursor.position();
    const std::string_view rest = cursor.rest();
    unsigned count = 0;
    while (count < max && count < rest.size() && HexDigitClass::contains(static_cast<unsigned char>(rest[count]))) {
      ++count;
    }
    const bool at_end = count < max && count == rest.size();
    const Position at{start.offset + count};
    cursor.rewind(at);
    if (count >= min) return StepOutcome<Value, E>::ok(count > 0, cursor.slice(start, at));
    auto error = E::mismatch_at(at);
    const unsigned missing = min - count;
    error.owned_message([missing] { return telvo::format("expected {} more elements", missing); });
    error = E::merge(std::move(error), at_end ? E::end_of_input_at(at) : E::mismatch_at(at));
    if (count > 0) return StepOutcome<Value, E>::err_committed(std::move(error));
    return StepOutcome<Value, E>::err_empty(std::move(error), 1);
  }

  template <GrammarError E>
  void collect_expected(E& error, Countdown&) const {
    error.expected_text(description);
  }
};

// Conversions of collected texts to bytes.
struct HexToByte {
  std::expected<uint8_t, IntegerError> operator()(std::string_view text) const {
    return parse_unsigned<uint8_t>(text, 16);
  }
};
struct DecimalToByte {
  std::expected<uint8_t, IntegerError> operator()(std::string_view text) const {
    return parse_unsigned<uint8_t>(text, 10);
  }
};

// Two hexadecimal digits at the cursor as their byte, without collecting
// and converting them.
struct QuickHexByte {
  // The byte two hexadecimal digits at `at` stand for, or -1.
  static constexpr int pair_at(std::string_view text, size_t at) {
    if (at + 1 >= text.size()) return -1;
    const int high = kDigitValues[static_cast<unsigned char>(text[at])];
    const int low = kDigitValues[static_cast<unsigned char>(text[at + 1])];
    return high < 0 || low < 0 ? -1 : high * 16 + low;
  }
  constexpr std::optional<QuickTake<uint8_t>> operator()(std::string_view rest) const {
    const int byte = pair_at(rest, 0);
    if (byte < 0) return std::nullopt;
    return QuickTake<uint8_t>{2, static_cast<uint8_t>(byte)};
  }

 private:
  // Each byte's digit value, or -1.
  static constexpr std::array<int8_t, 256> kDigitValues = [] {
    std::array<int8_t, 256> values{};
    for (int c = 0; c < 256; ++c) {
      values[c] = c >= '0' && c <= '9' ? static_cast<int8_t>(c - '0')
                  : c >= 'a' && c <= 'f' ? static_cast<int8_t>(c - 'a' + 10)
                  : c >= 'A' && c <= 'F' ? static_cast<int8_t>(c - 'A' + 10)
                                         : int8_t{-1};
    }
    return values;
  }();
};

// A byte written as exactly two hexadecimal digits, either letter case.
using HexByte = QuickPath<Convert<HexDigits, HexToByte>, QuickHexByte>;
constexpr HexByte hex_byte() { return HexByte{{HexDigits{}, {}}, {}}; }

// Hex bytes joined by ':' ("AB:01:FF") read in one pass while each ':' is
// followed by two digits; a list that breaks off is left to the list node.
struct QuickHexByteList {
  std::optional<QuickTake<std::vector<uint8_t>>> operator()(std::string_view rest) const {
    if (QuickHexByte::pair_at(rest, 0) < 0) return std::nullopt;
    size_t length = 2;
    while (length < rest.size() && rest[length] == ':') {
      if (QuickHexByte::pair_at(rest, length + 1) < 0) return std::nullopt;
      length += 3;
    }
    std::vector<uint8_t> bytes((length + 1) / 3);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(QuickHexByte::pair_at(rest, 3 * i));
    return QuickTake<std::vector<uint8_t>>{length, std::move(bytes)};
  }
};

// One or more hex bytes joined by ':'.
constexpr auto hex_byte_list() { return quick_path(separated_list(hex_byte(), token(':')), QuickHexByteList{}); }

// A non-space token converted to a byte in decimal; a failed conversion is a
// committed message at the token's start.
using DecimalByteToken = Convert<NonSpaceToken, DecimalToByte>;
constexpr DecimalByteToken decimal_byte_token() { return DecimalByteToken{}; }

}  // namespace telvo::sdp
