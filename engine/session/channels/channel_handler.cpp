/*
 * Runs a session's data channels over the streams of an SCTP association. Two tables carry the
 * state: records_ ties a channel id to its stream id, and entries_, sorted by stream id, holds the
 * progress of each stream. A channel added locally gets a stream in allocate_stream_ids and its
 * configuration in hand_over_configs, and poll_entries then opens it. A stream begun by the peer
 * enters through handle_stream_event. Closing is mostly only marked on the entry; close_entry,
 * reached from poll_entries, ends the channel and reports it.
 */
#include "engine/session/channels/channel_handler.h"

#include <algorithm>

#include "engine/common/fatal.h"
#include "engine/common/text.h"
#include "engine/session/channels/dcep.h"

namespace telvo::rtc {

using sctp::Association;
using sctp::PayloadProtocolIdentifier;

std::string ChannelAddError::to_string() const {
  switch (kind) {
    case Kind::StreamIdExists: return format("sctp_stream_id ({}) exists already", value);
    case Kind::LabelTooLong:
      return format("data channel label and protocol too long: {} bytes, at most {}", value, kDcepMaxLabelAndProtocol);
  }
  // Reached only when kind holds a value outside its enumerators.
  return {};
}

namespace {

// The association takes no more writes once it is shutting down or gone.
bool association_writable(const Association& association) {
  return association.state == sctp::AssociationState::Established;
}

sctp::ReliabilityType reliability_type_of(DcepOpen::Kind kind) {
  switch (kind) {
    case DcepOpen::Kind::Rexmit: return sctp::ReliabilityType::Rexmit;
    case DcepOpen::Kind::Timed: return sctp::ReliabilityType::Timed;
    case DcepOpen::Kind::Reliable: break;
  }
  return sctp::ReliabilityType::Reliable;
}

}  // namespace

// --- The application's side ---

std::expected<void, ChannelAddError> ChannelHandler::check_add(const ChannelConfig& config) const {
  // A DATA_CHANNEL_OPEN carries both texts, so they share one limit, counted in bytes. It holds
  // for pre-negotiated channels too, although these send no OPEN.
  const size_t text_length = config.label.size() + config.protocol.size();
  if (text_length > kDcepMaxLabelAndProtocol) return std::unexpected(ChannelAddError{ChannelAddError::Kind::LabelTooLong, text_length});
  if (config.negotiated) {
    const uint16_t wanted = *config.negotiated;
    // An id counts as taken as soon as another channel has asked for it, even before
    // allocate_stream_ids has assigned it. Streams still being reset are not looked at: such an id
    // is accepted and the channel waits for it.
    const bool taken = std::ranges::any_of(
        records_, [wanted](const ChannelRecord& r) { return r.stream_id == wanted || r.negotiated_id == wanted; });
    if (taken) return std::unexpected(ChannelAddError{ChannelAddError::Kind::StreamIdExists, wanted});
  }
  return {};
}

// Makes no checks of its own; those are in check_add. The record starts without a stream and with
// its configuration not yet taken, which is what needs_open and hand_over_configs look for.
void ChannelHandler::add(ChannelId id, std::optional<uint16_t> negotiated) {
  records_.push_back(ChannelRecord{id, std::nullopt, negotiated, false});
}

// Gives nothing for an unknown channel, one without a stream or entry, and one still being opened.
// A channel marked as closing keeps its Open state until the next poll, so it is still found here.
std::optional<uint16_t> ChannelHandler::open_stream_of(ChannelId id) const {
  auto it = std::ranges::find(records_, id, &ChannelRecord::id);
  if (it == records_.end() || !it->stream_id) return std::nullopt;
  const StreamEntry* entry = find_stream_entry(*it->stream_id);
  if (!entry || entry->state != StreamEntryState::Open) return std::nullopt;
  return it->stream_id;
}

// A missing association or stream counts as nothing buffered, so the sum in write can run over
// entries that have no stream yet.
uint64_t ChannelHandler::buffered_amount(const Association* association, uint16_t stream_id) {
  if (!association) return 0;
  return association->stream_buffered_amount(stream_id).value_or(0);
}

// Only notes the wish on the entry; serve_entry passes it to the association later, which lets a
// threshold be set before the stream is open. False means there is no entry for the stream.
bool ChannelHandler::set_buffered_amount_low_threshold(uint16_t stream_id, uint64_t bytes) {
  StreamEntry* entry = find_stream_entry(stream_id);
  if (!entry) return false;
  // Repeating the same threshold changes nothing, so it does not cause another step in
  // poll_entries.
  if (entry->threshold_state != StreamEntry::Threshold::None && entry->threshold == bytes) return true;
  entry->threshold_state = StreamEntry::Threshold::Pending;
  entry->threshold = bytes;
  return true;
}

std::expected<bool, ChannelWriteError> ChannelHandler::write(Association* association, bool established,
                                                             uint64_t send_capacity, uint16_t stream_id,
                                                             std::span<const uint8_t> bytes, bool binary) {
  uint64_t room = 0;
  if (association) {
    uint64_t buffered = 0;
    for (const StreamEntry& e : entries_) buffered += buffered_amount(association, e.stream_id);
    // The capacity is shared by the streams of all entries. With 1000 allowed and 300 and 500
    // buffered, 200 bytes still fit and 201 do not. The comparison keeps the unsigned subtraction
    // from wrapping when more is buffered than allowed.
    room = send_capacity > buffered ? send_capacity - buffered : 0;
  }
  // Room is tested before the state of the channel. Without an association room is 0, so a message
  // with content gets false here and only an empty one goes on to the error below.
  if (bytes.size() > room) return false;
  const StreamEntry* entry = find_stream_entry(stream_id);
  if (!established || !association || !association_writable(*association) || !entry ||
      entry->state != StreamEntryState::Open)
    return std::unexpected(ChannelWriteError{});
  // The entry can still say Open after the association has dropped the stream, until serve_entry
  // notices.
  if (!association->streams.contains(stream_id))
    return std::unexpected(ChannelWriteError{sctp::SctpError(sctp::SctpError::ErrStreamNotExisted)});
  // Emptiness travels in the protocol identifier: serve_entry turns the two empty kinds back into
  // a message without data and does not read their fragments.
  const auto ppid = binary ? (bytes.empty() ? PayloadProtocolIdentifier::BinaryEmpty : PayloadProtocolIdentifier::Binary)
                           : (bytes.empty() ? PayloadProtocolIdentifier::StringEmpty : PayloadProtocolIdentifier::String);
  auto written = association->stream_write(stream_id, bytes, ppid);
  if (!written) return std::unexpected(ChannelWriteError{written.error()});
  // A partly queued message would reach the peer cut short, so anything but a full write is fatal.
  fatal_unless(*written == bytes.size(), "Data channel write() less than entire buffer");
  return true;
}

void ChannelHandler::close(Association* association, ChannelId id) {
  auto it = std::ranges::find(records_, id, &ChannelRecord::id);
  if (it == records_.end() || !it->stream_id) return;
  StreamEntry* entry = find_stream_entry(*it->stream_id);
  if (!entry) return;
  // The stream is stopped right away if there is an association, but the record stays until
  // close_entry removes it on a later poll and returns ChannelClosed.
  entry->closing = true;
  if (association) close_stream(*association, entry->stream_id);
}

// --- The session's timeout step ---

std::set<uint16_t> ChannelHandler::used_stream_ids() const {
  // Ids whose reset is still outstanding count as used, so a new channel does not land on a stream
  // that is going away. take_reset_done frees them.
  std::set<uint16_t> used(closing_streams_.begin(), closing_streams_.end());
  for (const ChannelRecord& r : records_)
    if (r.stream_id) used.insert(*r.stream_id);
  return used;
}

bool ChannelHandler::needs_open() const {
  // Asked on every pass: with every channel holding its stream, as nearly
  // always, no set of used ids is built.
  if (std::ranges::all_of(records_, [](const ChannelRecord& r) { return r.stream_id.has_value(); })) return false;
  const std::set<uint16_t> used = used_stream_ids();
  // A pre-negotiated channel whose id is still occupied does not count, since allocate_stream_ids
  // could do nothing for it yet.
  return std::ranges::any_of(records_, [&used](const ChannelRecord& r) {
    return !r.stream_id && (!r.negotiated_id || !used.contains(*r.negotiated_id));
  });
}

namespace {

// Gives the configuration a record still has to pass to its stream, or null if it has no stream,
// has passed it on already, or has none in the table. The pointer leads into configs, so
// hand_over_configs copies what it finds.
const ChannelConfig* waiting_config(const ChannelRecord& r, const sdp::ChannelConfigs& configs) {
  if (r.config_taken || !r.stream_id) return nullptr;
  const auto* entry = configs.find(r.id);
  return entry && entry->config ? &*entry->config : nullptr;
}

}  // namespace

// Uses the same test as hand_over_configs, so this is true exactly when that call would take a
// configuration.
bool ChannelHandler::has_config_to_hand_over(const sdp::ChannelConfigs& configs) const {
  return std::ranges::any_of(records_, [&configs](const ChannelRecord& r) { return waiting_config(r, configs); });
}

// An Unopened entry has a deadline only after open_entry found its id occupied; one that has not
// been tried yet does not count.
bool ChannelHandler::has_waiting_open() const {
  return std::ranges::any_of(
      entries_, [](const StreamEntry& e) { return e.state == StreamEntryState::Unopened && e.open_deadline; });
}

void ChannelHandler::allocate_stream_ids(bool sctp_client) {
  std::set<uint16_t> used = used_stream_ids();
  // Ids asked for by pre-negotiated channels that have not got them yet
  // stay out of the parity search, so an in-band channel added first
  // cannot take them and leave the pre-negotiated one waiting for ever.
  std::set<uint16_t> reserved;
  for (const ChannelRecord& r : records_)
    if (!r.stream_id && r.negotiated_id) reserved.insert(*r.negotiated_id);
  for (ChannelRecord& r : records_) {
    if (r.stream_id) continue;
    if (r.negotiated_id) {
      // If the id is still in use the record stays without a stream, and a later call tries again.
      if (!used.contains(*r.negotiated_id)) {
        r.stream_id = r.negotiated_id;
        used.insert(*r.negotiated_id);
      }
      continue;
    }
    const uint32_t last = sctp_client ? 65534 : 65535;
    // The SCTP client takes even ids and the other side odd ones, so the two ends cannot pick the
    // same stream. A client with 0 in use and 2 reserved gets 4. The counter is 32 bits wide
    // because 65534 + 2 would wrap to 0 in 16 bits and the loop would not end. With no id free the
    // record stays without a stream.
    for (uint32_t candidate = sctp_client ? 0 : 1; candidate <= last; candidate += 2) {
      const auto id = static_cast<uint16_t>(candidate);
      if (used.contains(id) || reserved.contains(id)) continue;
      r.stream_id = id;
      used.insert(id);
      break;
    }
  }
}

bool ChannelHandler::hand_over_configs(const sdp::ChannelConfigs& configs, Association* association) {
  bool changed = false;
  for (ChannelRecord& r : records_) {
    const ChannelConfig* waiting = waiting_config(r, configs);
    if (!waiting) continue;
    ChannelConfig config = *waiting;
    // Set before the outcome is known, so a configuration is handed over once even if the stream
    // then refuses it.
    r.config_taken = true;
    changed = true;
    StreamEntry& entry = entry_or_insert(*r.stream_id, StreamEntryState::Unopened);
    // The stream already has a configuration, so this one is not stored and the entry is marked
    // for closing.
    if (entry.config) {
      entry.closing = true;
      continue;
    }
    const bool negotiated = config.negotiated.has_value();
    entry.config = std::move(config);
    // An entry just created is Unopened and is left to open_entry. Only AwaitOpen, where the
    // peer's stream came first, needs a decision here.
    if (entry.state != StreamEntryState::AwaitOpen) continue;
    // The peer's stream appeared first: only a channel both sides agreed
    // on beforehand may take it over.
    if (negotiated && association && association->streams.contains(entry.stream_id)) {
      if (apply_config(*association, entry)) {
        entry.state = StreamEntryState::Open;
        // This method cannot return an event, so the flag leaves it to serve_entry to report the
        // opening on the next poll.
        entry.announce_open = true;
      }
    } else {
      entry.closing = true;
    }
  }
  return changed;
}

// Kept apart from poll_entries because erasing there would shift the entries under its index and
// references; close_entry only sets the Closed state.
void ChannelHandler::remove_closed_entries() {
  std::erase_if(entries_, [](const StreamEntry& e) { return e.state == StreamEntryState::Closed; });
}

// --- The session's output loop ---

std::optional<ChannelEvent> ChannelHandler::handle_stream_event(const sctp::StreamEvent& event) {
  switch (event.kind) {
    // An entry that exists already keeps its state. Only a stream not seen before starts by
    // waiting for the peer's OPEN.
    case sctp::StreamEventKind::Readable: entry_or_insert(event.stream_id, StreamEntryState::AwaitOpen); break;
    case sctp::StreamEventKind::Removed: {
      resetting_streams_.insert(event.stream_id);
      StreamEntry* entry = find_stream_entry(event.stream_id);
      // An Unopened entry is left alone: it has not begun to use the stream, so the removal
      // concerns an earlier use of the id. For the others peer_reset tells close_entry that the
      // peer may already be using the id again.
      if (entry && (entry->state == StreamEntryState::AwaitOpen || entry->state == StreamEntryState::DcepAck ||
                    entry->state == StreamEntryState::Open)) {
        entry->closing = true;
        entry->peer_reset = true;
      }
      break;
    }
    case sctp::StreamEventKind::ResetDone:
      resetting_streams_.erase(event.stream_id);
      // Queued and not applied here: closing_streams_ keeps the id occupied until take_reset_done
      // works through the queue.
      reset_done_.push_back(event.stream_id);
      break;
    case sctp::StreamEventKind::BufferedAmountLow:
      if (const ChannelRecord* r = record_of_stream(event.stream_id)) return ChannelBufferedLow{r->id};
      break;
    default: break;
  }
  return std::nullopt;
}

// Resets cannot finish once the association is gone, and ids left in closing_streams_ would stay
// occupied for good. Records and entries are not touched.
void ChannelHandler::on_association_lost() {
  resetting_streams_.clear();
  reset_done_.clear();
  closing_streams_.clear();
}

// Returns after the first entry that did something, so the caller polls again until it gets
// monostate, which means no entry had work. Each call starts at the lowest stream id. The steps
// may add or remove records but never insert or erase entries, so the reference stays valid.
ChannelStep ChannelHandler::poll_entries(Association& association, Instant now, sdp::ChannelConfigs& ids) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    StreamEntry& entry = entries_[i];
    ChannelStep step;
    switch (entry.state) {
      case StreamEntryState::Closed: continue;
      case StreamEntryState::Unopened: step = open_entry(association, entry, now, ids); break;
      default: step = serve_entry(association, entry, ids); break;
    }
    if (!std::holds_alternative<std::monostate>(step)) return step;
  }
  return std::monostate{};
}

