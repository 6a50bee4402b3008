#pragma once
// One m-section: the m= line, an optional c= line, an optional b= line and
// the media attribute lines; the section is built into a `MediaLine` and
// held to its consistency rules. Anything that breaks the section before its
// check ends the m-section list there without error; a failed check refuses
// the whole text with the rule's message at the section's 'm'.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/sdp/grammar/media_attributes.h"

namespace telvo::sdp {

// Any character but ':', CR and LF. CR and LF are excluded so that a b= line
// without a colon stops at its own line end and counts as absent instead of
// taking the following lines into its type.
struct BandwidthTypeClass {
  static constexpr bool contains(char32_t c) { return c != ':' && c != '\r' && c != '\n'; }
};

struct BandwidthOf {
  template <class Line>
  Bandwidth operator()(Line&& line) const {
    return Bandwidth{std::string(std::get<2>(line)), std::string(std::get<4>(line))};
  }
};
// "b=" type ":" value, at most once; whatever part fails, it is absent.
inline constexpr auto kBandwidthLine = optional(
    map(line_form(kSdpLineLabel, token('b'), token('='), recognize(skip_repeat1(ClassChar<BandwidthTypeClass>{})),
                  token(':'), rest_of_line(), line_end()),
        BandwidthOf{}));

namespace detail {

// The media word as read: a known kind, or `Unknown` with its text.
struct MediaWord {
  MediaType::Kind kind = MediaType::Kind::Unknown;
  std::string_view text;
  bool operator==(const MediaWord&) const = default;
};
struct UnknownMediaWord {
  MediaWord operator()(std::string_view text) const { return {MediaType::Kind::Unknown, text}; }
};

// A whole-or-nothing list of payload types; anything else on the line
// (the data-channel format, a bad number, a stray space) means none.
struct ToPts {
  std::vector<Pt> operator()(const std::vector<uint8_t>& numbers) const {
    std::vector<Pt> pts;
    pts.reserve(numbers.size());
    for (const auto n : numbers) pts.push_back(Pt{n});
    return pts;
  }
  std::vector<Pt> operator()(std::string_view) const { return {}; }
};

inline constexpr auto kMediaDescriptionForm = line_form(
    kSdpLineLabel, token('m'), token('='),
    choice(backtrack(map(literal("audio"), Always<MediaWord>{{MediaType::Kind::Audio, {}}})),
           backtrack(map(literal("video"), Always<MediaWord>{{MediaType::Kind::Video, {}}})),
           backtrack(map(literal("application"), Always<MediaWord>{{MediaType::Kind::Application, {}}})),
           map(non_space_token(), UnknownMediaWord{})),
    token(' '), non_space_token(), token(' '),
    choice(backtrack(map(literal("UDP/TLS/RTP/SAVPF"), Always<Proto>{Proto::Srtp})),
           backtrack(map(literal("DTLS/SCTP"), Always<Proto>{Proto::Sctp})),
           backtrack(map(literal("UDP/DTLS/SCTP"), Always<Proto>{Proto::Sctp}))),
    token(' '),
    choice(map(backtrack(separated_list0(decimal_byte_token(), token(' '))), ToPts{}),
           map(rest_of_line(), ToPts{})),
    line_end());

// The m= line read directly when it has a usual shape: a media word, a port,
// one of the three protocols, and either a payload type list of decimal
// bytes joined by single spaces or text that is no such list. A known media
// word running on into more text, a format part starting with a space, and
// any other shape are left to the line form.
struct QuickMediaDescriptionLine {
  using Fields = decltype(kMediaDescriptionForm)::Value;
  std::optional<QuickTake<Fields>> operator()(std::string_view rest) const {
    if (!rest.starts_with("m=")) return std::nullopt;
    QuickScan scan{rest, 2};
    const auto word_start = rest.substr(scan.at);
    const auto word = scan.word();
    MediaWord media{MediaType::Kind::Unknown, word};
    for (const auto& [name, kind] : {std::pair{std::string_view("audio"), MediaType::Kind::Audio},
                                     std::pair{std::string_view("video"), MediaType::Kind::Video},
                                     std::pair{std::string_view("application"), MediaType::Kind::Application}}) {
      if (!word_start.starts_with(name)) continue;
      if (word != name) return std::nullopt;
      media = MediaWord{kind, {}};
      break;
    }
    if (word.empty() || !scan.space()) return std::nullopt;
    const auto port = scan.word();
    if (port.empty() || !scan.space()) return std::nullopt;
    const auto proto_word = scan.word();
    Proto proto;
    if (proto_word == "UDP/TLS/RTP/SAVPF") {
      proto = Proto::Srtp;
    } else if (proto_word == "DTLS/SCTP" || proto_word == "UDP/DTLS/SCTP") {
      proto = Proto::Sctp;
    } else {
      return std::nullopt;
    }
    if (!scan.space()) return std::nullopt;
    const auto formats = scan.text();
    if (formats.starts_with(' ')) return std::nullopt;
    const auto length = scan.line_length();
    if (!length) return std::nullopt;
    return QuickTake<Fields>{*length, Fields{'m', '=', media, ' ', port, ' ', proto, ' ', payload_types(formats), Unit{}}};
  }

 private:
  // The list when every space-separated part is a decimal byte, else none.
  static std::vector<Pt> payload_types(std::string_view formats) {
    std::vector<Pt> pts;
    if (formats.empty()) return pts;
    pts.reserve(kFirstCapacity);
    while (true) {
      const size_t end = std::min(formats.find(' '), formats.size());
      const auto number = DecimalToByte{}(formats.substr(0, end));
      if (!number) return {};
      pts.push_back(Pt{*number});
      if (end == formats.size()) return pts;
      formats.remove_prefix(end + 1);
    }
  }
};

inline constexpr auto kMediaDescriptionLine = quick_path(kMediaDescriptionForm, QuickMediaDescriptionLine{});

inline constexpr auto kMediaSectionParts =
    backtrack(sequence(kMediaDescriptionLine, optional(text_line('c')), kBandwidthLine, repeat(kMediaAttributeLine)));

MediaLine media_line_from_parts(typename decltype(kMediaSectionParts)::Value&& parts);

}  // namespace detail

// The section node: the parts under rewind, then the check. A failed check
// is a committed failure holding only the rule's message, positioned at the
// section's first character.
struct MediaSection {
  using Parts = decltype(detail::kMediaSectionParts);
  using Value = MediaLine;
  static constexpr uint8_t width = Parts::width;

  template <GrammarError E>
  StepOutcome<Value, E> parse(Cursor& cursor) const {
    const Position start = cursor.position();
    auto parts = detail::kMediaSectionParts.template parse<E>(cursor);
    if (parts.is_err()) return std::move(parts).template failure_as<Value>();
    MediaLine line = detail::media_line_from_parts(std::move(parts.value()));
    auto message = line.check();
    if (!message) return StepOutcome<Value, E>::ok(parts.consumed(), std::move(line));
    E error = E::mismatch_at(start);
    error.owned_message([&] { return std::move(*message); });
    return StepOutcome<Value, E>::err_committed(std::move(error));
  }

  template <GrammarError E>
  void collect_expected(E& error, Countdown& countdown) const {
    detail::kMediaSectionParts.template collect_expected<E>(error, countdown);
  }
};

}  // namespace telvo::sdp
