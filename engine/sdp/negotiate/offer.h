#pragma once
// The local half of offer/answer: changes made through the session's SDP
// handle are collected, and writing an offer turns the session's m-lines plus
// those changes into an `Sdp` and the `PendingOffer` that answer acceptance
// needs. The session supplies its ICE, DTLS, SCTP and media state through
// `OfferSession`, so this code never reaches into the session's parts.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/common/candidate.h"
#include "engine/common/random.h"
#include "engine/sdp/model.h"
#include "engine/sdp/negotiate/changes.h"
#include "engine/sdp/payload_params.h"

namespace telvo::sdp {

// Anything that becomes one m-line of a local offer.
class MediaLineSource {
 public:
  virtual ~MediaLineSource() = default;
  virtual Mid mid() const = 0;
  // The stream id and track id of the m-line, when it has them.
  virtual std::optional<std::pair<std::string_view, std::string_view>> msid() const = 0;
  // Position in the document, 0 for the first m-line.
  virtual uint32_t index() const = 0;
  // Which codecs of the configuration belong on the line.
  virtual MediaKind kind() const = 0;
  // The m-line from the attributes every line shares (ICE, DTLS), the send
  // streams' SSRCs and the payload parameters of its kind.
  virtual MediaLine as_media_line(std::vector<MediaAttribute> shared, std::span<const SsrcEntry> ssrcs,
                                  std::span<const PayloadParams> params) const = 0;
};

// The session's data-channel m-line (RFC 8841).
class DataChannelMline final : public MediaLineSource {
 public:
  DataChannelMline(Mid mid, uint32_t index) : mid_(mid), index_(index) {}
  Mid mid() const override { return mid_; }
  std::optional<std::pair<std::string_view, std::string_view>> msid() const override { return std::nullopt; }
  uint32_t index() const override { return index_; }
  MediaKind kind() const override { return MediaKind::Audio; }
  // The shared attributes, a=mid and a=sctp-port:5000 on an application
  // line; SSRCs and payload parameters do not apply.
  MediaLine as_media_line(std::vector<MediaAttribute> shared, std::span<const SsrcEntry> ssrcs,
                          std::span<const PayloadParams> params) const override;

 private:
  Mid mid_;
  uint32_t index_;
};

// The negotiation state the session keeps for its SDP handle.
struct NegotiationState {
  // Advances with every offer written from a non-empty change list; an
  // answer fits only the offer that took the latest value.
  uint64_t change_counter = 0;
  uint64_t session_id = 0;  // the origin line's id, the same in every offer
  ChannelConfigs channels;
  std::optional<DataChannelMline> data_channel_mline;
};

// A random origin session id, halved until it is below 2^62 so that peers
// reading it as a signed 64-bit number accept it. Drawn once per session.
uint64_t draw_session_id(RandomSource& random);

// What writing an offer needs from the rest of the session.
class OfferSession {
 public:
  virtual ~OfferSession() = default;

  virtual NegotiationState& negotiation() = 0;
  // The source of new data-channel mids.
  virtual RandomSource& random() = 0;
  // A change was queued or an offer written: poll the session again.
  virtual void mark_dirty() = 0;

  // While the DTLS role is undecided, the ICE agent becomes controlling
  // unless it is ICE lite: the full agent that offers controls.
  virtual void take_offerer_ice_role() = 0;
  virtual bool ice_lite() const = 0;
  virtual IceCreds local_ice_creds() const = 0;
  // The local candidates in the agent's order.
  virtual std::vector<Candidate> local_candidates() const = 0;
  virtual Fingerprint local_fingerprint() const = 0;
  // The a=max-message-size value (also the SCTP association's setting).
  virtual uint32_t max_message_size() const = 0;

  // The offer has a data-channel m-line: when the session is configured for
  // SNAP and its association has not started, make the local INIT chunk
  // once (later offers repeat it).
  virtual void prepare_snap_init() = 0;
  // The INIT chunk to advertise in a=sctp-init, or none.
  virtual std::optional<std::vector<uint8_t>> snap_local_init() const = 0;

  // The session's media, any order.
  virtual std::vector<const MediaLineSource*> media() const = 0;
  // The m-line of an AddMedia change at `index`, for this offer only.
  virtual std::unique_ptr<MediaLineSource> media_from_added(const Change::AddMedia& change, uint32_t index) = 0;
  // The SSRCs of the session's send streams of `mid`.
  virtual std::vector<SsrcEntry> send_ssrcs(const Mid& mid) const = 0;
  // The configured payload parameters that belong on a line of `kind`.
  virtual std::vector<PayloadParams> payload_params(MediaKind kind) const = 0;
};

// What the session keeps of an offer until its answer comes.
struct PendingOffer {
  Changes changes;
  uint64_t counter = 0;
};

// A written offer.
struct Offer {
  Sdp sdp;
  PendingOffer pending;
};

// The session's SDP negotiation handle: collects changes, then writes them
// as one offer. Make a fresh handle for each change set.
class SdpApi {
 public:
  explicit SdpApi(OfferSession& session) : session_(&session) {}

  // Queues a data channel (and the data-channel m-line first, when neither
  // the session nor this handle has one). A negotiated stream id already in
  // use is refused and nothing is queued.
  std::expected<ChannelId, StreamIdInUse> add_channel(ChannelConfig config);
  // Queues a media m-line; its mid must be unused.
  void add_media(Change::AddMedia media);
  void set_direction(Mid mid, Direction direction);
  void ice_restart(IceCreds creds, bool keep_candidates);

  const Changes& changes() const { return changes_; }

  // Writes the offer. None when there is nothing to offer: no changes, or
  // only channels on an existing data-channel m-line (those configurations
  // are installed at once).
  std::optional<Offer> make_offer() &&;

 private:
  bool mid_taken(const Mid& mid) const;

  OfferSession* session_;
  Changes changes_;
};

}  // namespace telvo::sdp
