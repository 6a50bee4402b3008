#pragma once
// The reading position of the SDP grammar over the caller's text.
#include <compare>
#include <cstddef>
#include <optional>
#include <string_view>

#include "engine/common/fatal.h"

namespace telvo::sdp {

// A place in the SDP text: the byte offset from its start. Failures are
// reported at a Position and the parse report prints it; it is never a
// memory address, so nothing about the process's memory reaches the page.
struct Position {
  size_t offset = 0;
  friend constexpr auto operator<=>(Position, Position) = default;
};

// The grammar's cursor: a UTF-8 text read one Unicode scalar value at a
// time, with a position that a node may save and restore (a rewind).
// The text is validated once, when the cursor is made, so every read is on a
// character boundary and decoding never fails or reads past the end.
class Cursor {
 public:
  // A cursor at the start of `text`, or none when the text is not UTF-8.
  // The text is borrowed and must outlive the cursor and every value read.
  static std::optional<Cursor> over(std::string_view text);

  Position position() const { return Position{offset_}; }
  // Puts the cursor back (or forward) to a position it has been at.
  void rewind(Position to) {
    fatal_unless(to.offset <= text_.size(), "grammar cursor rewound past the end of the text");
    offset_ = to.offset;
  }
  bool at_end() const { return offset_ == text_.size(); }

  // What peek and next give at the end of the text: no Unicode scalar value.
  // (A plain value rather than an optional keeps the hot path in registers.)
  static constexpr char32_t kEnd = 0xFFFFFFFF;

  // The character at the cursor, without moving; kEnd at the end.
  [[gnu::always_inline]] char32_t peek() const {
    size_t length = 0;
    return decode(&length);
  }
  // The character at the cursor, moving past it; kEnd (and no move) at the end.
  [[gnu::always_inline]] char32_t next() {
    size_t length = 0;
    const auto c = decode(&length);
    offset_ += length;
    return c;
  }

  // Moves past the longest run of characters of `Class` at the cursor (none
  // at the end). Bytes below 0x80 are tested without decoding, which is the
  // whole of almost every SDP text. A class that holds every character beyond
  // ASCII (`kHoldsEveryWideCharacter`) holds every byte of one, so its run is
  // found byte by byte.
  template <class Class>
  void skip_while() {
    if constexpr (requires { requires Class::kHoldsEveryWideCharacter; }) {
      while (offset_ < text_.size() && Class::contains(static_cast<unsigned char>(text_[offset_]))) ++offset_;
      return;
    }
    while (offset_ < text_.size()) {
      const auto byte = static_cast<unsigned char>(text_[offset_]);
      if (byte < 0x80) {
        if (!Class::contains(byte)) return;
        ++offset_;
        continue;
      }
      size_t length = 0;
      if (!Class::contains(decode_multibyte(&length))) return;
      offset_ += length;
    }
  }

  // The text from the cursor to the end.
  std::string_view rest() const { return text_.substr(offset_); }

  // The text between two positions of this cursor.
  std::string_view slice(Position from, Position to) const {
    fatal_unless(from <= to && to.offset <= text_.size(), "grammar slice out of order");
    return text_.substr(from.offset, to.offset - from.offset);
  }
  std::string_view text() const { return text_; }

 private:
  explicit Cursor(std::string_view text) : text_(text) {}
  [[gnu::always_inline]] char32_t decode(size_t* length) const {
    if (offset_ == text_.size()) {
      *length = 0;
      return kEnd;
    }
    const auto byte = static_cast<unsigned char>(text_[offset_]);
    if (byte < 0x80) {
      *length = 1;
      return byte;
    }
    return decode_multibyte(length);
  }
  char32_t decode_multibyte(size_t* length) const;

  std::string_view text_;
  size_t offset_ = 0;
};

}  // namespace telvo::sdp