bool ChannelHandler::take_reset_done() {
  if (reset_done_.empty()) return false;
  const uint16_t id = reset_done_.front();
  reset_done_.pop_front();
  // The id may be missing from the list, for example when the stream had no channel record when it
  // was closed.
  if (auto it = std::ranges::find(closing_streams_, id); it != closing_streams_.end()) closing_streams_.erase(it);
  return true;
}

ChannelStep ChannelHandler::open_entry(Association& association, StreamEntry& entry, Instant now,
                                       sdp::ChannelConfigs& ids) {
  const uint16_t id = entry.stream_id;
  fatal_unless(entry.config.has_value(), "config to be set");
  const bool negotiated = entry.config->negotiated.has_value();
  // The id is free only if the association neither holds the stream nor has a reset of it pending;
  // opening earlier would mix the new channel with the old one.
  if (!association.streams.contains(id) && !association.is_stream_reset_pending(id)) {
    if (!association.open_local_stream(id)) return close_entry(association, entry);
    entry.open_deadline.reset();
    // Reliability and ordering are set before the first write, so they are in place when the OPEN
    // goes out.
    if (!apply_config(association, entry)) return close_entry(association, entry);
    // Both sides agreed on this channel beforehand, so it is open without any handshake. An
    // in-band channel sends its OPEN below and waits in DcepAck.
    if (negotiated) {
      entry.state = StreamEntryState::Open;
      return announce_open(entry, entry.config->label, ids);
    }
    const std::vector<uint8_t> open = DcepOpen::from_config(*entry.config).write();
    auto written = association.stream_write(id, open, PayloadProtocolIdentifier::Dcep);
    if (!written) return close_entry(association, entry);
    fatal_unless(*written == open.size(), "assertion failed: n == l");
    entry.state = StreamEntryState::DcepAck;
    return ChannelActed{};
  }
  // The association already has the stream, as when the peer's side of a pre-negotiated channel
  // came first. It is taken over instead of opened again.
  if (association.streams.contains(id) && negotiated &&
      (association.stream_is_readable(id) || association.stream_is_writable(id))) {
    if (!apply_config(association, entry)) return close_entry(association, entry);
    entry.state = StreamEntryState::Open;
    return announce_open(entry, entry.config->label, ids);
  }
  // The id is still used by an earlier stream or still being reset.
  if (!entry.open_deadline) {
    entry.open_deadline = now + kChannelOpenTimeout;
    return std::monostate{};
  }
  if (now >= *entry.open_deadline) return close_entry(association, entry);
  return std::monostate{};
}

