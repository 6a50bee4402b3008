// Arbitrary text through both passes of the SDP grammar framework: neither
// may crash, and they must agree on the decision, the consumed length and the
// value; a reporting failure must give a well-formed report.
#include <cstdint>
#include <string_view>

#include "engine/common/fatal.h"
#include "engine/sdp/parse/report.h"
#include "tests/engine/sdp/parse/attribute_lines_fixture.h"
#include "tests/engine/sdp/parse/session_head_fixture.h"

namespace {

using namespace telvo::sdp;

template <class N>
void check_agreement(const N& node, std::string_view text) {
  auto plain_cursor = *Cursor::over(text);
  auto report_cursor = *Cursor::over(text);
  auto plain = node.template parse<PlainError>(plain_cursor);
  auto reported = node.template parse<GrammarErrors>(report_cursor);
  telvo::fatal_unless(plain.kind() == reported.kind(), "passes disagree on the outcome");
  telvo::fatal_unless(plain_cursor.position() == report_cursor.position(), "passes disagree on the cursor");
  if (plain.is_ok()) {
    telvo::fatal_unless(plain.value() == reported.value(), "passes disagree on the value");
    return;
  }
  auto errors = std::move(reported.error());
  telvo::fatal_unless(errors.position().offset <= text.size(), "failure reported past the end of the text");
  if (reported.is_err_empty()) {
    Countdown countdown = reported.countdown();
    report_at_start<GrammarErrors>(node, report_cursor, Position{0}, errors, countdown);
  }
  const auto report = format_parse_report(errors);
  telvo::fatal_unless(report.starts_with("Parse error at offset(0x") && report.ends_with("\n"), "malformed report");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!Cursor::over(text)) return 0;
  check_agreement(testing::kAttributeLines, text);
  check_agreement(testing::kAttributeLine, text);
  check_agreement(testing::kSessionHead, text);
  return 0;
}
