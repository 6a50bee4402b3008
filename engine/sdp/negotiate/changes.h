#pragma once
// Local changes queued on the session's SDP handle until an offer carries
// them, and the data-channel configuration table they refer to.
#include <cstdint>
#include <compare>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "engine/common/ids.h"
#include "engine/sdp/model.h"
#include "engine/sdp/payload_params.h"

namespace telvo::sdp {

// ICE credentials (RFC 8445 section 5.3): username fragment and password.
struct IceCreds {
  std::string ufrag;
  std::string pass;
  bool operator==(const IceCreds&) const = default;
};

// The handle of one data channel, handed out in increasing order.
struct ChannelId {
  uint64_t value = 0;
  auto operator<=>(const ChannelId&) const = default;
};

// How a data channel delivers (RFC 8831 section 6.1).
struct Reliability {
  enum class Kind : uint8_t { Reliable, MaxRetransmits, MaxPacketLifetime };
  Kind kind = Kind::Reliable;
  uint32_t value = 0;  // retransmissions, or the lifetime in milliseconds

  static constexpr Reliability reliable() { return {}; }
  static constexpr Reliability max_retransmits(uint16_t count) { return {Kind::MaxRetransmits, count}; }
  static constexpr Reliability max_packet_lifetime(uint16_t ms) { return {Kind::MaxPacketLifetime, ms}; }
  bool operator==(const Reliability&) const = default;
};

// The configuration of one data channel.
struct ChannelConfig {
  std::string label;
  std::string protocol;
  std::optional<uint16_t> negotiated;  // the pre-agreed SCTP stream id
  Reliability reliability;
  bool ordered = true;
  bool operator==(const ChannelConfig&) const = default;
};

// The failure of adding a channel: its negotiated stream id is taken.
struct StreamIdInUse {
  uint16_t stream_id;
  // "sctp_stream_id (<id>) exists already"
  std::string text() const;
  bool operator==(const StreamIdInUse&) const = default;
};

// The session's channel table: one entry per issued `ChannelId`, with its
// configuration once installed and the SCTP stream ids bound to it. It is
// the one issuer of channel ids.
class ChannelConfigs {
 public:
  struct Entry {
    ChannelId id;
    std::optional<ChannelConfig> config;
    std::vector<uint16_t> stream_ids;
  };

  // Issues the next id with an entry that records `negotiated` (when given);
  // refuses, issuing nothing, when an entry already holds that stream id.
  std::expected<ChannelId, StreamIdInUse> issue(std::optional<uint16_t> negotiated);
  // Installs `config` in the entry of `id`; the entry must exist.
  void replace(ChannelId id, ChannelConfig config);
  const Entry* find(ChannelId id) const;
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
  uint64_t next_id_ = 0;
};

// The SSRCs of one send stream: the media SSRC and its optional RTX SSRC.
struct SsrcEntry {
  Ssrc ssrc;
  std::optional<Ssrc> rtx;
  bool operator==(const SsrcEntry&) const = default;
};

// One pending local change, in the declared order of its kinds.
struct Change {
  // A media m-line to add, with its description and send streams.
  struct AddMedia {
    Mid mid;
    MediaKind kind = MediaKind::Audio;
    Direction direction = Direction::SendRecv;
    std::string cname;
    std::optional<std::pair<std::string, std::string>> msid;  // stream id, track id
    std::vector<PayloadParams> params;
    // One per send stream; with simulcast each pairs with the rid at its
    // position in `rids`.
    std::vector<SsrcEntry> ssrcs;
    // The header extensions of the line: (id 1 to 16, extension).
    std::vector<std::pair<uint8_t, Extension>> extensions;
    std::vector<Rid> rids;
    std::optional<MediaAttribute::Simulcast> simulcast;
    bool operator==(const AddMedia&) const = default;
  };
  // The data-channel m-line to add.
  struct AddChannelMline {
    Mid mid;
    bool operator==(const AddChannelMline&) const = default;
  };
  struct AddChannel {
    ChannelId id;
    ChannelConfig config;
    bool operator==(const AddChannel&) const = default;
  };
  struct SetDirection {
    Mid mid;
    Direction direction;
    bool operator==(const SetDirection&) const = default;
  };
  struct IceRestart {
    IceCreds creds;
    bool keep_candidates;
    bool operator==(const IceRestart&) const = default;
  };

  using Value = std::variant<AddMedia, AddChannelMline, AddChannel, SetDirection, IceRestart>;

  template <class T>
    requires std::is_constructible_v<Value, T&&>
  Change(T&& v) : value(std::forward<T>(v)) {}  // NOLINT: every kind converts

  Value value;
  bool operator==(const Change&) const = default;
};

// The ordered list of pending changes, oldest first.
class Changes {
 public:
  template <class T>
  void push(T&& change) {
    list_.emplace_back(std::forward<T>(change));
  }
  bool empty() const { return list_.empty(); }
  const std::vector<Change>& list() const { return list_; }

  // The credentials and keep-candidates flag of the first ICE restart.
  std::optional<Change::IceRestart> ice_restart_creds() const;
  // Removes every AddChannel change and returns them last-made first; the
  // other changes keep their order.
  std::vector<Change::AddChannel> take_channels();
  bool only_channels() const;

  bool operator==(const Changes&) const = default;

 private:
  std::vector<Change> list_;
};

}  // namespace telvo::sdp
