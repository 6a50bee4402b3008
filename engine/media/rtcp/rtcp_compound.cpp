/*
 * Packs queued RTCP items into one datagram within the MTU. With two or more items the queue is
 * sorted by rank, later items give list entries to earlier ones of a matching kind, and those left
 * empty are removed. Items are then written from the front until one does not fit. The queue is
 * changed in place, so what stays behind is already sorted and merged for the next call. Merging
 * only plans with a word budget; the write loop measures each item again and decides what goes in.
 */
#include "engine/media/rtcp/rtcp_compound.h"

#include <algorithm>

namespace telvo::media {

namespace {

constexpr size_t kSrtcpReserve = 20;

// Moves entries from the front of `from` to `to` while `admits(moved so far,
// entry)` holds and `to` has a free slot.
template <class T, class Admits>
bool move_entries(ReportList<T>& to, ReportList<T>& from, Admits admits) {
  // Entries are erased in one go at the end, so `admits` sees each index once and in order, which
  // the running total for descriptions depends on. A free slot is tested first, so an admitted
  // entry is always moved.
  size_t n = 0;
  while (n < from.size() && !to.full() && admits(n, from[n])) {
    to.push(from[n]);
    ++n;
  }
  from.erase_front(n);
  return n > 0;
}

// Merges what the rules allow of `source` into `target`, given `room` words
// beyond the target's current length.
bool merge(Rtcp::Item& target, Rtcp::Item& source, int64_t room) {
  const auto count = [](size_t n) { return static_cast<int64_t>(n); };
  if (auto* rr = std::get_if<ReceiverReport>(&source)) {
    // A report block is 6 words: with 13 words of room two blocks move, and the third finds only 1
    // word left.
    const auto admits = [&](size_t n, const ReceptionReport&) { return room - 6 * count(n) >= 6; };
    if (auto* to = std::get_if<SenderReport>(&target)) return move_entries(to->reports, rr->reports, admits);
    if (auto* to = std::get_if<ReceiverReport>(&target)) return move_entries(to->reports, rr->reports, admits);
    return false;
  }
  if (auto* from = std::get_if<Descriptions>(&source)) {
    auto* to = std::get_if<Descriptions>(&target);
    if (!to) return false;
    // Chunks differ in length, so the room left is tracked instead of worked out from the count.
    int64_t left = room;
    return move_entries(to->reports, from->reports, [&](size_t, const Sdes& chunk) {
      const auto words = count(chunk.length_words());
      if (words > left) return false;
      left -= words;
      return true;
    });
  }
  if (auto* from = std::get_if<Goodbye>(&source)) {
    auto* to = std::get_if<Goodbye>(&target);
    return to && move_entries(to->reports, from->reports, [&](size_t n, Ssrc) { return count(n) < room; });
  }
  if (auto* from = std::get_if<Nack>(&source)) {
    auto* to = std::get_if<Nack>(&target);
    // NACK entries carry no SSRC, so they can only join a list for the same media source.
    return to && to->ssrc == from->ssrc &&
           move_entries(to->reports, from->reports, [&](size_t n, const NackEntry&) { return count(n) < room; });
  }
  if (auto* from = std::get_if<Fir>(&source)) {
    auto* to = std::get_if<Fir>(&target);
    return to && move_entries(to->reports, from->reports,
                              [&](size_t n, const FirEntry&) { return room - 2 * count(n) >= 2; });
  }
  return false;
}

bool list_full(const Rtcp::Item& item) {
  return std::visit(
      [](const auto& v) {
        // Types without a `reports` list are never full.
        if constexpr (requires { v.reports.full(); }) {
          return v.reports.full();
        } else {
          return false;
        }
      },
      item);
}

bool is_empty(const Rtcp::Item& item) {
  if (const auto* xr = std::get_if<ExtendedReport>(&item)) return xr->blocks.empty();
  // A sender report still carries its sender info when it has no report blocks.
  if (std::holds_alternative<SenderReport>(item)) return false;
  return std::visit(
      [](const auto& v) {
        if constexpr (requires { v.reports.empty(); }) {
          return v.reports.empty();
        } else {
          return false;
        }
      },
      item);
}

void merge_queue(std::deque<Rtcp>& queue, int64_t budget) {
  const auto words = [&](size_t i) { return static_cast<int64_t>(queue[i].length_words()); };
  for (size_t i = 0; i + 1 < queue.size(); ++i) {
    if (budget < words(i)) return;
    bool moved = true;
    while (moved) {
      // Repeats until a pass moves nothing. Any other pass takes at least one entry from a later
      // item, so the loop ends.
      moved = false;
      for (size_t j = i + 1; j < queue.size(); ++j) {
        if (list_full(queue[i].item)) break;
        // The target grows with each merge, so it is measured again; this also keeps the room
        // passed to `merge` from going negative.
        if (budget < words(i)) return;
        moved |= merge(queue[i].item, queue[j].item, budget - words(i));
      }
    }
    budget -= words(i);
  }
}

}  // namespace

std::optional<std::vector<uint8_t>> build_rtcp_compound(std::deque<Rtcp>& queue, size_t mtu,
                                                        const RtcpWrittenFn& on_written) {
  if (queue.empty()) return std::nullopt;
  const size_t rounded = mtu / 4 * 4;
  // An MTU of 1203 rounds to 1200 and leaves 1180 bytes. The test keeps a tiny MTU from wrapping
  // the unsigned subtraction.
  const size_t capacity = rounded > kSrtcpReserve ? rounded - kSrtcpReserve : 0;
  if (queue.size() >= 2) {
    // The stable sort keeps the queue order among equal ranks. Receiver reports land behind sender
    // reports, which can then take over their blocks.
    std::stable_sort(queue.begin(), queue.end(), [](const Rtcp& a, const Rtcp& b) { return a.rank() < b.rank(); });
    merge_queue(queue, static_cast<int64_t>(capacity / 4));
    std::erase_if(queue, [](const Rtcp& r) { return is_empty(r.item); });
    if (queue.empty()) return std::nullopt;
  }
  std::vector<uint8_t> out;
  out.reserve(capacity);
  while (!queue.empty()) {
    const size_t bytes = 4 * queue.front().length_words();
    if (bytes > capacity) {
      queue.pop_front();  // would never fit; it must not block what follows
      continue;
    }
    // Stops here instead of looking for a smaller item further on, which keeps the rank order.
    // `out` never exceeds `capacity`, so the difference cannot wrap.
    if (bytes > capacity - out.size()) break;
    queue.front().write_to(out);
    // Must run before the pop, which destroys the item.
    if (on_written) on_written(queue.front());
    queue.pop_front();
  }
  if (out.size() < 8) return std::nullopt;
  return out;
}

std::optional<std::vector<uint8_t>> write_rtcp_compound(std::deque<Rtcp>& queue, size_t mtu, SrtpContext* srtcp,
                                                        const RtcpWrittenFn& on_written) {
  auto compound = build_rtcp_compound(queue, mtu, on_written);
  if (!compound || !srtcp) return std::nullopt;
  // The 20 bytes kept free make the protected packet at most the MTU; a
  // datagram of exactly the MTU fits it, so the bound passed is one above.
  return srtcp->protect_rtcp(*compound, mtu + 1);
}

}  // namespace telvo::media
