#pragma once
// The data-channel table of one `Rtc`: the channels the application added
// or the peer opened, the SCTP streams they ride on, and the work that moves
// them from configured to open to closed over the session's association
// (RFC 8831, RFC 8832). The handler owns no association; every call that
// needs one is handed the session's, so the handler holds only channel
// state and the session keeps one owner for the association.
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/common/time.h"
#include "engine/sctp/association/association.h"
#include "engine/sctp/association/association_types.h"
#include "engine/session/channels/channel.h"

namespace telvo::rtc {

// How long an open that cannot start (its stream id still in use or still
// being reset) may wait before the channel is closed.
inline constexpr Duration kChannelOpenTimeout = std::chrono::seconds(10);

// Where the stream of a channel stands.
enum class StreamEntryState : uint8_t {
  Unopened,   // configured; the SCTP stream is not open yet
  AwaitOpen,  // the peer's stream became readable; its DATA_CHANNEL_OPEN is awaited
  DcepAck,    // our DATA_CHANNEL_OPEN was sent; its ACK is awaited
  Open,
  Closed,  // being closed; removed at the next SCTP step
};

// One channel as the application knows it, in creation order. Its
// configuration waits in the SDP layer's channel table (installed there by
// the accepted answer) until it is handed to the stream entry.
struct ChannelRecord {
  ChannelId id;
  // Assigned when the channel gets its stream.
  std::optional<uint16_t> stream_id;
  // The pre-negotiated id given when the channel was added.
  std::optional<uint16_t> negotiated_id;
  // The configuration went to the stream entry (or there never was one to
  // take: the peer opened the channel).
  bool config_taken = false;
};

// One SCTP stream used by a channel.
struct StreamEntry {
  enum class Threshold : uint8_t { None, Pending, Applied };
  Threshold threshold_state = Threshold::None;
  uint64_t threshold = 0;
  std::optional<ChannelConfig> config;
  // When an open that has to wait gives up.
  OptInstant open_deadline;
  uint16_t stream_id = 0;
  // A close was asked for; the next entries pass closes the entry.
  bool closing = false;
  // The entry became open outside the entries pass (a pre-negotiated
  // configuration met a stream the peer had already opened); the next pass
  // announces it, so every way to an open channel yields `ChannelOpened`.
  bool announce_open = false;
  // The peer reset the stream: the association has removed it and sends
  // its own reset, and a stream of this id that it holds now belongs to
  // the peer's next use of the id.
  bool peer_reset = false;
  StreamEntryState state = StreamEntryState::Unopened;
};

// Why a channel write failed. `proto` is set for an association error and
// empty for a channel that is not usable yet.
struct ChannelWriteError {
  std::optional<sctp::SctpError> proto;
  bool before_established() const { return !proto; }
};

// What the channel work hands out of the output loop; the session turns
// each into its event of the same name.
struct ChannelOpened {
  ChannelId id;
  std::string label;
  friend bool operator==(const ChannelOpened&, const ChannelOpened&) = default;
};
struct ChannelClosed {
  ChannelId id;
  friend bool operator==(const ChannelClosed&, const ChannelClosed&) = default;
};
struct ChannelBufferedLow {
  ChannelId id;
  friend bool operator==(const ChannelBufferedLow&, const ChannelBufferedLow&) = default;
};
using ChannelEvent = std::variant<ChannelOpened, ChannelData, ChannelClosed, ChannelBufferedLow>;

// The result of one entries pass: nothing to do, a change that needs the
// SCTP step to start over (packets may be waiting), or an event.
struct ChannelActed {};
using ChannelStep = std::variant<std::monostate, ChannelActed, ChannelEvent>;

class ChannelHandler {
 public:
  // --- The application's side ---

  // Whether a channel may be added with `config`: not with a
  // pre-negotiated id that another channel already has (assigned or asked
  // for), nor with a label and protocol too long for the OPEN message.
  std::expected<void, ChannelAddError> check_add(const ChannelConfig& config) const;
  // Records the channel the SDP layer issued `id` for.
  void add(ChannelId id, std::optional<uint16_t> negotiated);

