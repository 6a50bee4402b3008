/*
 * Keeps receive streams by main SSRC, together with the bindings that lead a main or repair SSRC
 * to its media line and the registers of received numbers. An incoming SSRC is looked up in the
 * bindings first, then among the streams, which creates a binding if the line has room. When a
 * stream changes its SSRC, its map key, bindings, registers and buffers must change with it.
 * Bindings that stay unused expire, while the streams themselves remain.
 */
#include "engine/media/streams/receive_streams.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace telvo::media {

StreamRx* ReceiveStreams::stream(Ssrc ssrc) {
  auto it = streams_.find(ssrc);
  return it == streams_.end() ? nullptr : &it->second;
}

std::map<Ssrc, StreamRx>::iterator ReceiveStreams::find_stream_entry(const Mid& mid, const std::optional<Rid>& rid) {
  // Without a rid the first stream of the media line in map order matches, whatever its own rid
  // is.
  return std::ranges::find_if(
      streams_, [&](const auto& kv) { return kv.second.mid() == mid && (!rid || kv.second.rid() == rid); });
}

StreamRx* ReceiveStreams::find_stream(const Mid& mid, const std::optional<Rid>& rid) {
  auto it = find_stream_entry(mid, rid);
  return it == streams_.end() ? nullptr : &it->second;
}

StreamRx& ReceiveStreams::stream_rx_or_insert(Ssrc ssrc, std::optional<Ssrc> repair, const Mid& mid,
                                              const std::optional<Rid>& rid, bool nack_disabled) {
  auto it = streams_.find(ssrc);
  if (it == streams_.end()) {
    it = streams_.emplace(ssrc, StreamRx(ssrc, mid, rid, nack_disabled, pause_threshold_)).first;
  }
  // A missing repair SSRC leaves the one already set in place.
  if (repair && it->second.repair_ssrc() != repair) it->second.set_repair_ssrc(*repair);
  return it->second;
}

void ReceiveStreams::remove_binding(Ssrc ssrc) {
  bindings_.erase(ssrc);
  registers_.erase(ssrc);
}

void ReceiveStreams::remove_bindings_of(Ssrc ssrc) {
  // Keys are gathered first because remove_binding erases from the map being walked. Matching on
  // main_ssrc also takes the repair SSRC's binding along.
  std::vector<Ssrc> bound;
  for (const auto& [key, binding] : bindings_) {
    if (key == ssrc || binding.main_ssrc == ssrc) bound.push_back(key);
  }
  for (const Ssrc s : bound) remove_binding(s);
  // The SSRC may have a register without having a binding, which the loop above would not reach.
  registers_.erase(ssrc);
}

size_t ReceiveStreams::ssrcs_of(const Mid& mid) const {
  const auto bound = std::ranges::count_if(bindings_, [&](const auto& kv) { return kv.second.mid == mid; });
  // Registers that also have a binding are left out, so that no SSRC counts twice.
  const auto unbound = std::ranges::count_if(
      registers_, [&](const auto& kv) { return kv.second.mid == mid && !bindings_.contains(kv.first); });
  return static_cast<size_t>(bound + unbound);
}

bool ReceiveStreams::has_room(const Mid& mid, Ssrc ssrc) const {
  // An SSRC that is already counted may stay on a full line, as it adds nothing to the total.
  return bindings_.contains(ssrc) || registers_.contains(ssrc) || ssrcs_of(mid) < kMaxSsrcsPerMediaLine;
}

StreamRx& ReceiveStreams::update_stream_ssrc(const Mid& mid, const std::optional<Rid>& rid, Ssrc ssrc,
                                             std::optional<Ssrc> repair, DepacketizingBuffers& buffers,
                                             bool nack_enabled) {
  if (auto entry = find_stream_entry(mid, rid); entry != streams_.end()) {
    StreamRx* found = &entry->second;
    // The map key is what the stream is found by; it must always equal the
    // stream's own SSRC, also when the peer switches back to an old source.
    const Ssrc old = entry->first;
    if (old != ssrc) {
      if (found->previous_ssrc() == ssrc) {
        found->return_to_previous_ssrc();
      } else {
        found->move_to_ssrc(ssrc);
      }
      // The stream is moved out before its entry is erased, and found is then pointed at the new
      // entry because the old one is gone. A stream already stored under the new SSRC is replaced.
      StreamRx moving = std::move(entry->second);
      streams_.erase(entry);
      // Taken from the stream, as the rid argument may be empty and still have matched a stream
      // that has one. The buffers of this rid are dropped for every payload type.
      const auto stream_rid = moving.rid();
      found = &streams_.insert_or_assign(ssrc, std::move(moving)).first->second;
      remove_bindings_of(old);
      std::erase_if(buffers, [&](const auto& kv) { return kv.first.second == stream_rid; });
    }
    const std::optional<Ssrc> old_repair = found->repair_ssrc();
    if (repair && old_repair && *old_repair != *repair) {
      remove_binding(*old_repair);
      // Other streams may share the replaced repair SSRC, so each of them is switched as well.
      for (auto& [key, s] : streams_) {
        if (s.repair_ssrc() == old_repair) s.set_repair_ssrc(*repair);
      }
    }
  }
  // After a switch this finds the moved stream under its new key; the NACK setting is used only if
  // a stream has to be made.
  return stream_rx_or_insert(ssrc, repair, mid, rid, !nack_enabled);
}

std::expected<SsrcOwner, Unbound> ReceiveStreams::mid_for_ssrc(Instant now, Ssrc ssrc) {
  if (auto it = bindings_.find(ssrc); it != bindings_.end()) {
    // Refreshing the time keeps an SSRC that still receives packets out of the sweep.
    it->second.last_seen = now;
    return SsrcOwner{it->second.mid, it->second.main_ssrc};
  }
  for (auto& [key, s] : streams_) {
    if (s.ssrc() == ssrc || s.repair_ssrc() == ssrc) {
      if (!has_room(s.mid(), ssrc)) return std::unexpected(Unbound::LineFull);
      // A repair SSRC is bound to its stream's main SSRC: with main 1000 and repair 2000, a packet
      // from 2000 yields owner 1000.
      bindings_.emplace(ssrc, SsrcBinding{s.mid(), s.ssrc(), now});
      return SsrcOwner{s.mid(), s.ssrc()};
    }
  }
  return std::unexpected(Unbound::NoStream);
}

void ReceiveStreams::sweep_bindings(Instant now) {
  auto old = [&](Instant last_seen) { return now.saturating_since(last_seen) > kBindingLifetime; };
  std::vector<Ssrc> expired;
  for (const auto& [ssrc, binding] : bindings_) {
    if (old(binding.last_seen)) expired.push_back(ssrc);
  }
  // Each SSRC's register goes with its binding. The stream stays, so a later packet can bind the
  // SSRC again through mid_for_ssrc.
  for (const Ssrc ssrc : expired) remove_binding(ssrc);
  // Windows of SSRCs that were never bound (repair padding ahead of its
  // stream) age out the same way.
  std::erase_if(registers_, [&](const auto& kv) { return !bindings_.contains(kv.first) && old(kv.second.last_seen); });
}

}  // namespace telvo::media
