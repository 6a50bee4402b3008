#pragma once
// The whole SDP document: the strict session head (v=, o=, s=, ignored
// lines, b=, t=), repeat lines, session attribute lines, then the
// m-sections, and nothing after them but blanks and line ends. A line that
// nothing takes where it stands refuses the text there: taking the lines
// before it would drop the m-sections and attributes after it unseen.
#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <tuple>
#include <vector>

#include "engine/sdp/grammar/media_section.h"
#include "engine/sdp/grammar/session_attributes.h"

namespace telvo::sdp {

namespace detail {

struct SessionIdOf {
  template <class Line>
  std::expected<uint64_t, IntegerError> operator()(Line&& line) const {
    return parse_unsigned<uint64_t>(std::get<4>(line));
  }
};

// The origin line read directly when it has its usual shape: "o=", a run of
// bytes other than space, CR and LF, one space, digits, one space, one or
// more bytes other than CR and LF, and a line end. Every session starts with
// one, so it is worth not walking the line form for it; any other shape is
// left to the line form.
struct QuickOriginLine {
  using Fields = std::tuple<char32_t, char32_t, std::string_view, char32_t, std::string_view, char32_t,
                            std::string_view, Unit>;
  std::optional<QuickTake<Fields>> operator()(std::string_view rest) const {
    if (!rest.starts_with("o=")) return std::nullopt;
    QuickScan scan{rest, 2};
    const auto user = scan.word();
    if (user.empty() || !scan.space()) return std::nullopt;
    const auto id = scan.run([](char c) { return c >= '0' && c <= '9'; });
    if (id.empty() || !scan.space()) return std::nullopt;
    const auto tail = scan.text();
    if (tail.empty()) return std::nullopt;
    const auto length = scan.line_length();
    if (!length) return std::nullopt;
    return QuickTake<Fields>{*length, Fields{'o', '=', user, ' ', id, ' ', tail, Unit{}}};
  }
};

inline constexpr auto kVersionLine = line_form(kSdpLineLabel, token('v'), token('='), token('0'), line_end());
// The session id is converted after the whole line matched, outside its
// rewind, so an id beyond 64 bits refuses the text at the line's 'o'.
inline constexpr auto kOriginFields =
    quick_path(line_form(kSdpLineLabel, token('o'), token('='), non_space_token(), token(' '), digit_run(),
                         token(' '), rest_of_line(), line_end()),
               QuickOriginLine{});
inline constexpr auto kOriginLine = convert(kOriginFields, SessionIdOf{});
inline constexpr auto kIgnoredSessionLine = line_form(
    kSdpLineLabel, choice(token('i'), token('u'), token('e'), token('p'), token('c'), token('z'), token('k')),
    token('='), rest_of_line(), line_end());
inline constexpr auto kTimingLine = line_form(kSdpLineLabel, token('t'), token('='), literal("0 0"), line_end());

struct SessionOf {
  template <class Parts>
  SdpSession operator()(Parts&& parts) const {
    SdpSession session;
    session.id = std::get<1>(parts);
    session.bandwidth = std::move(std::get<4>(parts));
    session.attrs = std::move(std::get<7>(parts));
    return session;
  }
};

}  // namespace detail

// The session section; yields the `SdpSession`.
inline constexpr auto kSessionSection =
    map(sequence(detail::kVersionLine, detail::kOriginLine, text_line('s'), repeat(detail::kIgnoredSessionLine),
                 kBandwidthLine, detail::kTimingLine, repeat(text_line('r')), repeat(kSessionAttributeLine)),
        detail::SessionOf{});

// The inner node, then nothing but blanks and line ends up to the end of
// the text (pasted answers often end in a blank line). Anything else refuses
// the text where reading stopped, naming the character found there and what
// could have followed the inner node or ended the text.
template <GrammarNode Inner>
struct WholeText {
  using Value = typename Inner::Value;
  static constexpr uint8_t width = Inner::width;
  Inner inner;

  template <GrammarError E>
  StepOutcome<Value, E> parse(Cursor& cursor) const {
    // One outcome object on every path, so the document is returned without
    // moving it.
    auto outcome = inner.template parse<E>(cursor);
    if (outcome.is_err()) return outcome;
    if (cursor.rest().find_first_not_of(" \t\r\n") == std::string_view::npos) {
      cursor.rewind(Position{cursor.text().size()});
    } else {
      E error = E::mismatch_at(cursor.position());
      error.unexpected_char(cursor.peek());
      Countdown countdown = 1;
      collect_continuation<E>(inner, error, countdown);
      error.expected_text(kEndOfInputText);
      outcome = StepOutcome<Value, E>::err_committed(std::move(error));
    }
    return outcome;
  }

  template <GrammarError E>
  void collect_expected(E& error, Countdown& countdown) const {
    inner.template collect_expected<E>(error, countdown);
  }
};

struct SdpOf {
  template <class Parts>
  Sdp operator()(Parts&& parts) const {
    return Sdp{std::move(std::get<0>(parts)), std::move(std::get<1>(parts))};
  }
};

template <GrammarNode Inner>
constexpr WholeText<Inner> whole_text(Inner inner) {
  return WholeText<Inner>{std::move(inner)};
}

// The document; yields the `Sdp`.
inline constexpr auto kSdpDocument = whole_text(map(sequence(kSessionSection, repeat(MediaSection{})), SdpOf{}));

}  // namespace telvo::sdp
