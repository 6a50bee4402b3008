// Arbitrary text through the id and sequence-number helpers.
#include <cstdint>
#include <string_view>

#include "engine/common/fatal.h"
#include "engine/common/ids.h"
#include "engine/common/seq.h"
#include "engine/common/utf8.h"

// Checks that ids built from raw text stay within their lengths, then reads the same bytes as
// big-endian 16-bit numbers, so 0x12 0x34 is 0x1234, and extends each against the last accepted
// one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto mid = telvo::Mid::from_text(text);
  const auto rid = telvo::Rid::from_text(text);
  telvo::fatal_unless(mid.text().size() <= 16 && rid.text().size() <= 8, "id too long");
  telvo::fatal_unless(telvo::Mid::from_text(mid.text()) == mid, "id text does not round-trip");
  (void)telvo::utf8_valid(text);
  std::optional<uint64_t> previous;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const uint16_t seq = static_cast<uint16_t>((data[i] << 8) | data[i + 1]);
    const auto next = telvo::extend_u16_seq(previous, seq);
    // A refused number leaves previous as it was, so the next one is still measured from the last
    // accepted value.
    if (!next) {
      telvo::fatal_unless(previous.has_value(), "a first number always has its place");
      continue;
    }
    telvo::fatal_unless(next->wire() == seq, "low bits must be the wire value");
    previous = next->value;
  }
  return 0;
}
