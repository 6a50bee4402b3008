// Arbitrary text through Sdp::parse, through the document grammar in each
// pass and through the media attribute line choice in each pass (the plain
// pass picks a line form by its name, the reporting pass tries them all in
// order): nothing may crash, the passes must agree on the decision, the
// consumed length and the value, a refused text must give a well-formed
// report, and an accepted one must read back the same after writing. The
// quick reads of the common shapes run in both passes, so each is also held
// to the grammar node it stands in for.
#include <cstdint>
#include <string_view>

#include "engine/common/fatal.h"
#include "engine/sdp/grammar/candidate_line.h"
#include "engine/sdp/grammar/document.h"
#include "engine/sdp/grammar/media_attributes.h"
#include "engine/sdp/grammar/session_attributes.h"
#include "engine/sdp/parse/report.h"

namespace {

using namespace telvo::sdp;

template <class N>
void check_passes_agree(const N& node, std::string_view text) {
  auto plain_cursor = *Cursor::over(text);
  auto report_cursor = *Cursor::over(text);
  auto plain = node.template parse<PlainError>(plain_cursor);
  auto reported = node.template parse<GrammarErrors>(report_cursor);
  telvo::fatal_unless(plain.kind() == reported.kind(), "passes disagree on the outcome");
  telvo::fatal_unless(plain_cursor.position() == report_cursor.position(), "passes disagree on the cursor");
  if (plain.is_ok()) {
    telvo::fatal_unless(plain.value() == reported.value(), "passes disagree on the value");
  } else {
    telvo::fatal_unless(reported.error().position().offset <= text.size(), "failure reported past the end");
  }
}

// A quick read decides, stops and yields exactly as the grammar behind it.
template <class Q>
void check_quick_agrees(const Q& node, std::string_view text) {
  auto quick_cursor = *Cursor::over(text);
  auto grammar_cursor = *Cursor::over(text);
  auto quick = node.template parse<PlainError>(quick_cursor);
  auto grammar = node.inner.template parse<PlainError>(grammar_cursor);
  telvo::fatal_unless(quick.kind() == grammar.kind(), "quick read disagrees on the outcome");
  telvo::fatal_unless(quick_cursor.position() == grammar_cursor.position(), "quick read disagrees on the cursor");
  if (quick.is_ok()) telvo::fatal_unless(quick.value() == grammar.value(), "quick read disagrees on the value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = Sdp::parse(text);
  if (!parsed) {
    const auto& report = parsed.error().text;
    telvo::fatal_unless(parsed.error().kind == SdpError::Kind::ParseError, "refusal is no parse error");
    telvo::fatal_unless(report.starts_with("Parse error at offset(0x") && report.ends_with("\n"), "malformed report");
  } else {
    // What was read writes out as a text that reads back the same, as long
    // as the model holds only what the writer can write: the fuzzer may
    // build values the writer normalises (a disabled port, the data-channel
    // format), so only the reading of written text is held to itself.
    const std::string written = parsed->to_text();
    const auto again = Sdp::parse(written);
    telvo::fatal_unless(again.has_value(), "written text is refused");
    telvo::fatal_unless(Sdp::parse(again->to_text()) == again, "written text does not read back the same");
  }
  if (Cursor::over(text)) {
    check_passes_agree(kSdpDocument, text);
    check_passes_agree(kMediaAttributeLine, text);
    check_quick_agrees(kCandidateLine, text);
    check_quick_agrees(hex_byte_list(), text);
    check_quick_agrees(digit_run(), text);
    check_quick_agrees(detail::kOriginFields, text);
    check_quick_agrees(detail::kMediaDescriptionLine, text);
    check_quick_agrees(detail::kGroupFields, text);
  }
  return 0;
}
