#pragma once
// The session attribute line choice: one line at a line start, tried against
// eleven forms in a fixed order, each under rewind for its whole line; any
// other "a=" line with text is kept as `Unrecognised`. It fails (empty, at
// the line start) only for a line that is no attribute line at all.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/sdp/grammar/candidate_line.h"
#include "engine/sdp/grammar/shared_lines.h"

namespace telvo::sdp {

namespace detail {

// "a=group:" semantics, then " " mid any number of times, then an optional
// trailing space (RFC 5888 section 5).
struct GroupOf {
  template <class Line>
  SessionAttribute operator()(Line&& line) const {
    SessionAttribute::Group group{std::string(std::get<4>(line)), {}};
    for (const auto& pair : std::get<5>(line)) group.mids.push_back(Mid::from_text(std::get<1>(pair)));
    return group;
  }
};
inline constexpr auto kGroupForm =
    line_form(kSdpLineLabel, token('a'), token('='), literal("group"), token(':'), non_space_token(),
              repeat(backtrack(sequence(token(' '), non_space_token()))), optional_token(' '), line_end());

// The group line read directly: the semantics, each space followed by a mid,
// one optional trailing space and a line end; any other shape is left to the
// line form. A session with a bundle carries one.
struct QuickGroupLine {
  using Fields = decltype(kGroupForm)::Value;
  std::optional<QuickTake<Fields>> operator()(std::string_view rest) const {
    if (!rest.starts_with("a=group:")) return std::nullopt;
    QuickScan scan{rest, 8};
    size_t& at = scan.at;
    Fields fields{};
    std::get<0>(fields) = 'a';
    std::get<1>(fields) = '=';
    std::get<2>(fields) = "group";
    std::get<3>(fields) = ':';
    std::get<4>(fields) = scan.word();
    if (std::get<4>(fields).empty()) return std::nullopt;
    auto& mids = std::get<5>(fields);
    while (at + 1 < rest.size() && rest[at] == ' ' && rest[at + 1] != ' ' && rest[at + 1] != '\r' &&
           rest[at + 1] != '\n') {
      if (mids.empty()) mids.reserve(kFirstCapacity);
      ++at;
      mids.emplace_back(' ', scan.word());
    }
    if (at < rest.size() && rest[at] == ' ') {
      std::get<6>(fields) = ' ';
      ++at;
    }
    const auto length = scan.line_length();
    if (!length) return std::nullopt;
    return QuickTake<Fields>{*length, std::move(fields)};
  }
};

inline constexpr auto kGroupFields = quick_path(kGroupForm, QuickGroupLine{});
inline constexpr auto kGroupLine = map(kGroupFields, GroupOf{});

// "a=msid-semantic:", an optional space, the semantic, one space and one or
// more stream ids separated by single spaces.
struct MsidSemanticOf {
  template <class Line>
  SessionAttribute operator()(Line&& line) const {
    SessionAttribute::MsidSemantic semantic{std::string(std::get<5>(line)), {}};
    for (const auto id : std::get<7>(line)) semantic.stream_ids.emplace_back(id);
    return semantic;
  }
};
inline constexpr auto kMsidSemanticLine =
    map(line_form(kSdpLineLabel, token('a'), token('='), literal("msid-semantic"), token(':'), optional_token(' '),
                  non_space_token(), token(' '), separated_list(non_space_token(), token(' ')), line_end()),
        MsidSemanticOf{});

template <class K>
struct AsSession {
  template <class V>
  SessionAttribute operator()(V&& value) const {
    return SessionAttribute(Into<K>{}(std::forward<V>(value)));
  }
};

inline constexpr auto kIceLiteLine = backtrack(map(flag_line("ice-lite"), AsSession<SessionAttribute::IceLite>{}));
inline constexpr auto kSessionIceUfragLine =
    backtrack(map(name_value_line("ice-ufrag"), AsSession<SessionAttribute::IceUfrag>{}));
inline constexpr auto kSessionIcePwdLine = backtrack(map(name_value_line("ice-pwd"), AsSession<SessionAttribute::IcePwd>{}));
inline constexpr auto kSessionIceOptionsLine =
    backtrack(map(name_value_line("ice-options"), AsSession<SessionAttribute::IceOptions>{}));
inline constexpr auto kSessionFingerprintLine =
    backtrack(map(kFingerprintLine, AsSession<SessionAttribute::Fingerprint>{}));
inline constexpr auto kSessionSetupLine = backtrack(map(kSetupLine, AsSession<SessionAttribute::Setup>{}));
inline constexpr auto kSessionCandidateLine = backtrack(map(kCandidateLine, AsSession<SessionAttribute::Candidate>{}));
inline constexpr auto kSessionEndOfCandidatesLine =
    backtrack(map(flag_line("end-of-candidates"), AsSession<SessionAttribute::EndOfCandidates>{}));
inline constexpr auto kOtherSessionLine =
    backtrack(map(other_attribute_line(), AsSession<SessionAttribute::Unrecognised>{}));

struct SessionAttributeTable {
  static constexpr auto choice = telvo::sdp::choice(
      backtrack(kGroupLine), backtrack(kMsidSemanticLine), kIceLiteLine, kSessionIceUfragLine, kSessionIcePwdLine, kSessionIceOptionsLine,
      kSessionFingerprintLine, kSessionSetupLine, kSessionCandidateLine, kSessionEndOfCandidatesLine,
      kOtherSessionLine);
  static constexpr auto other = kOtherSessionLine;
  using Outcome = StepOutcome<SessionAttribute, PlainError>;
  // The names grouped by length, as in the media table.
  static Outcome known(std::string_view name, Cursor& cursor) {
    using E = PlainError;
    switch (name.size()) {
      case 5:
        if (name == "group") return backtrack(kGroupLine).parse<E>(cursor);
        if (name == "setup") return kSessionSetupLine.parse<E>(cursor);
        break;
      case 7:
        if (name == "ice-pwd") return kSessionIcePwdLine.parse<E>(cursor);
        break;
      case 8:
        if (name == "ice-lite") return kIceLiteLine.parse<E>(cursor);
        break;
      case 9:
        if (name == "ice-ufrag") return kSessionIceUfragLine.parse<E>(cursor);
        if (name == "candidate") return kSessionCandidateLine.parse<E>(cursor);
        break;
      case 11:
        if (name == "ice-options") return kSessionIceOptionsLine.parse<E>(cursor);
        if (name == "fingerprint") return kSessionFingerprintLine.parse<E>(cursor);
        break;
      case 13:
        if (name == "msid-semantic") return backtrack(kMsidSemanticLine).parse<E>(cursor);
        break;
      case 17:
        if (name == "end-of-candidates") return kSessionEndOfCandidatesLine.parse<E>(cursor);
        break;
      default:
        break;
    }
    return no_known_form<SessionAttribute>(cursor);
  }
};

}  // namespace detail

// The choice, yielding one `SessionAttribute` per line.
inline constexpr DispatchedAttributeLine<detail::SessionAttributeTable> kSessionAttributeLine{};

}  // namespace telvo::sdp