ChannelStep ChannelHandler::serve_entry(Association& association, StreamEntry& entry, sdp::ChannelConfigs& ids) {
  const uint16_t id = entry.stream_id;
  // Comes first, so a channel marked for closing delivers no further messages.
  if (entry.closing) return close_entry(association, entry);
  // The stream vanished without the entry being marked. Reporting a step makes the caller poll
  // again, and that poll closes the entry.
  if (!association.streams.contains(id)) {
    entry.closing = true;
    return ChannelActed{};
  }
  // Handled before any reading, so the application learns that the channel is open before it gets
  // data from it.
  if (entry.announce_open) {
    entry.announce_open = false;
    return announce_open(entry, entry.config ? entry.config->label : std::string(), ids);
  }
  if (entry.threshold_state == StreamEntry::Threshold::Pending) {
    entry.threshold_state = StreamEntry::Threshold::Applied;
    (void)association.stream_set_buffered_amount_low(id, entry.threshold);
    return ChannelActed{};
  }
  if (!association.stream_is_readable(id)) return std::monostate{};
  auto message = association.read_message(id);
  if (!message) return std::monostate{};
  std::vector<uint8_t> bytes;
  switch (message->ppid) {
    case PayloadProtocolIdentifier::Dcep:
    case PayloadProtocolIdentifier::String:
    case PayloadProtocolIdentifier::Binary:
      // Appended fragment by fragment: one copy, no zero-fill first.
      bytes.reserve(message->length());
      for (const auto& fragment : message->fragments) {
        const auto piece = fragment.user_data.span();
        bytes.insert(bytes.end(), piece.begin(), piece.end());
      }
      fatal_unless(bytes.size() == message->length(), "assertion failed: l == n");
      break;
    case PayloadProtocolIdentifier::StringEmpty:
    case PayloadProtocolIdentifier::BinaryEmpty: break;
    default:
      // "Unknown PayloadProtocolIdentifier": the channel cannot be trusted.
      entry.closing = true;
      return ChannelActed{};
  }
  if (message->ppid == PayloadProtocolIdentifier::Dcep) return handle_dcep(association, entry, bytes, ids);
  const ChannelRecord* record = record_of_stream(id);
  // Without a record there is no channel to deliver to, so the message is dropped. It was still
  // taken off the stream, hence a step and not monostate.
  if (!record) return ChannelActed{};
  const bool binary =
      message->ppid == PayloadProtocolIdentifier::Binary || message->ppid == PayloadProtocolIdentifier::BinaryEmpty;
  return ChannelEvent(ChannelData{record->id, binary, std::move(bytes)});
}

