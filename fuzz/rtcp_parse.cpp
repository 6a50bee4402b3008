// Arbitrary decrypted RTCP through the compound parser, the writer (every
// parsed item written again, then merged into compound packets) and the
// application of transport-wide feedback to a send register; the same bytes
// as arrivals through the report builder.
#include <cstdint>
#include <deque>
#include <span>

#include "engine/common/fatal.h"
#include "engine/media/rtcp/rtcp.h"
#include "engine/media/rtcp/rtcp_compound.h"
#include "engine/media/streams/twcc_register.h"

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

// The input as arrivals (sequence step, signed time step in 250 us units)
// through the receive register; every report it builds must parse again and
// apply cleanly.
void build_reports(std::span<const uint8_t> bytes) {
  TwccRecvRegister reg;
  uint64_t seq = 1000;
  int64_t clock = 0;
  for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
    seq += bytes[i] % 8;
    clock += static_cast<int16_t>(bytes[i + 2] << 8 | bytes[i + 3]) * kTwccDeltaNanos;
    reg.update_seq(TwccSeq{seq}, Instant::from_nanos(1'000'000'000'000) + Duration(clock));
  }
  const size_t mtu = bytes.empty() ? 1200 : 100 + bytes[0] * 20u;
  while (auto twcc = reg.build_report(Ssrc{1}, mtu)) {
    std::vector<uint8_t> out;
    Rtcp{*twcc}.write_to(out);
    fatal_unless(out.size() + 20 <= mtu, "a report fits the MTU");
    const auto again = Rtcp::parse_compound(SharedBytes(std::move(out)));
    fatal_unless(again.size() == 1 && std::get<Twcc>(again[0].item) == *twcc, "a built report parses again");
    apply(*twcc);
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
    // A goodbye without sources is the one item that does not read back;
    // the compound writer never sends it.
    const auto* bye = std::get_if<Goodbye>(&item.item);
    fatal_unless(again.size() == 1 || (bye && bye->reports.empty()), "a written item parses again");
    if (const auto* twcc = std::get_if<Twcc>(&item.item)) apply(*twcc);
    queue.push_back(item);
  }
  const size_t mtu = size > 0 ? 60 + data[0] * 8u : 1200;
  while (build_rtcp_compound(queue, mtu)) {
  }
  fatal_unless(queue.empty(), "every item is written or dropped");
  if (auto twcc = Twcc::parse(compound.span())) apply(*twcc);
  build_reports(compound.span());
  return 0;
}
