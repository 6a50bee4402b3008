#pragma once
// The receive side's streams, per-SSRC windows and SSRC bindings, with the
// look-ups the receive path runs for every RTP packet. The media session
// holds one of these.
#include <expected>
#include <map>
#include <optional>
#include <utility>

#include "engine/common/ids.h"
#include "engine/common/time.h"
#include "engine/media/streams/depacketizing_buffer.h"
#include "engine/media/streams/stream_rx.h"

namespace telvo::media {

// Which media line an SSRC belongs to, and when it was last seen.
struct SsrcBinding {
  Mid mid;
  Ssrc main_ssrc;  // the stream's own SSRC, also for a repair SSRC
  Instant last_seen;
};

// The media line and main SSRC of an incoming SSRC.
struct SsrcOwner {
  Mid mid;
  Ssrc main_ssrc;
  bool operator==(const SsrcOwner&) const = default;
};

// Why an SSRC has no binding.
enum class Unbound : uint8_t {
  NoStream,  // no receive stream claims it
  LineFull,  // its media line already holds kMaxSsrcsPerMediaLine SSRCs
};

class ReceiveStreams {
 public:
  // Bindings not seen for this long are swept.
  static constexpr Duration kBindingLifetime = std::chrono::seconds(30);
  // The most SSRCs of the peer one media line holds at a time (bound, or
  // with a window of their own): simulcast with RTX takes six, a source
  // switch one more until the old one goes. Packets of a further SSRC are
  // dropped, so a peer cannot grow the session's per-SSRC records.
  static constexpr size_t kMaxSsrcsPerMediaLine = 16;

  // `pause_threshold` is copied into every stream made.
  explicit ReceiveStreams(Duration pause_threshold) : pause_threshold_(pause_threshold) {}

  // The first stream (in SSRC order) of `mid` and, when given, of `rid`.
  StreamRx* find_stream(const Mid& mid, const std::optional<Rid>& rid);

  // The stream of `ssrc`, made when absent. A differing repair SSRC is
  // taken and its window starts over.
  StreamRx& stream_rx_or_insert(Ssrc ssrc, std::optional<Ssrc> repair, const Mid& mid, const std::optional<Rid>& rid,
                                bool nack_disabled);

  // Binds the stream of (`mid`, `rid`) to `ssrc` and `repair` (the peer
  // switched sources), dropping the buffers of its rid on a move, and
  // returns the stream of `ssrc`.
  StreamRx& update_stream_ssrc(const Mid& mid, const std::optional<Rid>& rid, Ssrc ssrc, std::optional<Ssrc> repair,
                               DepacketizingBuffers& buffers, bool nack_enabled);

  // The media line and main SSRC of `ssrc`, binding it on first sight
  // unless its line is full.
  std::expected<SsrcOwner, Unbound> mid_for_ssrc(Instant now, Ssrc ssrc);
  // Whether `mid` can take `ssrc`: it holds it already, or has room.
  bool has_room(const Mid& mid, Ssrc ssrc) const;
  // Whether `ssrc` is bound: only bound streams send receiver reports.
  bool is_bound(Ssrc ssrc) const { return bindings_.contains(ssrc); }

  // Forgets bindings not seen since `now` minus the binding lifetime, with
  // their windows, and the windows of unbound SSRCs as old.
  void sweep_bindings(Instant now);

  StreamRx* stream(Ssrc ssrc);
  std::map<Ssrc, StreamRx>& streams() { return streams_; }
  const std::map<Ssrc, StreamRx>& streams() const { return streams_; }
  ReceiveRegisters& registers() { return registers_; }
  const std::map<Ssrc, SsrcBinding>& bindings() const { return bindings_; }

 private:
  // Removes the bindings of `ssrc` (as key or as main SSRC) and the windows
  // of the SSRCs they bound.
  void remove_bindings_of(Ssrc ssrc);
  void remove_binding(Ssrc ssrc);
  size_t ssrcs_of(const Mid& mid) const;
  std::map<Ssrc, StreamRx>::iterator find_stream_entry(const Mid& mid, const std::optional<Rid>& rid);

  Duration pause_threshold_;
  std::map<Ssrc, StreamRx> streams_;
  ReceiveRegisters registers_;
  std::map<Ssrc, SsrcBinding> bindings_;
};

}  // namespace telvo::media