// An OPEN is accepted only in AwaitOpen and an ACK only in DcepAck; any other establishment
// message marks the channel for closing.
ChannelStep ChannelHandler::handle_dcep(Association& association, StreamEntry& entry, std::span<const uint8_t> bytes,
                                        sdp::ChannelConfigs& ids) {
  switch (entry.state) {
    case StreamEntryState::AwaitOpen: {
      auto open = DcepOpen::parse(bytes);
      if (!open) {
        entry.closing = true;
        return ChannelActed{};
      }
      // A configuration already on the entry wins over the one in the OPEN, while the label
      // announced below is the one from the OPEN.
      if (!entry.config) entry.config = open->to_config();
      // On failure apply_config has marked the entry as closing, so the next poll ends it and no
      // ACK is sent.
      if (!apply_config(association, entry)) return ChannelActed{};
      static constexpr uint8_t kAck[] = {kDcepAckType};
      auto written = association.stream_write(entry.stream_id, kAck, PayloadProtocolIdentifier::Dcep);
      if (!written) return close_entry(association, entry);
      fatal_unless(*written == sizeof kAck, "assertion failed: obuf.len() == l");
      entry.state = StreamEntryState::Open;
      return announce_open(entry, open->label, ids);
    }
    case StreamEntryState::DcepAck:
      if (is_dcep_ack(bytes)) {
        fatal_unless(entry.config.has_value(), "config when DcepAck");
        entry.state = StreamEntryState::Open;
        return announce_open(entry, entry.config->label, ids);
      }
      [[fallthrough]];
    default: entry.closing = true; return ChannelActed{};
  }
}

