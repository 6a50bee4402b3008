#pragma once
// The line shapes shared by the session level, the media level and the
// attribute-line grammar: "a=" name ":" value (NameValueLine), "a=" name
// (FlagLine), and a letter "=" text (TextLine, whose "a=" form is the last
// alternative of every attribute choice, OtherAttributeLine).
//
// Each is a Labelled "sdp line" over a Backtrack over its Sequence, line end
// included, so a line shape never fails committed: any failure comes back
// empty with the cursor at the line start, and an enclosing choice goes on
// with its next alternative. Values are views into the caller's text; a node
// that keeps one copies it.
#include <optional>
#include <string_view>

#include "engine/sdp/parse/blocks.h"

namespace telvo::sdp {

// The characters and texts a line shape matches and reports besides its name.
struct LineTexts {
  char32_t attribute = 'a';
  char32_t equals = '=';
  char32_t colon = ':';
  LineEndTexts line_end = {};
  std::string_view label = kSdpLineLabel;
};

// A line form: the line's sequence (its first character to its line end)
// under a Backtrack, labelled. It never fails committed; an alternative of an
// attribute choice is backtrack(line_form(...)), whose report at start then
// adds, after any failure inside the line, the line's first character, the
// expected first character and the label, whatever the line recorded where
// it stopped.
template <GrammarNode... Elements>
constexpr auto line_form(std::string_view label, Elements... elements) {
  return labelled(label, backtrack(sequence(std::move(elements)...)));
}

// A line of text read directly: its first character, '=', for an attribute
// line its name and ':', then one or more bytes other than CR and LF (no byte
// of a longer character is either) and a line end; yields the bytes after the
// head. A line of any other shape is left to the line form, and so is a head
// with a character beyond ASCII, which this reads as bytes.
struct QuickLineText {
  char32_t letter;
  char32_t equals;
  std::string_view name;
  std::optional<char32_t> colon;

  constexpr std::optional<QuickTake<std::string_view>> operator()(std::string_view rest) const {
    size_t at = 0;
    const auto take = [&](char32_t c) {
      if (c >= 0x80 || at >= rest.size() || rest[at] != static_cast<char>(c)) return false;
      ++at;
      return true;
    };
    if (!take(letter) || !take(equals) || !rest.substr(at).starts_with(name)) return std::nullopt;
    at += name.size();
    if (colon && !take(*colon)) return std::nullopt;
    const size_t start = at;
    at = line_text_end(rest, start);
    if (at == start) return std::nullopt;
    const auto line_end = QuickLineEnd{}(rest.substr(at));
    if (!line_end) return std::nullopt;
    return QuickTake<std::string_view>{at + line_end->length, rest.substr(start, at - start)};
  }
};

// "a=" name ":" value and a line end; yields the value (one or more
// characters other than CR and LF, nothing trimmed). Width 6.
constexpr auto name_value_line(std::string_view name, LineTexts texts = {}) {
  return quick_path(map(line_form(texts.label, token(texts.attribute), token(texts.equals), literal(name),
                                  token(texts.colon), rest_of_line(), line_end(texts.line_end)),
                        Pick<4>{}),
                    QuickLineText{texts.attribute, texts.equals, name, texts.colon});
}
using NameValueLine = decltype(name_value_line(""));

// "a=" name and directly the line end; yields nothing. Width 4.
constexpr auto flag_line(std::string_view name, LineTexts texts = {}) {
  return map(line_form(texts.label, token(texts.attribute), token(texts.equals), literal(name), line_end(texts.line_end)),
             ToUnit{});
}
using FlagLine = decltype(flag_line(""));

// A letter, "=", one or more characters other than CR and LF, and a line end;
// yields the text after "=". Width 4.
constexpr auto text_line(char32_t letter, LineTexts texts = {}) {
  return quick_path(
      map(line_form(texts.label, token(letter), token(texts.equals), rest_of_line(), line_end(texts.line_end)),
          Pick<2>{}),
      QuickLineText{letter, texts.equals, {}, std::nullopt});
}
using TextLine = decltype(text_line('a'));

// Any attribute line with text after "a=" and a well-formed line end; yields
// that text, which its caller keeps as an attribute of no known kind.
constexpr TextLine other_attribute_line(LineTexts texts = {}) { return text_line(texts.attribute, texts); }

}  // namespace telvo::sdp
