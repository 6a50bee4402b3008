// The parse entry: the document grammar in the plain pass, and only when it
// refuses the text the reporting pass, whose record becomes the parse report.
#include "engine/sdp/grammar/document.h"
#include "engine/sdp/parse/report.h"
#include "engine/sdp/parse/two_pass.h"

namespace telvo::sdp {

namespace detail {

MediaLine media_line_from_parts(typename decltype(kMediaSectionParts)::Value&& parts) {
  auto& description = std::get<0>(parts);
  const MediaWord& word = std::get<2>(description);
  MediaLine line;
  switch (word.kind) {
    case MediaType::Kind::Audio: line.typ = MediaType::audio(); break;
    case MediaType::Kind::Video: line.typ = MediaType::video(); break;
    case MediaType::Kind::Application: line.typ = MediaType::application(); break;
    case MediaType::Kind::Unknown: line.typ = MediaType::unknown(std::string(word.text)); break;
  }
  line.disabled = std::get<4>(description) == "0";
  line.proto = std::get<6>(description);
  line.pts = std::move(std::get<8>(description));
  line.bandwidth = std::move(std::get<2>(parts));
  line.attrs = std::move(std::get<3>(parts));
  return line;
}

}  // namespace detail

std::expected<Sdp, SdpError> Sdp::parse(std::string_view text) {
  auto parsed = parse_in_two_passes(kSdpDocument, text);
  if (parsed) return std::move(*parsed);
  return std::unexpected(SdpError::parse_error(format_parse_report(parsed.error())));
}

}  // namespace telvo::sdp
