/*
 * Decides which association a received datagram belongs to, creates one for a peer's INIT, and
 * opens associations on request. Routing rests on two maps that point into a slot table:
 * `association_ids_` finds an association by our own tag, `association_ids_init_` by the peer's
 * initiate tag when an INIT is repeated. The associations themselves are handed to the caller and
 * reached again through a callback, so only handles and ids stay here. Packets the endpoint
 * answers itself wait in `replies_` until `take_replies` collects them.
 */
#include "engine/sctp/endpoint.h"

#include "engine/common/byte_writer.h"
#include "engine/common/fatal.h"

namespace telvo::sctp {
namespace {

// Three quarters of the id space: beyond it, drawing a free id gets slow.
constexpr size_t kMaxIds = 3221225470;

// Replies waiting for the caller beyond this are not made: a flood of stray
// packets cannot grow the queue.
constexpr size_t kMaxReplies = 16;

SnapError snap_error(SnapError::Kind kind, SnapSide side) {
  SnapError e;
  e.kind = kind;
  e.side = side;
  return e;
}

SnapError snap_error_text(SnapError::Kind kind, SnapSide side, const SctpError& error) {
  SnapError e = snap_error(kind, side);
  e.error_text = error.to_string();
  return e;
}

SnapError collision(SnapCollision kind, uint32_t id) {
  SnapError e;
  e.kind = SnapError::Kind::Collision;
  e.collision = kind;
  e.id = id;
  return e;
}

}  // namespace

Endpoint::Endpoint(EndpointConfig config, ServerConfig server) : config_(std::move(config)), server_(std::move(server)) {
  fatal_unless(config_.random != nullptr && server_.transport != nullptr, "an endpoint needs randomness and a transport");
  aid_generator_ = config_.aid_generator_factory(config_.random);
}

uint32_t Endpoint::fresh_local_aid() {
  // Tag 0 is reserved for packets that carry an INIT (RFC 4960 section 8.5).
  uint32_t aid;
  // The callers test `kMaxIds` first, which leaves about a quarter of the 32-bit space free, so a
  // uniform generator needs few draws. A custom generator must not keep repeating 0 or taken ids,
  // or this loop does not end.
  do aid = aid_generator_->generate();
  while (aid == 0 || association_ids_.contains(aid));
  return aid;
}

// A route is looked up first; only a packet without one can lead to a reply or a new association.
// The reply case also returns nothing, so the caller has to poll `take_replies` even after an
// empty result.
std::optional<DatagramResult> Endpoint::handle_datagram(
    Instant now, const SocketAddr& remote, const SharedBytes& datagram,
    const std::function<Association*(AssociationHandle)>& associations) {
  auto preview = PacketPreview::unmarshal(datagram);
  if (!preview) return std::nullopt;
  const bool init_first = preview->first_chunk_type == ChunkType::Init;
  std::optional<AssociationHandle> routed;
  if (preview->verification_tag != 0) {
    if (auto it = association_ids_.find(preview->verification_tag); it != association_ids_.end()) {
      routed = it->second;
    } else if (preview->first_chunk_type == ChunkType::ShutdownComplete) {
      routed = reflected_to(*preview, associations);
    }
  } else if (init_first && preview->initiate_tag) {
    // A repeated INIT still has verification tag 0, so the peer's initiate tag is what leads it to
    // the association its first copy made. Without this lookup each copy would create another one.
    if (auto it = association_ids_init_.find(*preview->initiate_tag); it != association_ids_init_.end())
      routed = it->second;
  }
  if (routed) {
    if (Association* association = associations(*routed)) association->handle_packet(*preview, now);
    return DatagramResult{*routed, std::nullopt};
  }
  if (preview->first_chunk_type == ChunkType::ShutdownAck && preview->verification_tag != 0) {
    reply_shutdown_complete(*preview);
    return std::nullopt;
  }
  if (!init_first) return std::nullopt;
  // `occupied_` also counts associations opened through `connect`, so those use up the same limit.
  // With the default of 100000, an INIT that finds 100000 entries is dropped without an answer.
  if (occupied_ >= server_.max_associations || association_ids_.size() > kMaxIds) return std::nullopt;
  // The INIT packet rules are applied before anything is created, so that a
  // bundled or tagged INIT leaves no association behind.
  auto chunks = Packet::unmarshal_chunks(preview->chunk_bytes);
  if (!chunks) return std::nullopt;
  Packet packet{preview->source_port, preview->destination_port, preview->verification_tag, std::move(*chunks)};
  if (!packet.check()) return std::nullopt;
  const uint32_t remote_aid = *preview->initiate_tag;
  auto made = add_association(remote_aid, fresh_local_aid(), remote, now, &server_, server_.transport);
  // Registered here and not in `insert_entry`, because a plain client passes through there too,
  // with a random remote id that must not become a route.
  association_ids_init_[remote_aid] = made.handle;
  // The INIT is processed before the association is moved out, so the caller must not feed it this
  // packet again.
  made.association.handle_checked_packet(packet, now);
  return DatagramResult{made.handle, std::move(made.association)};
}

std::optional<AssociationHandle> Endpoint::reflected_to(
    const PacketPreview& preview, const std::function<Association*(AssociationHandle)>& associations) const {
  // RFC 4960 section 8.4 (5) and 8.5.1 (B): a peer that has already removed
  // its association answers our repeated SHUTDOWN-ACK with a SHUTDOWN-COMPLETE
  // whose T bit is set and whose tag is the peer's own. Without this route
  // our association would resend its SHUTDOWN-ACK for ever.
  auto header = ChunkHeader::unmarshal(preview.chunk_bytes);
  if (!header || (header->flags & 1) == 0) return std::nullopt;
  // The table cannot answer this by itself: a plain client's entry holds a random remote id, while
  // the tag learned from the INIT-ACK lives in the association. Hence the scan over the live
  // associations, where the lowest matching handle wins.
  for (AssociationHandle h = 0; h < table_.size(); ++h) {
    if (!table_[h]) continue;
    const Association* a = associations(h);
    if (a && a->remote_aid == preview.verification_tag) return h;
  }
  return std::nullopt;
}

void Endpoint::reply_shutdown_complete(const PacketPreview& preview) {
  // RFC 4960 section 8.4 (5): the peer repeats its SHUTDOWN-ACK because our
  // SHUTDOWN-COMPLETE was lost after we removed the association. Answer it
  // with a SHUTDOWN-COMPLETE that carries the peer's tag and the T bit, or
  // the peer would resend for ever.
  if (replies_.size() >= kMaxReplies) return;
  std::vector<uint8_t> out;
  ByteWriter w(out);
  // The ports are swapped because the reply travels back to the sender. The packet is 16 bytes: a
  // 12-byte common header (2 + 2 + 4 + 4) and a 4-byte chunk (1 + 1 + 2) whose length field counts
  // just its own header.
  w.u16(preview.destination_port);
  w.u16(preview.source_port);
  w.u32(preview.verification_tag);
  w.zeros(4);
  w.u8(static_cast<uint8_t>(ChunkType::ShutdownComplete));
  w.u8(1);  // T bit: the tag is the receiver's own
  w.u16(4);
  const uint32_t crc = packet_checksum(out);
  // The checksum is computed while its field is still zero and then stored at offsets 8 to 11,
  // least significant byte first: 0x11223344 becomes 44 33 22 11.
  for (size_t i = 0; i < 4; ++i) out[8 + i] = static_cast<uint8_t>(crc >> (8 * i));
  replies_.push_back(std::move(out));
}

std::vector<std::vector<uint8_t>> Endpoint::take_replies() {
  std::vector<std::vector<uint8_t>> out;
  // The swap also resets the count that `kMaxReplies` is compared with; a caller that never takes
  // the replies gets no more than 16 made.
  out.swap(replies_);
  return out;
}

NewAssociation Endpoint::add_association(uint32_t remote_aid, uint32_t local_aid, const SocketAddr& remote, Instant now,
                                         const ServerConfig* server, TransportConfigPtr transport) {
  uint32_t initial_tsn;
  do initial_tsn = config_.random->next_u32();
  while (initial_tsn == 0);
  Association association(std::move(transport), config_.max_payload_size, remote,
                          server ? Side::Server : Side::Client, local_aid, initial_tsn, config_.random);
  // A null `server` marks the client side, which has to speak first. A server association waits
  // for the INIT that `handle_datagram` feeds it.
  if (!server) association.start_handshake(now);
  const AssociationHandle handle = insert_entry(local_aid, remote_aid, remote);
  return {handle, std::move(association)};
}

AssociationHandle Endpoint::insert_entry(uint32_t local_aid, uint32_t remote_aid, const SocketAddr& remote) {
  Entry entry{{local_aid}, remote_aid, remote};
  AssociationHandle handle;
  if (!free_slots_.empty()) {
    // The slot freed last is reused first: after 3 and then 5 are removed, the next association
    // gets handle 5. A handle kept past `remove_association` may therefore mean a different
    // association.
    handle = free_slots_.back();
    free_slots_.pop_back();
    table_[handle] = std::move(entry);
  } else {
    handle = table_.size();
    table_.emplace_back(std::move(entry));
  }
  ++occupied_;
  // Overwrites without a test, so the id must be known to be free, as `fresh_local_aid` and the
  // collision tests in `connect_snap` ensure. A taken id would have its route redirected.
  association_ids_[local_aid] = handle;
  return handle;
}

std::expected<NewAssociation, ConnectError> Endpoint::connect(const ClientConfig& config, const SocketAddr& remote,
                                                              Instant now) {
  ConnectError error;
  if (association_ids_.size() > kMaxIds) return std::unexpected(error);
  if (remote.port() == 0) {
    error.kind = ConnectError::Kind::InvalidRemoteAddress;
    error.address = remote;
    return std::unexpected(error);
  }
  if (config.transport->local_port == 0 || config.transport->remote_port == 0) {
    error.kind = ConnectError::Kind::ZeroPort;
    return std::unexpected(error);
  }
  if (config.local_token && config.remote_token) {
    auto made = connect_snap(config, remote);
    if (!made) {
      error.kind = ConnectError::Kind::Snap;
      error.snap = std::move(made.error());
      return std::unexpected(error);
    }
    return std::move(*made);
  }
  // The plain client's remote id is never registered: the peer's real tag
  // arrives in its INIT-ACK.
  const uint32_t remote_aid = config_.random->next_u32();
  return add_association(remote_aid, fresh_local_aid(), remote, now, nullptr, config.transport);
}

std::expected<NewAssociation, SnapError> Endpoint::connect_snap(const ClientConfig& config, const SocketAddr& remote) {
  const std::vector<uint8_t>* tokens[2] = {&*config.local_token, &*config.remote_token};
  const SnapSide sides[2] = {SnapSide::Local, SnapSide::Remote};
  // Each test covers both tokens before the next test starts, so an oversized remote token is
  // reported ahead of an unparsable local one. Size comes first, before the bytes are copied and
  // parsed.
  for (int i = 0; i < 2; ++i) {
    if (tokens[i]->size() > kMaxSnapTokenSize) {
      SnapError e = snap_error(SnapError::Kind::TooLarge, sides[i]);
      e.size = tokens[i]->size();
      return std::unexpected(e);
    }
  }
  std::optional<ChunkInit> inits[2];
  for (int i = 0; i < 2; ++i) {
    auto init = ChunkInit::unmarshal(SharedBytes::copy_of(*tokens[i]));
    if (!init) return std::unexpected(snap_error_text(SnapError::Kind::ParseFailed, sides[i], init.error()));
    inits[i] = std::move(*init);
  }
  for (int i = 0; i < 2; ++i)
    if (inits[i]->is_ack) return std::unexpected(snap_error(SnapError::Kind::NotInit, sides[i]));
  for (int i = 0; i < 2; ++i)
    if (inits[i]->initiate_tag == 0) return std::unexpected(snap_error(SnapError::Kind::ZeroInitiateTag, sides[i]));
  for (int i = 0; i < 2; ++i)
    if (inits[i]->initial_tsn == 0) return std::unexpected(snap_error(SnapError::Kind::ZeroInitialTsn, sides[i]));
  for (int i = 0; i < 2; ++i)
    if (auto valid = inits[i]->check(); !valid)
      return std::unexpected(snap_error_text(SnapError::Kind::InvalidInit, sides[i], valid.error()));
  const uint32_t local_aid = inits[0]->initiate_tag;
  const uint32_t remote_aid = inits[1]->initiate_tag;
  // These tags come from the tokens and not from the generator, so uniqueness has to be tested
  // here, each tag against both maps. If local tag 7 already routes an association, the result is
  // `LocalInIds` with id 7.
  if (local_aid == remote_aid) return std::unexpected(collision(SnapCollision::LocalEqualsRemote, local_aid));
  if (association_ids_.contains(local_aid)) return std::unexpected(collision(SnapCollision::LocalInIds, local_aid));
  if (association_ids_.contains(remote_aid)) return std::unexpected(collision(SnapCollision::RemoteInIds, remote_aid));
  if (association_ids_init_.contains(remote_aid))
    return std::unexpected(collision(SnapCollision::RemoteInInitIds, remote_aid));
  if (association_ids_init_.contains(local_aid))
    return std::unexpected(collision(SnapCollision::LocalInInitIds, local_aid));
  // Creation precedes registration, so a failure returns with the table and both maps unchanged.
  auto association =
      Association::from_snap(config.transport, config_.max_payload_size, remote, *inits[0], *inits[1], config_.random);
  if (!association) {
    SnapError e;
    e.kind = SnapError::Kind::CreateFailed;
    e.error_text = association.error().to_string();
    return std::unexpected(e);
  }
  const AssociationHandle handle = insert_entry(local_aid, remote_aid, remote);
  association_ids_init_[remote_aid] = handle;
  return NewAssociation{handle, std::move(*association)};
}

void Endpoint::remove_association(AssociationHandle handle) {
  // Ignoring a slot that is already empty keeps a second removal from putting it on the free list
  // twice, which would give two later associations the same handle.
  if (handle >= table_.size() || !table_[handle]) return;
  Entry& entry = *table_[handle];
  // Only ids that still point at this association are released: a later
  // association may have taken the same peer tag.
  if (entry.init_remote_aid) {
    // For a plain client this is the random id from `connect`, which was never registered; the
    // handle comparison protects another association's route should the values coincide.
    auto it = association_ids_init_.find(*entry.init_remote_aid);
    if (it != association_ids_init_.end() && it->second == handle) association_ids_init_.erase(it);
  }
  for (uint32_t aid : entry.local_aids) {
    auto it = association_ids_.find(aid);
    if (it != association_ids_.end() && it->second == handle) association_ids_.erase(it);
  }
  table_[handle].reset();
  free_slots_.push_back(handle);
  --occupied_;
}

}  // namespace telvo::sctp
