#pragma once
// The two kinds of failure the SDP grammar's nodes carry: the plain pass's
// one-byte PlainError and the reporting pass's GrammarErrors record. Both
// offer the same hooks, so one node definition serves both passes; the
// nodes call the hooks and never ask which pass they run in.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/sdp/parse/cursor.h"

namespace telvo::sdp {

// How far into a node expected items are still to be listed after an empty
// failure; it saturates at 0 and 255 and never wraps.
using Countdown = uint8_t;

constexpr Countdown countdown_sub(Countdown c, uint8_t n) { return c > n ? Countdown(c - n) : Countdown(0); }
constexpr Countdown countdown_add(Countdown c, uint8_t n) {
  return static_cast<Countdown>(c + n > 255 ? 255 : c + n);
}

// The texts that belong to the machinery itself rather than to a grammar.
inline constexpr std::string_view kEndOfInputText = "end of input";
inline constexpr std::string_view kSplitCharacterText = "unexpected slice on character boundary";

// What an item says about the failure.
enum class ErrorItemKind : uint8_t { Unexpected, Expected, Message };

// One entry of a GrammarErrors record: a character, or a text that is either
// fixed in the program (a keyword, a description, a label) or made while
// parsing (a conversion error). A fixed text and an owned text with the same
// characters are the same detail.
class ErrorItem {
 public:
  static ErrorItem character(ErrorItemKind kind, char32_t c) { return ErrorItem(kind, Detail(c)); }
  // `text` must be a text of the program (it is not copied).
  static ErrorItem fixed_text(ErrorItemKind kind, std::string_view text) {
    return ErrorItem(kind, Detail(std::in_place_index<1>, text));
  }
  static ErrorItem owned_text(ErrorItemKind kind, std::string text) {
    return ErrorItem(kind, Detail(std::in_place_index<2>, std::move(text)));
  }

  ErrorItemKind kind() const { return kind_; }
  bool is_char() const { return detail_.index() == 0; }
  char32_t as_char() const { return std::get<0>(detail_); }
  // The text of a text item (empty for a character item).
  std::string_view text() const;

  friend bool operator==(const ErrorItem& a, const ErrorItem& b);

 private:
  using Detail = std::variant<char32_t, std::string_view, std::string>;
  ErrorItem(ErrorItemKind kind, Detail detail) : kind_(kind), detail_(std::move(detail)) {}

  ErrorItemKind kind_;
  Detail detail_;
};

// The reporting pass's failure: where it was detected and what the parse
// report will say about it, in the order the items were added.
class GrammarErrors {
 public:
  explicit GrammarErrors(Position position) : position_(position) {}

  Position position() const { return position_; }
  const std::vector<ErrorItem>& items() const { return items_; }

  // Appends the item unless an equal one is already listed; the position
  // stays.
  void add(ErrorItem item);
  // The record that reached further into the text; at equal positions the
  // first, with the second's items added after its own.
  static GrammarErrors merge(GrammarErrors first, GrammarErrors second);
  // Drops the Expected items from index `start` on and adds Expected
  // `description`: how a described node replaces what its inner node listed.
  void replace_expected(size_t start, std::string_view description);

  // Hooks shared with PlainError (see the node contract in combinators.h).
  static GrammarErrors mismatch_at(Position p) { return GrammarErrors(p); }
  static GrammarErrors end_of_input_at(Position p);
  void unexpected_char(char32_t c) { add(ErrorItem::character(ErrorItemKind::Unexpected, c)); }
  void unexpected_end() { add(ErrorItem::fixed_text(ErrorItemKind::Unexpected, kEndOfInputText)); }
  void expected_char(char32_t c) { add(ErrorItem::character(ErrorItemKind::Expected, c)); }
  void expected_text(std::string_view fixed) { add(ErrorItem::fixed_text(ErrorItemKind::Expected, fixed)); }
  void message(std::string_view fixed) { add(ErrorItem::fixed_text(ErrorItemKind::Message, fixed)); }
  // A message made while parsing; `make` gives the text and runs only here,
  // never in the plain pass.
  template <class MakeText>
  void owned_message(MakeText&& make) {
    add(ErrorItem::owned_text(ErrorItemKind::Message, std::string(make())));
  }
  size_t item_count() const { return items_.size(); }

 private:
  Position position_;
  std::vector<ErrorItem> items_;
};

// The plain pass's failure kinds. Nothing reads them; they exist so the plain
// pass walks the same steps as the reporting pass without building records.
enum class PlainErrorKind : uint8_t { Mismatch, EndOfInput, SplitCharacter };

// The plain pass's failure: one byte, no position, no items, no allocation.
class PlainError {
 public:
  constexpr explicit PlainError(PlainErrorKind kind) : kind_(kind) {}
  constexpr PlainErrorKind kind() const { return kind_; }

  static constexpr PlainError mismatch_at(Position) { return PlainError(PlainErrorKind::Mismatch); }
  static constexpr PlainError end_of_input_at(Position) { return PlainError(PlainErrorKind::EndOfInput); }
  // Merging keeps the kind of the second (right-hand) failure.
  static constexpr PlainError merge(PlainError, PlainError second) { return second; }

  // A character item counts as a mismatch; end of input stays.
  constexpr void unexpected_char(char32_t) { add_kind(PlainErrorKind::Mismatch); }
  constexpr void unexpected_end() { kind_ = PlainErrorKind::EndOfInput; }
  constexpr void expected_char(char32_t) { add_kind(PlainErrorKind::Mismatch); }
  // A keyword or description sets its kind even over end of input.
  constexpr void expected_text(std::string_view text) { kind_ = kind_of_text(text); }
  constexpr void message(std::string_view text) { add_kind(kind_of_text(text)); }
  template <class MakeText>
  constexpr void owned_message(MakeText&&) {
    add_kind(PlainErrorKind::Mismatch);
  }
  constexpr size_t item_count() const { return 0; }
  constexpr void replace_expected(size_t, std::string_view description) { kind_ = kind_of_text(description); }

 private:
  static constexpr PlainErrorKind kind_of_text(std::string_view text) {
    return text == kSplitCharacterText ? PlainErrorKind::SplitCharacter : PlainErrorKind::Mismatch;
  }
  constexpr void add_kind(PlainErrorKind kind) {
    if (kind_ != PlainErrorKind::EndOfInput) kind_ = kind;
  }

  PlainErrorKind kind_;
};

}  // namespace telvo::sdp