// Clearing the flag keeps the opening from being reported twice. A channel the peer opened gets
// its id here, through ensure_channel.
ChannelStep ChannelHandler::announce_open(StreamEntry& entry, std::string label, sdp::ChannelConfigs& ids) {
  entry.announce_open = false;
  return ChannelEvent(ChannelOpened{ensure_channel(entry.stream_id, ids), std::move(label)});
}

ChannelStep ChannelHandler::close_entry(Association& association, StreamEntry& entry) {
  const uint16_t stream_id = entry.stream_id;
  bool resetting;
  if (entry.peer_reset && association.streams.contains(stream_id)) {
    // The stream the association holds is the peer's next use of the id
    // (its held data replayed after the old data was read): resetting it
    // would close the peer's new channel. Only the old channel ends; the
    // entry starts over, waiting for the new channel's OPEN.
    resetting = resetting_streams_.contains(stream_id);
    // Starting from a fresh entry also drops the old configuration, threshold, and the closing and
    // peer_reset marks, which would otherwise close the new channel at once.
    entry = StreamEntry{};
    entry.stream_id = stream_id;
    entry.state = StreamEntryState::AwaitOpen;
  } else {
    entry.closing = true;
    entry.state = StreamEntryState::Closed;
    resetting = close_stream(association, stream_id);
  }
  const ChannelRecord* record = record_of_stream(stream_id);
  // A stream that never became a channel ends without an event, since the application was never
  // told of it.
  if (!record) return ChannelActed{};
  // Copied because the erase below leaves the record pointer dangling.
  const ChannelId id = record->id;
  // The id stays occupied while its reset runs, and the search keeps it from being listed twice,
  // as take_reset_done removes only one copy.
  if (resetting && std::ranges::find(closing_streams_, stream_id) == closing_streams_.end())
    closing_streams_.push_back(stream_id);
  std::erase_if(records_, [id](const ChannelRecord& r) { return r.id == id; });
  return ChannelEvent(ChannelClosed{id});
}

