#pragma once
// The text of a refused SDP: where the grammar stopped and what it found and
// expected there.
#include <string>

#include "engine/sdp/parse/errors.h"

namespace telvo::sdp {

// The parse report of a reporting-pass failure, each line ended by LF:
// "Parse error at offset(0x…)" with the byte offset of the failure in
// lowercase hexadecimal; one "Unexpected …" line per Unexpected item; one
// "Expected a, b or c" line when there are Expected items; then each message.
// Characters are written between backticks, texts as they are.
std::string format_parse_report(const GrammarErrors& errors);

// The position text of the report's first line, "offset(0x…)".
std::string format_report_position(Position position);

}  // namespace telvo::sdp
