/*
 * Runs the client side of STUN and TURN as a state machine without sockets or timers of its own.
 * Each request passes through send_chain, which queues its bytes and records a transaction. An
 * answer is matched to that transaction by id and removes it, while handle_timeout resends or
 * gives up. Bindings are only appended, so an index held by a request stays valid and also fixes
 * the channel number. The owner must drain the queue with pop_transmit and call handle_timeout
 * when the instant from poll_timeout is reached.
 */
#include "carrier/turn/turn_client.h"

#include <algorithm>
#include <ostream>
#include <utility>

#include "engine/common/byte_reader.h"
#include "engine/common/byte_writer.h"
#include "engine/common/fatal.h"
#include "engine/common/random.h"

namespace telvo::carrier {

namespace {

constexpr uint8_t kTransportUdp = 17;

// The result is a view, so the string must outlive it.
std::span<const uint8_t> text_bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

uint16_t request_method(TurnRequest::Kind kind) {
  switch (kind) {
    case TurnRequest::Kind::Binding:
      return stun_method::kBinding;
    case TurnRequest::Kind::Allocate:
      return stun_method::kAllocate;
    case TurnRequest::Kind::Refresh:
      return stun_method::kRefresh;
    case TurnRequest::Kind::ChannelBind:
      return stun_method::kChannelBind;
  }
  fatal("unknown TURN request kind");
}

// RFC 5766 §7: refresh a minute before expiry, or half-way for short lifetimes.
Duration refresh_delay(uint32_t lifetime) {
  // A lifetime of 600 gives max(540, 300) = 540 s, and 90 gives max(30, 45) = 45 s. The test
  // against 60 keeps the unsigned subtraction from wrapping.
  const uint32_t early = lifetime >= 60 ? lifetime - 60 : 0;
  return std::chrono::seconds(std::max(early, lifetime / 2));
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const TurnCredentials& credentials) {
  return out << "TurnCredentials(username: \"" << credentials.username << "\")";
}

std::optional<SocketAddr> TurnClient::LearntAddress::take_unreported() {
  // LearntAddress::set clears the flag only when the address changes, so a later answer with the
  // same address is not reported again.
  if (!address || reported) return std::nullopt;
  reported = true;
  return address;
}

void TurnClient::os_transaction_id(std::span<uint8_t> out) { os_random_bytes(out); }

TurnClient::TurnClient(SocketAddr server, std::optional<TurnCredentials> credentials, Instant now,
                       TransactionIdSource transaction_ids)
    : server_(server), credentials_(std::move(credentials)), transaction_ids_(std::move(transaction_ids)) {
  send_request(credentials_ ? TurnRequest::allocate() : TurnRequest::binding(), now);
}

void TurnClient::send_request(const TurnRequest& request, Instant now) { send_chain(request, now, 0); }

// Builds each request under a fresh transaction id. auth_repeats is 0 for a new request and one
// more than the refused request's count when handle_error repeats it.
void TurnClient::send_chain(const TurnRequest& request, Instant now, uint8_t auth_repeats) {
  TransactionId id{};
  transaction_ids_(id);
  TurnMessage message(stun_type(request_method(request.kind), StunClass::Request), id);
  switch (request.kind) {
    case TurnRequest::Kind::Binding:
      break;
    case TurnRequest::Kind::Allocate: {
      const uint8_t transport[4] = {kTransportUdp, 0, 0, 0};
      message.add_attribute(stun_attr::kRequestedTransport, transport);
      break;
    }
    case TurnRequest::Kind::Refresh: {
      std::vector<uint8_t> lifetime;
      ByteWriter(lifetime).u32(request.lifetime);
      message.add_attribute(stun_attr::kLifetime, lifetime);
      break;
    }
    case TurnRequest::Kind::ChannelBind: {
      fatal_unless(request.binding_index < bindings_.size(), "ChannelBind for a channel binding that does not exist");
      const auto& binding = bindings_[request.binding_index];
      // The channel number goes out high byte first, followed by two reserved zero bytes: 0x4001
      // becomes 40 01 00 00.
      const uint8_t number[4] = {static_cast<uint8_t>(binding.channel >> 8), static_cast<uint8_t>(binding.channel), 0,
                                 0};
      message.add_attribute(stun_attr::kChannelNumber, number);
      message.add_xor_address(stun_attr::kXorPeerAddress, binding.peer);
      break;
    }
  }
  // The first Allocate goes out unsigned, since the realm is learnt from the server's 401.
  // handle_error sets realm, nonce and key together, so nonce_ holds a value whenever realm_ does.
  // The integrity value covers what precedes it and must therefore be added after the other
  // attributes.
  if (credentials_ && realm_) {
    message.add_attribute(stun_attr::kUsername, text_bytes(credentials_->username));
    message.add_attribute(stun_attr::kRealm, *realm_);
    message.add_attribute(stun_attr::kNonce, *nonce_);
    message.add_integrity(key_);
  }
  auto bytes = std::move(message).finish();
  // The queue gets a copy before the original moves into the transaction, so a retransmission
  // repeats the same bytes and id.
  send_queue_.push_back(bytes);
  transactions_.push_back(Transaction{std::move(bytes), request, id, now + kFirstRetransmit, 1, auth_repeats});
}

TurnReceived TurnClient::handle_message(std::span<const uint8_t> datagram, Instant received) {
  if (is_channel_data(datagram) && credentials_) {
    // A binding's channel number is 0x4000 plus its index.
    const auto data = read_channel_data(datagram);
    // Channel 0x4002 gives index 2. Unreadable data takes bindings_.size() as its index, and a
    // number below the first channel would wrap to a huge one; both fail the range check.
    const size_t index = data ? size_t{data->channel} - kFirstChannel : bindings_.size();
    if (index < bindings_.size() && bindings_[index].bound) {
      return TurnReceived::relayed(bindings_[index].peer, data->data);
    }
    return TurnReceived::consumed();
  }
  const auto message = StunView::parse(datagram);
  if (!message) return TurnReceived::not_mine();
  return handle_stun(*message, received);
}

TurnReceived TurnClient::handle_stun(const StunView& message, Instant received) {
  const auto cls = message.message_class();
  // A Data indication names its peer itself, so it needs no channel binding.
  if (cls == StunClass::Indication && message.method() == stun_method::kData && credentials_) {
    const auto peer = message.xor_address(stun_attr::kXorPeerAddress);
    const auto data = message.attribute(stun_attr::kData);
    if (peer && data) return TurnReceived::relayed(*peer, data->value);
    return TurnReceived::consumed();
  }
  if (cls != StunClass::Success && cls != StunClass::Error) return TurnReceived::not_mine();

  const auto id = message.transaction_id();
  const auto it = std::find_if(transactions_.begin(), transactions_.end(),
                               [&](const Transaction& t) { return std::equal(id.begin(), id.end(), t.id.begin()); });
  // A second answer to the same request also ends here, because the first one erased the
  // transaction.
  if (it == transactions_.end()) return TurnReceived::not_mine();

  if (realm_) {
    // Once the realm is known every answer must prove it knows the key; only
    // the challenges that hand out a realm or nonce may come without proof.
    const uint16_t code = cls == StunClass::Error ? message.error_code() : 0;
    const bool challenge = (code == 401 || code == 438) && !message.attribute(stun_attr::kMessageIntegrity).has_value();
    // The transaction stays in place when the proof fails, so retransmission goes on and a valid
    // answer can still match.
    if (!challenge && !message.integrity_matches(key_)) return TurnReceived::consumed();
  }

  // The transaction is taken out before it is handled, because handle_error may append a repeat to
  // transactions_, which would invalidate the iterator.
  const Transaction transaction = std::move(*it);
  transactions_.erase(it);
  if (cls == StunClass::Success) {
    handle_success(transaction, message, received);
  } else {
    handle_error(transaction, message, received);
  }
  return TurnReceived::consumed();
}

void TurnClient::handle_success(const Transaction& transaction, const StunView& message, Instant received) {
  switch (transaction.request.kind) {
    case TurnRequest::Kind::Allocate:
      server_reflexive_.set(message.xor_address(stun_attr::kXorMappedAddress));
      relayed_.set(message.xor_address(stun_attr::kXorRelayedAddress));
      // Without a relayed address there is nothing to send through, so the allocation counts as
      // failed even though the server reported success.
      state_ = relayed_.address ? TurnState::Done : TurnState::Failed;
      set_refresh(message, received);
      break;
    case TurnRequest::Kind::Refresh:
      // The lifetime tested is the requested one: a release must not schedule another refresh.
      if (transaction.request.lifetime != 0) set_refresh(message, received);
      break;
    case TurnRequest::Kind::ChannelBind: {
      auto& binding = bindings_[transaction.request.binding_index];
      binding.bound = true;
      binding.failures = 0;
      // The 240 s lie within the 300 s life of the peer's permission, which a ChannelBind renews
      // as well.
      binding.refresh = received + kChannelRefresh;
      break;
    }
    case TurnRequest::Kind::Binding: {
      auto mapped = message.xor_address(stun_attr::kXorMappedAddress);
      // Some servers answer with the plain address only.
      if (!mapped) mapped = message.plain_address(stun_attr::kMappedAddress);
      server_reflexive_.set(mapped);
      state_ = mapped ? TurnState::Done : TurnState::Failed;
      break;
    }
  }
}

void TurnClient::set_refresh(const StunView& message, Instant received) {
  uint32_t lifetime = kDefaultLifetime;
  // An attribute of any other size is treated as absent, since first<4>() needs four bytes. The
  // default of 600 then applies.
  if (const auto attr = message.attribute(stun_attr::kLifetime); attr && attr->value.size() == 4) {
    lifetime = load_be32(attr->value.first<4>());
  }
  refresh_ = received + refresh_delay(lifetime);
}

void TurnClient::handle_error(const Transaction& transaction, const StunView& message, Instant now) {
  const uint16_t code = message.error_code();
  const auto nonce = message.attribute(stun_attr::kNonce);
  const auto realm = message.attribute(stun_attr::kRealm);
  bool repeat = false;
  // A 438 replaces just the nonce, because the key does not depend on it. A 401 is answered only
  // while no realm is known; a later one means the signed request was refused, and it goes to
  // fail_request.
  if (code == 438 && nonce && credentials_ && realm_) {
    nonce_.emplace(nonce->value.begin(), nonce->value.end());
    repeat = true;
  } else if (code == 401 && nonce && realm && credentials_ && !realm_) {
    realm_.emplace(realm->value.begin(), realm->value.end());
    nonce_.emplace(nonce->value.begin(), nonce->value.end());
    key_ = long_term_key(credentials_->username, *realm_, credentials_->credential);
    repeat = true;
  }
  // The repeat limit counts within one request chain, so a server that
  // rotates its nonce now and then never wears the client out.
  if (repeat && transaction.auth_repeats < kMaxAuthRepeats) {
    // With a limit of 4, a request goes out once and is repeated up to four times; a fifth
    // challenge in the same chain fails it.
    send_chain(transaction.request, now, static_cast<uint8_t>(transaction.auth_repeats + 1));
  } else {
    fail_request(transaction.request, now);
  }
}

void TurnClient::fail_request(const TurnRequest& request, Instant now) {
  if (request.kind == TurnRequest::Kind::ChannelBind) {
    // The peer is not cut off for good: new data for it tries again after a
    // back-off that doubles with every consecutive failure.
    auto& binding = bindings_[request.binding_index];
    binding.bound = false;
    binding.refresh.reset();
    // The clamp keeps the uint8_t from wrapping to 0 and bounds the shift below.
    binding.failures = static_cast<uint8_t>(std::min<int>(binding.failures + 1, 16));
    // The first failure waits 1 s, the second 2 s, the third 4 s, and from the seventh on the wait
    // stays at 64 s.
    const Duration delay =
        std::min<Duration>(kFirstRebindDelay * (int64_t{1} << (binding.failures - 1)), kMaxRebindDelay);
    binding.retry_not_before = now + delay;
    return;
  }
  // Failure of any other kind ends relaying, as relay_send demands TurnState::Done. A
  // server-reflexive address already learnt is kept.
  state_ = TurnState::Failed;
  relayed_.address.reset();
}

bool TurnClient::channel_bind_pending(size_t binding) const {
  return std::any_of(transactions_.begin(), transactions_.end(), [&](const Transaction& t) {
    // The kind must be tested too, because the other requests carry a binding_index of 0.
    return t.request.kind == TurnRequest::Kind::ChannelBind && t.request.binding_index == binding;
  });
}

void TurnClient::handle_timeout(Instant now) {
  std::vector<TurnRequest> gave_up;
  for (auto it = transactions_.begin(); it != transactions_.end();) {
    if (it->deadline > now) {
      ++it;
    } else if (it->sends < kMaxSends) {
      send_queue_.push_back(it->bytes);
      // With timely calls the six sends fall at 0, 0.5, 1.5, 3.5, 7.5 and 15.5 s, and the request
      // is given up at 31.5 s.
      it->deadline = now + kFirstRetransmit * (int64_t{1} << it->sends);
      ++it->sends;
      ++it;
    } else {
      gave_up.push_back(it->request);
      it = transactions_.erase(it);
    }
  }
  for (const auto& request : gave_up) fail_request(request, now);

  if (refresh_ && *refresh_ <= now) {
    // Clearing the deadline first keeps later calls from sending a second Refresh; a successful
    // answer sets the next one.
    refresh_.reset();
    send_request(TurnRequest::refresh(kDefaultLifetime), now);
  }
  for (size_t i = 0; i < bindings_.size(); ++i) {
    if (bindings_[i].refresh && *bindings_[i].refresh <= now) {
      // bound stays true while the renewal is under way, so data keeps flowing on the channel.
      bindings_[i].refresh.reset();
      send_request(TurnRequest::channel_bind(i), now);
    }
  }
}

bool TurnClient::relay_send(const SocketAddr& peer, std::span<const uint8_t> datagram, Instant now,
                            std::vector<uint8_t>& wire) {
  // The ChannelData length field has 16 bits, hence the limit of 65535 bytes.
  if (state_ != TurnState::Done || datagram.size() > 0xFFFF) return false;
  const auto it =
      std::find_if(bindings_.begin(), bindings_.end(), [&](const ChannelBinding& b) { return b.peer == peer; });
  if (it != bindings_.end()) {
    if (it->bound) {
      write_channel_data(it->channel, datagram, wire);
      return true;
    }
    const auto index = static_cast<size_t>(it - bindings_.begin());
    // A ChannelBind still in flight is left to its own retransmissions, and a failed one waits out
    // its back-off. The datagram is dropped in either case.
    if (!channel_bind_pending(index) && now >= it->retry_not_before)
      send_request(TurnRequest::channel_bind(index), now);
    return false;
  }
  // The next channel is kFirstChannel plus the current size, so a size equal to the difference
  // still yields kLastChannel and a larger one is refused.
  if (bindings_.size() > size_t{kLastChannel - kFirstChannel}) return false;
  ChannelBinding binding;
  binding.peer = peer;
  binding.channel = static_cast<uint16_t>(kFirstChannel + bindings_.size());
  bindings_.push_back(binding);
  // The binding must already be in the vector, since send_chain reads its channel and peer by
  // index.
  send_request(TurnRequest::channel_bind(bindings_.size() - 1), now);
  return false;
}

void TurnClient::deallocate(Instant now) {
  // Makes a second call do nothing, and likewise a call on a STUN client, which never has a
  // relayed address.
  if (!relayed_.address) return;
  relayed_.address.reset();
  // Must come before the clearing below, as send_request also records a transaction. The send
  // queue is kept, so the owner still has to drain it for the release to go out.
  send_request(TurnRequest::refresh(0), now);
  // The release is sent once: its answer no longer matters to anyone.
  transactions_.clear();
  refresh_.reset();
  for (auto& binding : bindings_) binding.refresh.reset();
  // Keeps relay_send from queueing new channel bindings after the release.
  state_ = TurnState::Failed;
}

std::optional<std::vector<uint8_t>> TurnClient::pop_transmit() {
  if (send_queue_.empty()) return std::nullopt;
  auto out = std::move(send_queue_.front());
  send_queue_.pop_front();
  return out;
}

// The back-off instant retry_not_before is left out, because a failed binding is retried by new
// data in relay_send and not by a timer.
OptInstant TurnClient::poll_timeout() const {
  OptInstant earliest;
  const auto consider = [&](OptInstant t) {
    if (t && (!earliest || *t < *earliest)) earliest = t;
  };
  for (const auto& t : transactions_) consider(t.deadline);
  consider(refresh_);
  for (const auto& b : bindings_) consider(b.refresh);
  return earliest;
}

std::optional<uint16_t> TurnClient::bound_channel(const SocketAddr& peer) const {
  for (const auto& b : bindings_) {
    if (b.peer == peer && b.bound) return b.channel;
  }
  return std::nullopt;
}

}  // namespace telvo::carrier
