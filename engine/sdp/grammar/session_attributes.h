#pragma once
// The session attribute line choice: one line at a line start, tried against
// eleven forms in a fixed order, each under rewind for its whole line; any
// other "a=" line with text is kept as `Unrecognised`. It fails (empty, at
// the line start) only for a line that is no attribute line at all.
#include <string>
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
inline constexpr auto kGroupLine = map(
    line_form(kSdpLineLabel, token('a'), token('='), literal("group"), token(':'), non_space_token(),
              repeat(backtrack(sequence(token(' '), non_space_token()))), optional_token(' '), line_end()),
    GroupOf{});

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

}  // namespace detail

// The choice, yielding one `SessionAttribute` per line.
inline constexpr auto kSessionAttributeLine = choice(
    backtrack(detail::kGroupLine), backtrack(detail::kMsidSemanticLine),
    backtrack(map(flag_line("ice-lite"), detail::AsSession<SessionAttribute::IceLite>{})),
    backtrack(map(name_value_line("ice-ufrag"), detail::AsSession<SessionAttribute::IceUfrag>{})),
    backtrack(map(name_value_line("ice-pwd"), detail::AsSession<SessionAttribute::IcePwd>{})),
    backtrack(map(name_value_line("ice-options"), detail::AsSession<SessionAttribute::IceOptions>{})),
    backtrack(map(kFingerprintLine, detail::AsSession<SessionAttribute::Fingerprint>{})),
    backtrack(map(kSetupLine, detail::AsSession<SessionAttribute::Setup>{})),
    backtrack(map(kCandidateLine, detail::AsSession<SessionAttribute::Candidate>{})),
    backtrack(map(flag_line("end-of-candidates"), detail::AsSession<SessionAttribute::EndOfCandidates>{})),
    backtrack(map(other_attribute_line(), detail::AsSession<SessionAttribute::Unrecognised>{})));

}  // namespace telvo::sdp
