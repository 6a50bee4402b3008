// The guarded ordered skip of a stream generation whose data arrived held
// back, and the queries the deferred skips look at.
#include <algorithm>

#include "engine/sctp/queues/reassembly_queue.h"
#include "engine/sctp/serial.h"

namespace telvo::sctp {

// The fragments are sorted by TSN, so only the TSN before the first, the lowest one in each gap
// and the one after the last need testing. Fragments 10 (beginning), 11 and 13 lack 12: the run is
// dead for tsn 12 but not for tsn 11.
bool ReassembledMessage::fragment_run_is_dead(uint32_t tsn) const {
  if (fragments.empty()) return false;
  const auto missing_passed = [tsn](uint32_t lacked) { return !serial_after(lacked, tsn); };
  if (!fragments.front().beginning_fragment && missing_passed(fragments.front().tsn - 1)) return true;
  for (size_t i = 0; i + 1 < fragments.size(); ++i) {
    if (fragments[i + 1].tsn != fragments[i].tsn + 1 && missing_passed(fragments[i].tsn + 1)) return true;
  }
  return !fragments.back().ending_fragment && missing_passed(fragments.back().tsn + 1);
}

void ReassemblyQueue::skip_ordered_guarded(uint16_t ssn, uint32_t tsn) {
  const auto dead = [tsn](const ReassembledMessage& m) { return !m.is_complete() && m.fragment_run_is_dead(tsn); };
  std::optional<uint16_t> first_live;
  for (const auto& m : ordered_) {
    if (serial_after(m.ssn, ssn)) continue;
    // A whole message counts as live only while one of its fragments lies after `tsn`. Otherwise
    // it stays queued without holding `next_ssn_` back, and pop_message still gives it.
    const bool live =
        m.is_complete() ? std::ranges::any_of(m.fragments, [tsn](const auto& f) { return serial_after(f.tsn, tsn); })
                        : !m.fragment_run_is_dead(tsn);
    if (live && (!first_live || serial_before(m.ssn, *first_live))) first_live = m.ssn;
  }
  std::erase_if(ordered_, [&](const ReassembledMessage& m) {
    if (serial_after(m.ssn, ssn) || !dead(m)) return false;
    subtract(m.length());
    return true;
  });
  // With ssn 7 and a live message 5 the target is 5, with none it is 8. The test below keeps
  // `next_ssn_` from moving back.
  const uint16_t target = first_live ? *first_live : static_cast<uint16_t>(ssn + 1);
  if (serial_before(next_ssn_, target)) next_ssn_ = target;
}

std::vector<uint32_t> ReassemblyQueue::chunk_tsns() const {
  std::vector<uint32_t> out;
  for (const auto* messages : {&ordered_, &unordered_}) {
    for (const auto& m : *messages) {
      for (const auto& f : m.fragments) out.push_back(f.tsn);
    }
  }
  for (const auto& f : unordered_fragments_) out.push_back(f.tsn);
  return out;
}

}  // namespace telvo::sctp
