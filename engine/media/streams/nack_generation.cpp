/*
 * Walks a receive stream's register from its oldest number and turns the gaps into packet ids with
 * 16-bit follower masks. Building the pairs also writes request counts and times into the
 * register, so a second call at the same time finds nothing due. The pairs are then cut into items
 * of bounded size.
 */
#include "engine/media/streams/nack_generation.h"

#include <algorithm>

namespace telvo::media {

namespace {

constexpr Duration kDefaultRtt = std::chrono::milliseconds(100);
constexpr Duration kResendMargin = std::chrono::milliseconds(5);
constexpr uint64_t kMaskBits = 16;

bool requestable(const NackRegister::Slot& slot, Instant now, Duration resend_delay) {
  if (slot.received || slot.request_count >= kMaxNackRequests) return false;
  // A number not asked for yet is due at once; the delay only spaces out repeats.
  return !slot.last_request || *slot.last_request <= now - resend_delay;
}

void mark_requested(NackRegister::Slot& slot, Instant now) {
  ++slot.request_count;
  slot.last_request = now;
}

}  // namespace

Duration nack_resend_delay(std::optional<Duration> rtt) { return rtt.value_or(kDefaultRtt) + kResendMargin; }

std::vector<NackEntry> nack_pairs(NackRegister& register_, Instant now, Duration resend_delay) {
  std::vector<NackEntry> pairs;
  // Offsets from the register's first number: the walk covers its span and
  // no more, and followers stop below the newest number.
  const uint64_t first = register_.first().value;
  const uint64_t span = register_.span();
  uint64_t i = 0;
  while (i < span) {
    auto& slot = register_.slot_of(SeqNo{first + i});
    if (!requestable(slot, now, resend_delay)) {
      ++i;
      continue;
    }
    mark_requested(slot, now);
    uint16_t mask = 0;
    // Bit k stands for the number k + 1 after the pair's id. With first 100, newest 106 and 100,
    // 102 and 105 missing, the pair is 100 with bits 1 and 4, mask 18. The outer loop runs only
    // for a span of at least 1, so span - 1 cannot wrap.
    for (uint64_t k = 0; k < kMaskBits && i + k + 1 < span - 1; ++k) {
      auto& follower = register_.slot_of(SeqNo{first + i + k + 1});
      if (!requestable(follower, now, resend_delay)) continue;
      mark_requested(follower, now);
      mask = static_cast<uint16_t>(mask | (1U << k));
    }
    pairs.push_back({static_cast<uint16_t>(first + i), mask});
    // The id and its 16 followers have all been looked at, so the walk moves on by 17.
    i += kMaskBits + 1;
  }
  return pairs;
}

std::vector<Nack> nack_items(Ssrc sender, Ssrc media, std::span<const NackEntry> pairs) {
  std::vector<Nack> items;
  // 70 pairs give items of 31, 31 and 8; no pairs give no item.
  for (size_t i = 0; i < pairs.size(); i += ReportList<NackEntry>::kCapacity) {
    Nack nack;
    nack.sender_ssrc = sender;
    nack.ssrc = media;
    const size_t end = std::min(pairs.size(), i + ReportList<NackEntry>::kCapacity);
    for (size_t j = i; j < end; ++j) nack.reports.push(pairs[j]);
    items.push_back(std::move(nack));
  }
  return items;
}

}  // namespace telvo::media