// Tells whether a reset of the id is outstanding. A stream the association no longer holds may
// still be in the middle of one, so the set is asked then.
bool ChannelHandler::close_stream(Association& association, uint16_t stream_id) {
  if (!association.streams.contains(stream_id)) return resetting_streams_.contains(stream_id);
  // Refusals ("sending reset packet in non-Established state") are the
  // association's business; the stream has stopped either way.
  (void)association.close_stream(stream_id);
  resetting_streams_.insert(stream_id);
  return true;
}

bool ChannelHandler::apply_config(Association& association, StreamEntry& entry) {
  fatal_unless(entry.config.has_value(), "config to be set");
  // Used only to convert the configuration into SCTP's terms; this also serves pre-negotiated
  // channels, which never send the message.
  const DcepOpen open = DcepOpen::from_config(*entry.config);
  auto applied = association.stream_set_reliability(entry.stream_id, open.unordered, reliability_type_of(open.kind),
                                                    open.reliability_parameter);
  if (!applied) {
    entry.closing = true;
    return false;
  }
  return true;
}

// --- Tables ---

StreamEntry* ChannelHandler::find_stream_entry(uint16_t stream_id) {
  // The binary search relies on entries_ being sorted by stream id, which entry_or_insert
  // maintains.
  auto it = std::ranges::lower_bound(entries_, stream_id, {}, &StreamEntry::stream_id);
  return it != entries_.end() && it->stream_id == stream_id ? &*it : nullptr;
}

