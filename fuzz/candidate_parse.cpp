// Arbitrary candidate lines from the page through the lenient parser; every
// candidate it accepts must write back to a line that reads the same.
#include <cstdint>
#include <string_view>

#include "engine/common/candidate.h"
#include "engine/common/fatal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto parsed = telvo::Candidate::from_sdp_string(line);
  if (!parsed) return 0;
  telvo::fatal_unless(telvo::Candidate::valid_ip(parsed->address.ip()), "accepted an invalid address");
  auto again = telvo::Candidate::from_sdp_string(parsed->to_sdp_string());
  telvo::fatal_unless(again.has_value(), "written candidate does not parse");
  telvo::fatal_unless(*again == *parsed, "written candidate parses differently");
  return 0;
}
