// Arbitrary bytes as a received DATA_CHANNEL_OPEN: whatever parses must
// write back to bytes that parse to the same message, and the channel
// configuration it gives must announce itself with the same settings.
#include <cstdint>
#include <span>

#include "engine/common/fatal.h"
#include "engine/session/channels/dcep.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using telvo::rtc::DcepOpen;
  auto open = DcepOpen::parse(std::span(data, size));
  if (!open) return 0;
  auto again = DcepOpen::parse(open->write());
  telvo::fatal_unless(again.has_value() && *again == *open, "an OPEN reads back as written");
  const auto config = open->to_config();
  const DcepOpen announced = DcepOpen::from_config(config);
  telvo::fatal_unless(announced.label == open->label && announced.protocol == open->protocol &&
                          announced.unordered == open->unordered && announced.to_config() == config,
                      "a peer's channel announces the settings it was opened with");
  return 0;
}
