#pragma once
// Line forms that the session and the media attribute choices share: the
// fingerprint and setup lines, and the value shapers that turn the shared
// line shapes into attribute kinds of either level.
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/sdp/grammar/conversions.h"
#include "engine/sdp/model.h"
#include "engine/sdp/parse/line_shapes.h"

namespace telvo::sdp {

// "a=fingerprint:" hash name, one space, bytes of two hex digits joined by
// ':'; yields the `Fingerprint` (RFC 8122 section 5).
struct FingerprintOf {
  template <class Line>
  Fingerprint operator()(Line&& line) const {
    return Fingerprint{std::string(std::get<4>(line)), std::move(std::get<6>(line))};
  }
};
inline constexpr auto kFingerprintLine =
    map(line_form(kSdpLineLabel, token('a'), token('='), literal("fingerprint"), token(':'), non_space_token(),
                  token(' '), hex_byte_list(), line_end()),
        FingerprintOf{});

// "a=setup:" and one of the three roles (RFC 4145 section 4); a role that
// breaks off part-way lets the next one be tried from the same place.
inline constexpr auto kSetupLine =
    map(line_form(kSdpLineLabel, token('a'), token('='), literal("setup"), token(':'),
                  choice(backtrack(map(literal("actpass"), Always<Setup>{Setup::ActPass})),
                         backtrack(map(literal("active"), Always<Setup>{Setup::Active})),
                         backtrack(map(literal("passive"), Always<Setup>{Setup::Passive}))),
                  line_end()),
        Pick<4>{});

// Wraps a line value into attribute kind K (of either level): a text value
// is copied, a flag yields the empty kind.
template <class K>
struct Into {
  template <class V>
  K operator()(V&& value) const {
    if constexpr (std::is_empty_v<K>) {
      return K{};
    } else if constexpr (std::is_convertible_v<V, std::string_view>) {
      return K{std::string(value)};
    } else {
      return K{std::forward<V>(value)};
    }
  }
};

// The attribute name of the line at the cursor: the text after "a=" up to
// the first ':', CR or LF (or the end); empty when the line does not begin
// with "a=". A known form can only take a line whose name is its keyword
// (a value form needs ':' right after the keyword, a flag form the line
// end), so the name picks the one form worth trying.
inline std::string_view attribute_name(const Cursor& cursor) {
  std::string_view rest = cursor.text().substr(cursor.position().offset);
  if (!rest.starts_with("a=")) return {};
  rest.remove_prefix(2);
  size_t end = 0;
  while (end < rest.size() && rest[end] != ':' && rest[end] != '\r' && rest[end] != '\n') ++end;
  return rest.substr(0, end);
}

// What a table's `known` gives for a name no form of the table has.
template <class Value>
StepOutcome<Value, PlainError> no_known_form(const Cursor& cursor) {
  return StepOutcome<Value, PlainError>::err_empty(PlainError::mismatch_at(cursor.position()), 1);
}

// An attribute line choice that keeps the ordered choice's result while
// trying, in the plain pass, only the form the line's name selects and then
// the any-other-line form. `Table` gives `choice` (the ordered choice, which
// the reporting pass runs for its records), `other` (the last alternative)
// and `known(name, cursor)` (the selected form's outcome, or a failure when
// no form has that name).
template <class Table>
struct DispatchedAttributeLine {
  using Value = typename decltype(Table::choice)::Value;
  static constexpr uint8_t width = 1;

  template <GrammarError E>
  StepOutcome<Value, E> parse(Cursor& cursor) const {
    if constexpr (std::is_same_v<E, PlainError>) {
      // One outcome object on every path, so a line's value is returned
      // without moving it.
      const Position start = cursor.position();
      auto outcome = Table::known(attribute_name(cursor), cursor);
      if (outcome.is_err()) {
        cursor.rewind(start);
        outcome = Table::other.template parse<E>(cursor);
      }
      return outcome;
    } else {
      return Table::choice.template parse<E>(cursor);
    }
  }

  template <GrammarError E>
  void collect_expected(E& error, Countdown& countdown) const {
    Table::choice.template collect_expected<E>(error, countdown);
  }
};

}  // namespace telvo::sdp
