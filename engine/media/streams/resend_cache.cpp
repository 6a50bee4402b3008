/*
 * Stores sent packets in slots picked by sequence number modulo the slot count, so a look-up
 * checks a single slot. An accepted insert may grow the vector, overwrites whatever its slot still
 * holds, notes the number in a size bucket and then evicts from the old end. Buckets keep bare
 * numbers that can outlive their packets, which is why sized_below confirms each one through get.
 */
#include "engine/media/streams/resend_cache.h"

#include <algorithm>

namespace telvo::media {

ResendCache::ResendCache(size_t max_packets)
    : slots_(kInitialSlots), last_eviction_(beginning_of_time()), max_packets_(max_packets) {}

void ResendCache::insert(RtpPacket packet, Instant now) {
  if (slots_.empty() || now < last_eviction_) return;
  const SeqNo seq = packet.seq;
  if (!first_) first_ = seq;
  if (seq < *first_) return;
  if (auto& held = slot_of(seq); held && held->packet.seq != seq && slots_.size() < max_packets_) grow();
  const size_t size = packet.payload.size();
  last_inserted_ = seq;
  slot_of(seq) = Entry{std::move(packet), now};
  if (size / kBucketWidth < kBuckets) buckets_[size / kBucketWidth] = seq;
  evict(now);
}

void ResendCache::grow() {
  const size_t count = slots_.size();
  // 10 slots become 13, and 13 become 17.
  const size_t grown = std::max(std::min(count * 133 / 100, max_packets_), count + 1);
  std::vector<std::optional<Entry>> next(grown);
  for (auto& entry : slots_) {
    if (entry) {
      auto& to = next[entry->packet.seq.value % grown];
      to = std::move(entry);
    }
  }
  slots_ = std::move(next);
}

void ResendCache::evict(Instant now) {
  last_eviction_ = now;
  if (!first_) return;
  const size_t count = slots_.size();
  SeqNo at = *first_;
  // One lap of the slots at most, so a long gap in the numbers cannot stall an insert.
  for (size_t walked = 0; walked < count; ++walked) {
    auto& entry = slot_of(at);
    if (entry && now.saturating_since(entry->sent) <= kMaxAge) break;
    if (entry) entry.reset();
    at.value += 1;
  }
  first_ = at;
}

RtpPacket* ResendCache::get(SeqNo seq) {
  if (slots_.empty()) return nullptr;
  auto& entry = slot_of(seq);
  return entry && entry->packet.seq == seq ? &entry->packet : nullptr;
}

std::optional<SeqNo> ResendCache::sized_below(size_t limit) {
  // A limit of 100 gives 4, so the search starts at bucket 3, sizes 75 to 99.
  const size_t top = std::min(limit / kBucketWidth, kBuckets);
  for (size_t i = top; i-- > 0;) {
    if (buckets_[i] && get(*buckets_[i])) return buckets_[i];
  }
  return std::nullopt;
}

void ResendCache::clear() {
  for (auto& entry : slots_) entry.reset();
  first_.reset();
  last_inserted_.reset();
  last_eviction_ = beginning_of_time();
  buckets_.fill(std::nullopt);
}

}  // namespace telvo::media
