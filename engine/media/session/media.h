#pragma once
// The media session's record of one audio or video m-line: what was
// negotiated for it (direction, payload types, header extensions, rids and
// simulcast layers), its identity (mid, cname, msid) and the writes waiting
// to be packetized. It also writes its own m-line of a local offer.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/common/ids.h"
#include "engine/common/random.h"
#include "engine/common/time.h"
#include "engine/media/rtp/descriptor_variants.h"
#include "engine/media/rtp/extension_map.h"
#include "engine/media/rtp/extension_values.h"
#include "engine/sdp/model.h"
#include "engine/sdp/negotiate/changes.h"
#include "engine/sdp/negotiate/offer.h"

namespace telvo::media {

// One frame or audio chunk the application wrote, waiting for the timeout
// step to packetize it.
struct MediaWrite {
  Pt pt;
  std::optional<Rid> rid;
  MediaTime time;
  Instant wallclock;
  std::shared_ptr<const std::vector<uint8_t>> data;
  ExtensionValues ext_vals;
  // Given out per packet as the descriptor user extension value.
  std::optional<DescriptorForms> dependency_descriptor;
  bool marker = false;
  // Packetized at the first step at or after it; none: at the next step.
  OptInstant due;
};

// The simulcast layers of a media line, from the local side's view.
struct Simulcast {
  std::vector<sdp::SimulcastLayer> send;
  std::vector<sdp::SimulcastLayer> recv;
  bool suppressed = false;
  bool operator==(const Simulcast&) const = default;
};

class Media final : public sdp::MediaLineSource {
 public:
  static constexpr size_t kCnameLength = 20;
  static constexpr size_t kMsidLength = 30;

  // A random mid, cname and msid; SendRecv video; nothing negotiated.
  static Media new_with_random_ids(RandomSource& random);
  // A random stream id and track id.
  static std::pair<std::string, std::string> random_msid(RandomSource& random);
  // The line of a pending AddMedia change at `index`, for an offer: the
  // change's identity, the configured payload types of its kind and the
  // configured extensions that fit the kind.
  static Media from_added_media(const sdp::Change::AddMedia& change, uint32_t index,
                                std::span<const sdp::PayloadParams> kind_params, const ExtensionMap& extensions);

  // --- The offer writer's view ---
  Mid mid() const override { return mid_; }
  std::optional<std::pair<std::string_view, std::string_view>> msid() const override;
  uint32_t index() const override { return index_; }
  sdp::MediaKind kind() const override { return kind_; }
  // The line: shared attributes, mid, extmaps of the kind, direction, msid,
  // rtcp-mux, the payload types (with rtx and red), rids and simulcast,
  // and the SSRC lines of the send streams.
  sdp::MediaLine as_media_line(std::vector<sdp::MediaAttribute> shared, std::span<const sdp::SsrcEntry> ssrcs,
                               std::span<const sdp::PayloadParams> params) const override;

  // --- State ---
  void set_mid(Mid mid) { mid_ = mid; }
  void set_index(uint32_t index) { index_ = index; }
  void set_kind(sdp::MediaKind kind) { kind_ = kind; }
  bool is_audio() const { return kind_ == sdp::MediaKind::Audio; }

  bool disabled() const { return disabled_; }
  sdp::Direction direction() const { return direction_; }
  bool sends() const { return direction_ == sdp::Direction::SendOnly || direction_ == sdp::Direction::SendRecv; }
  bool receives() const { return direction_ == sdp::Direction::RecvOnly || direction_ == sdp::Direction::SendRecv; }
  // Records whether it changes; a direction that stops sending drops the
  // writes waiting.
  void set_direction(sdp::Direction direction);
  // The direction a new line starts with: announced with the line itself,
  // so it is no change (a line rejected in its first answer is added
  // Inactive, not added and then changed).
  void set_initial_direction(sdp::Direction direction) { direction_ = direction; }
  bool direction_changed() const { return direction_changed_; }
  // The output loop announces a new line once and each direction change
  // once; taking a flag clears it.
  bool take_added() { return std::exchange(added_, false); }
  bool take_direction_changed() { return std::exchange(direction_changed_, false); }
  // Turned off by the peer: Inactive and nothing waiting.
  void disable();
  // Made by this side's add-media call rather than by a peer's answer.
  bool created_locally() const { return created_locally_; }
  void set_created_locally(bool created) { created_locally_ = created; }

  const std::string& cname() const { return cname_; }
  void set_cname(std::string cname) { cname_ = std::move(cname); }
  void set_msid(std::pair<std::string, std::string> msid) { msid_ = std::move(msid); }

  const std::vector<Pt>& pts() const { return pts_; }
  void set_pts(std::vector<Pt> pts) { pts_ = std::move(pts); }
  const ExtensionMap& extensions() const { return extensions_; }
  void set_extensions(ExtensionMap map) { extensions_ = std::move(map); }
  // None until an answer (or the local change) gave them.
  const std::optional<std::vector<Rid>>& send_rids() const { return send_rids_; }
  const std::optional<std::vector<Rid>>& recv_rids() const { return recv_rids_; }
  void set_send_rids(std::optional<std::vector<Rid>> rids) { send_rids_ = std::move(rids); }
  void set_recv_rids(std::optional<std::vector<Rid>> rids) { recv_rids_ = std::move(rids); }
  const std::optional<Simulcast>& simulcast() const { return simulcast_; }
  void set_simulcast(std::optional<Simulcast> simulcast) { simulcast_ = std::move(simulcast); }

  // The payload type padding goes out with, or none when the line cannot
  // carry padding: it must send, be enabled and map transport-wide-cc; the
  // type is the first of `params` (limited to `only` when given) with
  // transport-cc feedback, of the line's kind and among its payload types
  // (any when it lists none).
  std::optional<Pt> find_padding_pt(std::span<const sdp::PayloadParams> params, std::optional<Pt> only = {}) const;

  // The writes waiting, oldest first.
  std::deque<MediaWrite>& writes() { return writes_; }
  const std::deque<MediaWrite>& writes() const { return writes_; }

 private:
  Mid mid_;
  uint32_t index_ = 0;
  sdp::MediaKind kind_ = sdp::MediaKind::Video;
  bool disabled_ = false;
  sdp::Direction direction_ = sdp::Direction::SendRecv;
  bool direction_changed_ = false;
  bool added_ = false;
  bool created_locally_ = false;
  std::string cname_;
  std::pair<std::string, std::string> msid_;
  std::vector<Pt> pts_;
  ExtensionMap extensions_;
  std::optional<std::vector<Rid>> send_rids_;
  std::optional<std::vector<Rid>> recv_rids_;
  std::optional<Simulcast> simulcast_;
  std::deque<MediaWrite> writes_;
};

// Appends one a=rid line per layer: the layer's rid, no payload types, its
// attributes as restrictions, and `direction` ("send" or "recv").
void rid_attributes_from_layers(std::vector<sdp::MediaAttribute>& attrs, std::span<const sdp::SimulcastLayer> layers,
                                std::string_view direction);

}  // namespace telvo::media
