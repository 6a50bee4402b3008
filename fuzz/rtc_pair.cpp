// Two engine sessions through offer, answer and the whole handshake, with
// the wire between them in the fuzzer's hands: each datagram in flight is
// delivered, dropped, duplicated, corrupted or cut short, and the clock
// jumps ahead at the fuzzer's choice; a session may be closed midway.
// Nothing a peer sends may stop the process, and every poll sequence must
// reach its Timeout.
#include <cstdint>
#include <cstdlib>

#include "tests/engine/session/rtc/rtc_pair.h"

using namespace telvo;
using namespace telvo::rtc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t pos = 0;
  auto next = [&]() -> uint8_t { return pos < size ? data[pos++] : 0; };

  testing::RtcPair pair;
  auto [ra, rb] = pair.negotiate();
  if (!ra || !rb) std::abort();

  auto wire = [&](Transmit& tx, int& copies) {
    const uint8_t op = next();
    switch (op >> 5) {
      case 4: return false;
      case 5: copies = 1 + (op & 3); break;
      case 6:
        if (!tx.contents.empty()) tx.contents[next() % tx.contents.size()] ^= static_cast<uint8_t>(next() | 1);
        break;
      case 7:
        tx.contents.resize(tx.contents.empty() ? 0 : next() % tx.contents.size());
        break;
      default:
        if ((op & 0x1F) == 0x1F) pair.advance_to(pair.now() + std::chrono::milliseconds(next() * 40));
        if ((op & 0x1F) == 0x1E) (void)pair.a().rtc->close();
        break;
    }
    return true;
  };
  auto done = [&] {
    const bool closed = pair.a().rtc->state() == RtcState::Closed && pair.b().rtc->state() == RtcState::Closed;
    return pos >= size && (pair.established() || closed);
  };
  if (!pair.run(done, 300, wire)) std::abort();
  return 0;
}
