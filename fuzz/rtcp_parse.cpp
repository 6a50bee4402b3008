// Arbitrary decrypted RTCP through the compound parser, the writer (every
// parsed item written again, then merged into compound packets) and the
// application of transport-wide feedback to a send register.
#include <cstdint>
#include <deque>
#include <span>

#include "engine/common/fatal.h"
#include "engine/media/rtcp.h"
#include "engine/media/rtcp_compound.h"
#include "engine/media/twcc_register.h"

namespace {

using namespace telvo;
using namespace telvo::media;

TwccSendRegister send_register(uint64_t first) {
  TwccSendRegister reg;
  for (uint64_t i = 0; i < 300; ++i) {
    reg.register_send(TwccSeq{first + i}, Instant::from_nanos(static_cast<int64_t>(i) * 1'000'000), 1200);
  }
  return reg;
}

void apply(const Twcc& twcc) {
  for (uint64_t first : {uint64_t{0}, uint64_t{twcc.base_seq}, uint64_t{65400}}) {
    auto reg = send_register(first);
    const auto counter = reg.apply_report(twcc, Instant::from_nanos(INT64_MAX - 5));
    (void)reg.records_of_report(counter);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto compound = SharedBytes::copy_of(std::span<const uint8_t>(data, size));
  auto items = Rtcp::parse_compound(compound);
  std::deque<Rtcp> queue;
  for (const auto& item : items) {
    std::vector<uint8_t> out;
    item.write_to(out);
    const auto again = Rtcp::parse_compound(SharedBytes(std::move(out)));
    fatal_unless(again.size() == 1, "a written item parses again");
    if (const auto* twcc = std::get_if<Twcc>(&item.item)) apply(*twcc);
    queue.push_back(item);
  }
  const size_t mtu = size > 0 ? 60 + data[0] * 8u : 1200;
  while (build_rtcp_compound(queue, mtu)) {
  }
  fatal_unless(queue.empty(), "every item is written or dropped");
  if (auto twcc = Twcc::parse(compound.span())) apply(*twcc);
  return 0;
}
