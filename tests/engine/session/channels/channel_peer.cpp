/*
 * Drives one end of an SCTP data-channel connection for tests, with the channel work run by hand.
 * Incoming datagrams are only stored by receive; finish_input then fires the timers, runs the
 * channel work unless paused, and collects what is to be sent. Everything the channels yield goes
 * into one ordered event list, which the query functions filter. No channel entry is polled until
 * the association has reported itself connected.
 */
#include "tests/engine/session/channels/channel_peer.h"

#include <gtest/gtest.h>

#include "engine/common/byte_reader.h"
#include "engine/sctp/association/transport_config.h"

namespace telvo::rtc::testing {

ChannelPeer::ChannelPeer(uint64_t seed, bool client_side)
    : side(seed, sctp::TransportConfig::make(262144)), client(client_side) {}

// The check comes before an id is issued, so a refused configuration uses none up. The id is
// issued for the negotiated stream, and a stream already held comes back as StreamIdExists.
std::expected<ChannelId, ChannelAddError> ChannelPeer::add_unanswered(const ChannelConfig& config) {
  if (auto checked = handler.check_add(config); !checked) return std::unexpected(checked.error());
  auto id = ids.issue(config.negotiated);
  if (!id) return std::unexpected(ChannelAddError{ChannelAddError::Kind::StreamIdExists, *config.negotiated});
  handler.add(*id, config.negotiated);
  return *id;
}

std::expected<ChannelId, ChannelAddError> ChannelPeer::add(const ChannelConfig& config) {
  auto id = add_unanswered(config);
  if (id) install(*id, config);
  return id;
}

std::optional<std::expected<bool, ChannelWriteError>> ChannelPeer::write(ChannelId id, std::span<const uint8_t> bytes,
                                                                         bool binary) {
  auto stream = handler.open_stream_of(id);
  if (!stream) return std::nullopt;
  return handler.write(association(), established, send_capacity, *stream, bytes, binary);
}

void ChannelPeer::receive(std::vector<uint8_t> bytes, Instant now) {
  // poll_timeout has no clock argument and measures its delay from this stored time.
  now_ = now;
  side.receive(std::move(bytes), now);
}

std::vector<std::vector<uint8_t>> ChannelPeer::finish_input(Instant now) {
  now_ = now;
  auto out = side.endpoint.take_replies();
  if (auto* a = association()) {
    a->handle_timeout(now);
    // A notification from the association to its endpoint is answered by dropping the association
    // from the endpoint's table.
    while (!a->endpoint_notifications.empty()) {
      a->endpoint_notifications.pop_front();
      side.endpoint.remove_association(*side.handle);
    }
  }
  if (!paused) run_channels(now);
  // Gathering comes after the channel work, so what the channels have just queued can leave in
  // this same call.
  if (auto* a = association())
    for (auto& bytes : a->gather_outbound(now)) out.push_back(std::move(bytes));
  return out;
}

void ChannelPeer::run_channels(Instant now) {
  // The session's timeout step for the channels.
  handler.remove_closed_entries();
  if (handler.needs_open()) handler.allocate_stream_ids(client);
  handler.hand_over_configs(ids, association());
  // The session's output loop, without the transmits.
  auto* a = association();
  if (!a) return;
  // The bound turns channel work that keeps reporting progress into a test failure instead of a
  // hang.
  for (int guard = 0; guard < 100000; ++guard) {
    handler.remove_closed_entries();
    while (auto event = a->poll_event()) {
      if (event->kind == sctp::AssociationEventKind::Connected) established = true;
      if (event->kind == sctp::AssociationEventKind::Terminated) handler.on_association_lost();
      if (event->kind == sctp::AssociationEventKind::Stream)
        if (auto yielded = handler.handle_stream_event(event->stream)) events.push_back(std::move(*yielded));
    }
    // The association's events are drained even before this point, since Connected is one of them
    // and sets the flag.
    if (!established) return;
    ChannelStep step = handler.poll_entries(*a, now, ids);
    if (auto* e = std::get_if<ChannelEvent>(&step)) {
      events.push_back(std::move(*e));
      continue;
    }
    // An event, an action or a finished reset each earns another pass; the work has settled when a
    // pass brings none of them.
    if (std::holds_alternative<ChannelActed>(step)) continue;
    if (handler.take_reset_done()) continue;
    return;
  }
  ADD_FAILURE() << "the channel work did not settle";
}

OptInstant ChannelPeer::poll_timeout() const {
  OptInstant t = side.poll_timeout();
  // A waiting open caps the timeout at 500 ms after the last input. A side timer due in 3 s gives
  // way to it, one due in 200 ms stands.
  if (handler.has_waiting_open()) {
    const Instant soon = now_ + std::chrono::milliseconds(500);
    if (!t || soon < *t) t = soon;
  }
  return t;
}

std::vector<ChannelOpened> ChannelPeer::opened() const {
  std::vector<ChannelOpened> out;
  for (const auto& e : events)
    if (auto* o = std::get_if<ChannelOpened>(&e)) out.push_back(*o);
  return out;
}

std::vector<ChannelData> ChannelPeer::data_of(ChannelId id) const {
  std::vector<ChannelData> out;
  for (const auto& e : events)
    if (auto* d = std::get_if<ChannelData>(&e); d && d->id == id) out.push_back(*d);
  return out;
}

std::string describe(const ChannelEvent& event) {
  // std::visit needs an overload for each alternative, so a new event type stops this compiling
  // until it is described.
  struct {
    std::string operator()(const ChannelOpened& e) { return "opened " + std::to_string(e.id.value) + " " + e.label; }
    std::string operator()(const ChannelData& e) {
      return "data " + std::to_string(e.id.value) + " " + std::to_string(e.data.size()) + (e.binary ? " binary" : " text");
    }
    std::string operator()(const ChannelClosed& e) { return "closed " + std::to_string(e.id.value); }
    std::string operator()(const ChannelBufferedLow& e) { return "low " + std::to_string(e.id.value); }
  } visit;
  return std::visit(visit, event);
}

void connect(sctp::testing::Simulation& sim, ChannelPeer& client, ChannelPeer& server) {
  client.side.connect(sim.now);
  // A failed ASSERT returns only from this function; the calling test goes on.
  ASSERT_TRUE(sim.run_for(std::chrono::seconds(5), [&] { return client.established && server.established; }));
}

std::vector<uint32_t> data_ppids(const std::vector<uint8_t>& datagram) {
  std::vector<uint32_t> out;
  ByteReader r(datagram);
  // Skips the SCTP common header; the chunks follow it.
  if (!r.skip(12)) return out;
  while (r.remaining() >= 4) {
    const size_t start = r.offset();
    const uint8_t type = *r.u8();
    r.skip(1);
    const uint16_t length = *r.u16();
    // The length counts the 4-byte chunk header. A length of 0 would leave the reader in place and
    // loop forever.
    if (length < 4) break;
    if (type == 0 && length >= 16) {
      // Passes the TSN, stream id and stream sequence number, 8 bytes in all, to reach the payload
      // protocol identifier.
      r.skip(8);
      out.push_back(*r.u32());
    }
    // Chunks are padded to 4 bytes, which the length leaves out: a length of 17 moves on by 20.
    const size_t next = start + ((length + 3u) & ~3u);
    if (next > datagram.size()) break;
    r = ByteReader(datagram);
    r.skip(next);
  }
  return out;
}

}  // namespace telvo::rtc::testing
