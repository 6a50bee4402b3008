#pragma once
// The packets a send stream has sent, kept for a while to answer NACKs and
// to serve as RTX padding. A vector indexed by sequence number modulo its
// length (no search), grown by a third when two live packets collide, up to
// a maximum; packets older than the maximum age are evicted from the oldest
// end. Size buckets find a cached packet of about a wanted size at once.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/common/seq.h"
#include "engine/common/time.h"
#include "engine/media/rtp/rtp_packet.h"

namespace telvo::media {

class ResendCache {
 public:
  static constexpr size_t kInitialSlots = 10;
  static constexpr size_t kBuckets = 80;
  static constexpr size_t kBucketWidth = 25;
  static constexpr Duration kMaxAge = std::chrono::seconds(3);

  explicit ResendCache(size_t max_packets);

  // Keeps a sent packet (with `now` as its send instant) and evicts what
  // has grown too old.
  void insert(RtpPacket packet, Instant now);
  // The cached packet of `seq`, or null.
  RtpPacket* get(SeqNo seq);
  // The newest cached packet whose payload size lies in a bucket below
  // `limit` / 25, searching from the highest bucket down.
  std::optional<SeqNo> sized_below(size_t limit);
  // Drops every packet, keeping the slot count and the maximum.
  void clear();

  size_t slot_count() const { return slots_.size(); }
  size_t max_packets() const { return max_packets_; }
  std::optional<SeqNo> first_kept() const { return first_; }
  // The sequence number of the last packet kept; NACKs extend theirs next
  // to it.
  std::optional<SeqNo> last_inserted() const { return last_inserted_; }

 private:
  struct Entry {
    RtpPacket packet;
    Instant sent;
  };
  std::optional<Entry>& slot_of(SeqNo seq) { return slots_[seq.value % slots_.size()]; }
  void grow();
  void evict(Instant now);

  std::optional<SeqNo> first_;
  std::optional<SeqNo> last_inserted_;
  std::vector<std::optional<Entry>> slots_;
  Instant last_eviction_;
  size_t max_packets_;
  std::array<std::optional<SeqNo>, kBuckets> buckets_{};
};

}  // namespace telvo::media
