/*
 * Collects packets into bursts and reports the spacing between one burst and the next. It keeps an
 * open group and the last closed one, so the first delta appears only when a third group begins. A
 * packet sent before the open group started is dropped.
 */
#include "engine/media/bwe/arrival_groups.h"

#include <algorithm>

namespace telvo::media {

namespace {
using namespace std::chrono_literals;
constexpr Duration kBurstDelta = 5ms;
constexpr Duration kMaxBurstSpan = 100ms;
constexpr Duration kGroupSpan = 5ms;
}  // namespace

bool ArrivalGroups::joins(const Group& g, Instant send, Instant recv) const {
  if (send == g.last_send) return true;
  const Duration send_delta = send - g.last_send;
  // Packets sent 10 ms apart but received 2 ms apart join, until the group's receive span reaches
  // 100 ms.
  const Duration recv_delta = recv - g.last_recv;
  // A negative propagation delta (received closer together than sent),
  // compared without subtracting peer-given values.
  if (recv_delta < send_delta && recv_delta <= kBurstDelta && recv - g.first_recv < kMaxBurstSpan) return true;
  return send - g.first_send <= kGroupSpan;
}

std::optional<GroupDelta> ArrivalGroups::add(uint64_t seq, Instant send, Instant recv) {
  if (!current_) {
    current_ = Group{send, send, recv, recv, 1, seq};
    return std::nullopt;
  }
  Group& g = *current_;
  if (send < g.first_send) return std::nullopt;
  if (joins(g, send, recv)) {
    // Taking the maximum keeps a reordered packet from moving the group's end backwards.
    g.last_send = std::max(g.last_send, send);
    g.last_recv = std::max(g.last_recv, recv);
    ++g.packets;
    g.largest_seq = std::max(g.largest_seq, seq);
    return std::nullopt;
  }
  std::optional<GroupDelta> out;
  // The delta describes the two completed groups; the packet that triggered it only opens the next
  // one.
  if (previous_) out = GroupDelta{g.last_send - previous_->last_send, g.last_recv - previous_->last_recv, g.last_recv};
  previous_ = g;
  current_ = Group{send, send, recv, recv, 1, seq};
  return out;
}

}  // namespace telvo::media