  // The stream of `id` when its channel is open.
  std::optional<uint16_t> open_stream_of(ChannelId id) const;
  // The stream buffered amount of the channel's stream; 0 without one.
  static uint64_t buffered_amount(const sctp::Association* association, uint16_t stream_id);
  // Asks for a buffered-amount-low threshold, applied at the next pass.
  // Returns false when the stream has no entry any more.
  bool set_buffered_amount_low_threshold(uint16_t stream_id, uint64_t bytes);
  // Writes one message: true when queued, false when the send capacity
  // has no room for it (nothing queued). `established` is the session's
  // SCTP state; `binary` chooses identifier 53/57 over 51/56.
  std::expected<bool, ChannelWriteError> write(sctp::Association* association, bool established,
                                               uint64_t send_capacity, uint16_t stream_id,
                                               std::span<const uint8_t> bytes, bool binary);
  // Closes the channel of `id` by resetting its stream; a channel without
  // a stream or stream entry is left as it is.
  void close(sctp::Association* association, ChannelId id);

  // --- The session's timeout step ---

  // A record still needs a stream id that it can get now.
  bool needs_open() const;
  // A record with a stream id has a configuration in `configs` not yet
  // handed to its stream entry.
  bool has_config_to_hand_over(const sdp::ChannelConfigs& configs) const;
  // Some unopened entry waits with an open deadline.
  bool has_waiting_open() const;
  // Gives stream ids to the records that lack one: the pre-negotiated id
  // when free, else the smallest free id of this side's parity (even for
  // the SCTP client, RFC 8832 section 6).
  void allocate_stream_ids(bool sctp_client);
  // Hands the configurations of the records that have a stream id to
  // their stream entries; returns whether anything changed.
  bool hand_over_configs(const sdp::ChannelConfigs& configs, sctp::Association* association);
  // Drops entries in the closed state, keeping the order of the rest.
  void remove_closed_entries();

  // --- The session's output loop ---

  // One stream event of the association. Readable, closed, reset-done and
  // buffered-amount-low events concern channels; others are ignored.
  std::optional<ChannelEvent> handle_stream_event(const sctp::StreamEvent& event);
  // The association was lost: nothing is being reset any more.
  void on_association_lost();
  // One pass over the entries in stream-id order, only while the SCTP part
  // is established; `now` is the SCTP part's current instant. A channel
  // the peer opened gets its id from `ids`, the one issuer of channel ids.
  ChannelStep poll_entries(sctp::Association& association, Instant now, sdp::ChannelConfigs& ids);
  // Takes one finished reset and frees its stream id for new channels;
  // false when none is waiting.
  bool take_reset_done();

  // --- Inspection ---
  const std::vector<ChannelRecord>& records() const { return records_; }
  const std::vector<StreamEntry>& entries() const { return entries_; }
  const std::vector<uint16_t>& closing_streams() const { return closing_streams_; }
  StreamEntry* find_stream_entry(uint16_t stream_id);
  const StreamEntry* find_stream_entry(uint16_t stream_id) const;

 private:
  StreamEntry& entry_or_insert(uint16_t stream_id, StreamEntryState state);
  const ChannelRecord* record_of_stream(uint16_t stream_id) const;
  // The record for `stream_id`, appended with a new id when missing.
  ChannelId ensure_channel(uint16_t stream_id, sdp::ChannelConfigs& ids);
  // The stream ids records hold or ask for, and those still being reset.
  std::set<uint16_t> used_stream_ids() const;
  // Sets the stream's ordering and reliability from the entry's
  // configuration; a missing stream marks the entry closing.
  bool apply_config(sctp::Association& association, StreamEntry& entry);
  // Stops the stream in both directions with an outgoing reset; returns
  // whether the id now counts as being reset.
  bool close_stream(sctp::Association& association, uint16_t stream_id);
  // Closes the entry and forgets its channel's records.
  ChannelStep close_entry(sctp::Association& association, StreamEntry& entry);
  ChannelStep open_entry(sctp::Association& association, StreamEntry& entry, Instant now, sdp::ChannelConfigs& ids);
  ChannelStep serve_entry(sctp::Association& association, StreamEntry& entry, sdp::ChannelConfigs& ids);
  ChannelStep handle_dcep(sctp::Association& association, StreamEntry& entry, std::span<const uint8_t> bytes,
                          sdp::ChannelConfigs& ids);
  ChannelStep announce_open(StreamEntry& entry, std::string label, sdp::ChannelConfigs& ids);

  std::vector<ChannelRecord> records_;
  std::vector<StreamEntry> entries_;  // sorted by stream id
  // Ids of closed channels whose reset is still outstanding: not given to
  // a new channel until the reset is reported done.
  std::vector<uint16_t> closing_streams_;
  // Ids whose stream is being reset or was reported closed by the peer.
  std::set<uint16_t> resetting_streams_;
  // Ids whose reset completed, for `take_reset_done`.
  std::deque<uint16_t> reset_done_;
};

}  // namespace telvo::rtc