const StreamEntry* ChannelHandler::find_stream_entry(uint16_t stream_id) const {
  auto it = std::ranges::lower_bound(entries_, stream_id, {}, &StreamEntry::stream_id);
  return it != entries_.end() && it->stream_id == stream_id ? &*it : nullptr;
}

StreamEntry& ChannelHandler::entry_or_insert(uint16_t stream_id, StreamEntryState state) {
  // The position found also serves the insertion: with streams 1 and 5 present, 3 goes in before
  // 5. The state given applies only to a new entry. Inserting can move the others, so references
  // taken earlier must not be used afterwards.
  auto it = std::ranges::lower_bound(entries_, stream_id, {}, &StreamEntry::stream_id);
  if (it != entries_.end() && it->stream_id == stream_id) return *it;
  StreamEntry entry;
  entry.stream_id = stream_id;
  entry.state = state;
  return *entries_.insert(it, std::move(entry));
}

const ChannelRecord* ChannelHandler::record_of_stream(uint16_t stream_id) const {
  // Compared as an optional, so records without a stream never match.
  auto it = std::ranges::find(records_, std::optional<uint16_t>(stream_id), &ChannelRecord::stream_id);
  return it == records_.end() ? nullptr : &*it;
}

ChannelId ChannelHandler::ensure_channel(uint16_t stream_id, sdp::ChannelConfigs& ids) {
  if (const ChannelRecord* r = record_of_stream(stream_id)) return r->id;
  // Without a negotiated id the issue cannot be refused.
  const ChannelId id = *ids.issue(std::nullopt);
  // Marked as having its configuration taken, because a peer's channel gets it from the OPEN, and
  // hand_over_configs must not treat this record as waiting.
  records_.push_back(ChannelRecord{id, stream_id, std::nullopt, true});
  return id;
}

}  // namespace telvo::rtc
