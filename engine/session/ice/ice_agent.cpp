/*
 * Runs ICE connectivity checks as a state machine that does no I/O: callers feed in candidates,
 * credentials, received STUN and the current time, then drain datagrams and events through the
 * poll functions. Pairs refer to candidates by index, so a replaced local candidate is marked
 * discarded instead of erased. Pairs stay sorted by falling priority, which nomination and pruning
 * to the maximum count rely on. A handle_timeout step sends at most one check; its answer returns
 * through handle_stun, is matched by transaction id and may trigger nomination and a state change.
 * Requests arriving before the remote credentials wait in a queue for a later step.
 */
#include "engine/session/ice/ice_agent.h"

#include <algorithm>

#include "engine/common/fatal.h"
#include "engine/session/ice/ice_credentials.h"

namespace telvo::rtc {

namespace {

constexpr Duration kPollSoon = std::chrono::milliseconds(50);
constexpr Duration kIdleWake = std::chrono::seconds(3);
constexpr Duration kLiteRequestTimeout = std::chrono::seconds(15);
constexpr Duration kLiteNominationFresh = std::chrono::seconds(6);
// Distinct peer addresses reported as discovered; beyond it nothing new is
// learnt anyway (the peer-reflexive tables are capped as well).
constexpr size_t kMaxDiscoveredSources = 256;
// Marks a remote candidate learnt from an incoming request, so that add_remote_candidate can
// recognise it and put the signalled one in its place.
constexpr std::string_view kTmpPrflx = "tmp_prflx";

// The address a candidate's datagrams leave from. It also identifies the local end of a path when
// duplicates are looked for.
SocketAddr base_or_address(const Candidate& c) { return c.base ? *c.base : c.address; }

// The span borrows the string's bytes, so the password has to outlive its use.
std::span<const uint8_t> key_of(const std::string& pass) {
  return {reinterpret_cast<const uint8_t*>(pass.data()), pass.size()};
}

}  // namespace

std::string_view to_string(IceConnectionState state) {
  switch (state) {
    case IceConnectionState::New:
      return "new";
    case IceConnectionState::Checking:
      return "checking";
    case IceConnectionState::Connected:
      return "connected";
    case IceConnectionState::Completed:
      return "completed";
    case IceConnectionState::Disconnected:
      return "disconnected";
  }
  return "new";
}

IceAgent::IceAgent(IceAgentConfig config, std::unique_ptr<RandomSource> random,
                   std::shared_ptr<const Sha1HmacProvider> hmac)
    : config_(std::move(config)), random_(std::move(random)), hmac_(std::move(hmac)) {
  fatal_unless(random_ != nullptr && hmac_ != nullptr, "ICE agent needs a random source and an HMAC provider");
  // Drawn once, so repeated role conflicts with the same peer are decided the same way each time.
  tie_breaker_ = random_->next_u64();
}

// ---- candidates and pairs ------------------------------------------------

uint64_t IceAgent::priority_for(size_t local, size_t remote) const {
  uint32_t l = local_candidates_[local].prio();
  uint32_t r = remote_candidates_[remote].prio();
  // pair_priority expects the controlling side's candidate first. Ordering the arguments by role
  // lets both agents reach the same number for the same pair.
  return controlling_ ? pair_priority(l, r) : pair_priority(r, l);
}

// The pointer goes into pairs_ and is only good until pairs are added, sorted or removed.
CandidatePair* IceAgent::find_pair(size_t local, size_t remote) {
  for (auto& p : pairs_) {
    if (p.local == local && p.remote == remote) return &p;
  }
  return nullptr;
}

void IceAgent::sort_pairs() {
  std::stable_sort(pairs_.begin(), pairs_.end(),
                   [](const CandidatePair& a, const CandidatePair& b) { return a.priority > b.priority; });
}

void IceAgent::remove_pairs_if(auto&& predicate) { std::erase_if(pairs_, predicate); }

// Pairs each local with each remote of the same protocol, then restores the order and the size
// limit of pairs_. Calling it again for candidates already paired is harmless, because a path that
// is held already is either kept or replaced, not doubled.
void IceAgent::form_pairs(const std::vector<size_t>& locals, const std::vector<size_t>& remotes) {
  for (size_t l : locals) {
    for (size_t r : remotes) {
      const Candidate& lc = local_candidates_[l];
      const Candidate& rc = remote_candidates_[r];
      if (lc.protocol != rc.protocol) continue;
      CandidatePair fresh(l, r, lc.kind, rc.kind, priority_for(l, r), random_id20(*random_));
      // Pairs that send from the same base to the same address are one path
      // (RFC 8445 section 6.1.2.4): keep the better one.
      auto same_path = std::find_if(pairs_.begin(), pairs_.end(), [&](const CandidatePair& p) {
        const Candidate& pl = local_candidates_[p.local];
        const Candidate& pr = remote_candidates_[p.remote];
        return base_or_address(pl) == base_or_address(lc) && pr.address == rc.address && pl.protocol == lc.protocol &&
               pr.protocol == rc.protocol;
      });
      if (same_path == pairs_.end()) {
        pairs_.push_back(std::move(fresh));
        continue;
      }
      // On equal priority the held pair stays, and with it its check history.
      if (same_path->priority >= fresh.priority) continue;
      // The replacement starts without attempts, so a nominating check in flight can no longer be
      // matched to it. Attempt therefore falls back to Nominated, which makes the check go out
      // again, while a finished nomination carries over. The replacement also has a new id, so if
      // it displaces the selected pair, nominated_pair() finds nothing until attempt_nomination
      // chooses again.
      switch (same_path->nomination) {
        case NominationState::None:
          break;
        case NominationState::Nominated:
        case NominationState::Attempt:
          fresh.nomination = NominationState::Nominated;
          break;
        case NominationState::Success:
          fresh.nomination = NominationState::Success;
          break;
      }
      if (same_path->state == PairState::Succeeded) fresh.state = PairState::Succeeded;
      // A lite agent judges pairs by the peer's requests alone. Without these times the
      // replacement would look as if the peer had never asked or nominated on this path.
      if (config_.ice_lite) {
        fresh.last_remote_request = same_path->last_remote_request;
        fresh.last_nominating_request = same_path->last_nominating_request;
        fresh.requests = same_path->requests;
      }
      *same_path = std::move(fresh);
    }
  }
  // A signalled candidate can take over the slot of a learnt one while pairs point at it, so the
  // copied kinds are refreshed here.
  for (auto& p : pairs_) {
    p.local_kind = local_candidates_[p.local].kind;
    p.remote_kind = remote_candidates_[p.remote].kind;
  }
  // Sorting comes first so that the cut below drops the lowest priorities. A pair just formed can
  // be among them, which is why callers look it up again afterwards.
  sort_pairs();
  if (pairs_.size() > config_.max_pairs)
    pairs_.erase(pairs_.begin() + static_cast<ptrdiff_t>(config_.max_pairs), pairs_.end());
}

// Only addresses of the same family are paired, as an IPv4 socket cannot reach an IPv6 peer.
// Discarded remotes are left out.
void IceAgent::pair_local(size_t local) {
  std::vector<size_t> remotes;
  auto family = local_candidates_[local].address.ip().family();
  for (size_t i = 0; i < remote_candidates_.size(); ++i) {
    const auto& rc = remote_candidates_[i];
    if (!rc.discarded && rc.address.ip().family() == family) remotes.push_back(i);
  }
  form_pairs({local}, remotes);
}

void IceAgent::pair_remote(size_t remote) {
  std::vector<size_t> locals;
  auto family = remote_candidates_[remote].address.ip().family();
  for (size_t i = 0; i < local_candidates_.size(); ++i) {
    const auto& lc = local_candidates_[i];
    if (!lc.discarded && lc.address.ip().family() == family) locals.push_back(i);
  }
  form_pairs(locals, {remote});
}

// Returns the stored candidate, with its preference and ufrag filled in, or none when it is not
// taken: a lite agent accepts host candidates only, and a redundant candidate has to have at least
// the priority of the held one.
std::optional<Candidate> IceAgent::add_local_candidate(Candidate candidate) {
  if (config_.ice_lite && candidate.kind != CandidateKind::Host) return std::nullopt;
  // Counts held candidates of the same kind and family, discarded ones included: the third IPv4
  // host candidate gets index 2.
  uint32_t index = 0;
  for (const auto& c : local_candidates_) {
    if (c.kind == candidate.kind && c.address.ip().family() == candidate.address.ip().family()) ++index;
  }
  candidate.local_preference = CandidatePolicy::local_preference(candidate, index);
  candidate.ufrag = config_.local_credentials.ufrag;

  auto same = [&](const Candidate& c) {
    return c.address == candidate.address && base_or_address(c) == base_or_address(candidate) &&
           c.protocol == candidate.protocol;
  };
  auto held = std::find_if(local_candidates_.begin(), local_candidates_.end(), same);
  if (held != local_candidates_.end()) {
    size_t at = static_cast<size_t>(held - local_candidates_.begin());
    // The same candidate coming back after being discarded reuses its slot, so its index stays the
    // same.
    if (held->discarded && held->kind == candidate.kind && held->related_address == candidate.related_address) {
      held->discarded = false;
      held->ufrag = candidate.ufrag;
      pair_local(at);
      return local_candidates_[at];
    }
    if (candidate.prio() < held->prio()) return std::nullopt;
    // The entry stays in the vector because erasing it would shift the indices held by other
    // pairs. Only the pairs that used it go.
    held->discarded = true;
    remove_pairs_if([at](const CandidatePair& p) { return p.local == at; });
  }
  local_candidates_.push_back(std::move(candidate));
  pair_local(local_candidates_.size() - 1);
  return local_candidates_.back();
}

void IceAgent::add_remote_candidate(Candidate candidate) {
  if (candidate.component != 1 || !Candidate::valid_remote_address(candidate.address)) return;
  // A ufrag that differs from the current one belongs to another set of credentials. It can only
  // be compared once the credentials are known; until then the candidate is accepted as it is.
  if (remote_credentials_ && candidate.ufrag && *candidate.ufrag != remote_credentials_->ufrag) return;
  candidate.ufrag.reset();

  for (size_t i = 0; i < remote_candidates_.size(); ++i) {
    Candidate& held = remote_candidates_[i];
    if (held.address == candidate.address && base_or_address(held) == base_or_address(candidate) &&
        held.protocol == candidate.protocol && held.kind == candidate.kind &&
        held.related_address == candidate.related_address) {
      // Known already: a discarded or unpaired one is paired again rather
      // than stored twice.
      bool paired = std::any_of(pairs_.begin(), pairs_.end(), [i](const CandidatePair& p) { return p.remote == i; });
      if (paired && !held.discarded) return;
      held.discarded = false;
      pair_remote(i);
      return;
    }
  }
  for (size_t i = 0; i < remote_candidates_.size(); ++i) {
    Candidate& held = remote_candidates_[i];
    if (held.explicit_foundation == kTmpPrflx && held.address == candidate.address) {
      // The signalled candidate takes the learnt one's place, so the pairs
      // and their check history carry over.
      held = std::move(candidate);
      // Adds pairs with locals the learnt candidate was not yet paired with and refreshes the
      // remote kind in the existing ones.
      pair_remote(i);
      return;
    }
  }
  remote_candidates_.push_back(std::move(candidate));
  pair_remote(remote_candidates_.size() - 1);
}

void IceAgent::set_remote_credentials(IceCreds credentials) { remote_credentials_ = std::move(credentials); }

void IceAgent::set_controlling(bool controlling) {
  if (controlling == controlling_) return;
  controlling_ = controlling;
  // Priorities depend on the role, so they are recomputed and the pairs sorted again. This moves
  // pairs within the vector: a CandidatePair pointer or reference held across this call may then
  // denote another pair.
  for (auto& p : pairs_) p.priority = priority_for(p.local, p.remote);
  sort_pairs();
}

const CandidatePair* IceAgent::nominated_pair() const {
  // The selected pair is remembered by id because sorting and pruning move the elements. None is
  // returned once the pair has been removed.
  if (!nominated_id_) return nullptr;
  for (const auto& p : pairs_) {
    if (p.id == *nominated_id_) return &p;
  }
  return nullptr;
}

// ---- received STUN -------------------------------------------------------

void IceAgent::handle_stun(Instant now, TransportProtocol proto, SocketAddr source, SocketAddr destination,
                           const StunMessage& message) {
  // No reply could be sent to such a source.
  if (source.port() == 0 || source.ip().is_unspecified()) return;
  if (message.method != StunMethod::Binding || message.cls == StunClass::Indication) return;

  if (message.cls == StunClass::Request) {
    if (!message.username) return;
    auto parts = StunMessage::split_username(*message.username);
    // A request's username reads "receiver:sender", so our own ufrag comes first. The second half
    // can only be checked once the remote credentials are known; for queued requests
    // handle_binding_request does so later.
    if (!parts || parts->first != config_.local_credentials.ufrag) return;
    if (remote_credentials_ && parts->second != remote_credentials_->ufrag) return;
    // A request is keyed with the receiver's password, which is ours, so it can be verified before
    // the peer's credentials arrive.
    if (!message.check_integrity(key_of(config_.local_credentials.pass), *hmac_)) return;
    if (remote_credentials_) {
      handle_binding_request(now, proto, source, destination, message);
    } else {
      // When the queue is full the oldest request gives way, as it is the first to become too old
      // to answer.
      if (queued_requests_.size() >= kMaxQueuedRequests) queued_requests_.pop_front();
      queued_requests_.push_back(QueuedRequest{now, proto, source, destination, message.to_owned()});
    }
    report_discovered(proto, source);
    return;
  }

  CandidatePair* pair = nullptr;
  BindingAttempt* attempt = nullptr;
  for (auto& p : pairs_) {
    // Answers carry no username; the transaction id leads to both the pair and the attempt.
    if ((attempt = p.attempt_with(message.transaction_id)) != nullptr) {
      pair = &p;
      break;
    }
  }
  if (pair == nullptr || !remote_credentials_) return;
  // send_check keys its requests with the peer's password, and the answers use the same key.
  if (!message.check_integrity(key_of(remote_credentials_->pass), *hmac_)) return;

  if (message.cls == StunClass::Success) {
    // A repeated answer to a check already answered adds nothing.
    if (!attempt->response) handle_binding_success(now, *pair, *attempt, message);
  } else if (message.error && message.error->code == 487 && attempt->controlling == controlling_) {
    // The role is switched only if the check left in the role still held. When two checks sent as
    // controlling both come back with 487, the first switches to controlled and the second no
    // longer matches, so it does not switch back. The attempt stays unanswered, and later checks
    // go out in the new role.
    set_controlling(!controlling_);
  }
  report_discovered(proto, source);
}

void IceAgent::report_discovered(TransportProtocol proto, SocketAddr source) {
  if (discovered_.size() >= kMaxDiscoveredSources) return;
  // The set lets each protocol and source pair through once, so repeated messages raise no further
  // events.
  if (discovered_.emplace(proto, source).second)
    events_.push_back(IceAgentEvent{IceAgentEvent::DiscoveredRecv{proto, source}});
}

// Stores the source of a request as a new remote candidate and returns its index, or none once the
// limit is reached. The count only rises here, which bounds how far changing source ports can make
// the table grow.
std::optional<size_t> IceAgent::learn_remote_prflx(TransportProtocol proto, SocketAddr source, uint32_t priority) {
  if (remote_prflx_count_ >= kMaxPeerReflexive) return std::nullopt;
  ++remote_prflx_count_;
  Candidate c;
  c.explicit_foundation = std::string(kTmpPrflx);
  c.explicit_priority = priority;
  c.address = c.local = source;
  c.base = source;
  c.kind = CandidateKind::PeerReflexive;
  c.protocol = proto;
  c.component = 1;
  remote_candidates_.push_back(std::move(c));
  return remote_candidates_.size() - 1;
}

void IceAgent::handle_binding_request(Instant received, TransportProtocol proto, SocketAddr source,
                                      SocketAddr destination, const StunMessage& request) {
  fatal_unless(remote_credentials_.has_value(), "Remote ICE credentials");
  // Checked again because a queued request was accepted before the peer's ufrag was known.
  auto parts = StunMessage::split_username(request.username.value_or(""));
  if (!parts || parts->second != remote_credentials_->ufrag) return;

  // Only host and relayed addresses are ones on which datagrams arrive; a reflexive address exists
  // on the NAT's outside and cannot be a destination seen here.
  auto local_it = std::find_if(local_candidates_.begin(), local_candidates_.end(), [&](const Candidate& c) {
    return !c.discarded && (c.kind == CandidateKind::Host || c.kind == CandidateKind::Relayed) &&
           c.address == destination && c.protocol == proto;
  });
  if (local_it == local_candidates_.end()) return;
  size_t local = static_cast<size_t>(local_it - local_candidates_.begin());

  // Role conflict (RFC 8445 section 7.3.1.1).
  if (controlling_ && request.ice_controlling) {
    // The larger tie-breaker ends up controlling. With both sides controlling, ours 7 against 5
    // answers 487 and leaves the switch to the peer, while ours 5 against 7 makes us controlled
    // and the request is then handled normally. This is settled before a pair is looked up, since
    // set_controlling reorders them.
    if (tie_breaker_ >= *request.ice_controlling) return send_role_conflict(proto, source, destination, request);
    set_controlling(false);
  } else if (!controlling_ && request.ice_controlled) {
    // The mirrored case: with both sides controlled, ours 5 against 7 answers 487 so that the peer
    // takes control, and ours 7 against 5 takes it here.
    if (tie_breaker_ < *request.ice_controlled) return send_role_conflict(proto, source, destination, request);
    set_controlling(true);
  }
  // Only the controlling side may nominate, so a request that does so while we hold that role is
  // dropped without an answer.
  if (request.use_candidate && controlling_) return;

  std::optional<size_t> remote;
  bool discarded_match = false;
  // Several candidates can share one address. The one with the highest priority is used, and of
  // equals the last.
  for (size_t i = 0; i < remote_candidates_.size(); ++i) {
    const Candidate& c = remote_candidates_[i];
    if (c.protocol != proto || c.address != source) continue;
    if (c.discarded) {
      discarded_match = true;
    } else if (!remote || c.prio() >= remote_candidates_[*remote].prio()) {
      remote = i;
    }
  }
  if (!remote) {
    // A source known only through discarded candidates is ignored, not learnt anew as
    // peer-reflexive.
    if (discarded_match) return;
    remote = learn_remote_prflx(proto, source, request.priority.value_or(0));
    if (!remote) return;
  }

  CandidatePair* pair = find_pair(local, *remote);
  if (pair == nullptr) {
    form_pairs({local}, {*remote});
    // There may still be no pair, if a held one covers the same path or the size limit cut it off.
    // The request is answered even so; it just is not counted on a pair.
    pair = find_pair(local, *remote);
  }
  if (pair != nullptr) {
    ++pair->requests;
    pair->last_remote_request = received;
    bool lite_controlled = config_.ice_lite && !controlling_;
    if (lite_controlled) {
      // A lite agent sends no checks of its own, so the peer's request is what counts as success.
      pair->state = PairState::Succeeded;
      if (request.use_candidate) pair->last_nominating_request = received;
    }
    if (controlling_) {
      if (pair->state == PairState::Succeeded) attempt_nomination();
    } else if (pair->nomination == NominationState::None && request.use_candidate) {
      // A full agent still has to confirm the pair: Nominated makes its own check due at once, and
      // the answer to that completes the nomination. The pair itself is selected later, by
      // attempt_nomination after an answer or in the next timeout step.
      pair->nominate(config_.ice_lite ? NominationState::Success : NominationState::Nominated);
    }
  }

  StunMessage reply;
  reply.cls = StunClass::Success;
  reply.method = StunMethod::Binding;
  reply.transaction_id = request.transaction_id;
  // Tells the peer the address its request appeared to come from, through which it learns of its
  // own NAT mapping.
  reply.xor_mapped_address = source;
  const Candidate& lc = local_candidates_[local];
  queue_reply(lc.protocol, base_or_address(lc), remote_candidates_[*remote].address, reply,
              "IO error writing STUN reply");
}

void IceAgent::send_role_conflict(TransportProtocol proto, SocketAddr source, SocketAddr destination,
                                  const StunMessage& request) {
  StunMessage reply;
  reply.cls = StunClass::Failure;
  reply.method = StunMethod::Binding;
  reply.transaction_id = request.transaction_id;
  reply.error = StunErrorCode{487, "Role Conflict"};
  queue_reply(proto, destination, source, reply, "IO error writing STUN error reply");
}

void IceAgent::queue_reply(TransportProtocol proto, SocketAddr from, SocketAddr to, const StunMessage& reply,
                           const char* failure) {
  // Written into a buffer of the largest allowed size, then cut to the length used. The key is our
  // own password, the same one the request was verified with.
  std::vector<uint8_t> buffer(config_.max_datagram_size);
  auto written = reply.to_bytes(key_of(config_.local_credentials.pass), buffer, *hmac_);
  // Replies hold no peer text and always fit a datagram.
  fatal_unless(written.has_value(), failure);
  buffer.resize(*written);
  transmits_.push_back(IceTransmit{proto, from, to, std::move(buffer)});
}

// Finds the local candidate for the address the peer saw. Without a NAT that is usually the host
// candidate itself; otherwise a peer-reflexive one is stored, up to a limit. It is not paired,
// since its datagrams leave from the same base as those of the checked pair.
std::optional<size_t> IceAgent::learn_local_prflx(const CandidatePair& pair, SocketAddr mapped) {
  for (size_t i = 0; i < local_candidates_.size(); ++i) {
    if (local_candidates_[i].address == mapped) return i;
  }
  if (local_prflx_count_ >= kMaxPeerReflexive) return std::nullopt;
  ++local_prflx_count_;
  // This reference points into local_candidates_ and must not be used after the push_back below,
  // which may reallocate.
  const Candidate& base = local_candidates_[pair.local];
  Candidate c;
  // The same value that send_check announced as PRIORITY for this candidate.
  c.explicit_priority = base.prio(true);
  c.address = mapped;
  c.local = base_or_address(base);
  c.base = base_or_address(base);
  c.ufrag = config_.local_credentials.ufrag;
  c.kind = CandidateKind::PeerReflexive;
  c.protocol = base.protocol;
  c.component = 1;
  local_candidates_.push_back(std::move(c));
  return local_candidates_.size() - 1;
}

void IceAgent::handle_binding_success(Instant now, CandidatePair& pair, BindingAttempt& attempt,
                                      const StunMessage& reply) {
  if (reply.xor_mapped_address) {
    if (auto discovered = learn_local_prflx(pair, *reply.xor_mapped_address)) pair.discovered_local = discovered;
  }
  pair.clear_next_attempt();
  attempt.response = now;
  pair.rtt_total += now.saturating_since(attempt.sent);
  ++pair.responses;
  // Only the answer to a nominating check completes the nomination. If an ordinary check leaves,
  // the pair is then nominated and the nominating check follows, a late answer to the first leaves
  // the nomination at Attempt.
  if (attempt.nominate && pair.nomination == NominationState::Attempt) pair.nomination = NominationState::Success;
  if (pair.state == PairState::InProgress) pair.state = PairState::Succeeded;
  // Nomination runs first, so that the state computed next already takes the newly nominated pair
  // into account.
  attempt_nomination();
  evaluate_state(now);
}

// ---- timed work ----------------------------------------------------------

void IceAgent::handle_timeout(Instant now) {
  // Time must not run backwards; a step older than the last one is ignored.
  if (last_now_ && now < *last_now_) return;
  evaluate_state(now);

  if (remote_credentials_ && !queued_requests_.empty()) {
    Duration max_age = config_.timing.max_request_age();
    while (!queued_requests_.empty()) {
      QueuedRequest q = std::move(queued_requests_.front());
      queued_requests_.pop_front();
      // The peer has stopped waiting for an answer to a request this old. The others are handled
      // with their arrival time, so the wait in the queue does not make the pair look more
      // recently used.
      if (now.saturating_since(q.received) > max_age) continue;
      handle_binding_request(q.received, q.proto, q.source, q.destination, q.message);
    }
  }

  // Set before attempt_nomination, which reads it to tell how recent a lite nomination is.
  last_now_ = now;
  attempt_nomination();

  size_t before = pairs_.size();
  // A lite pair goes once the peer has been silent on it for 15 seconds; a full agent's pair goes
  // when its own schedule has run out.
  if (config_.ice_lite) {
    remove_pairs_if([&](const CandidatePair& p) {
      return p.last_remote_request && now.saturating_since(*p.last_remote_request) >= kLiteRequestTimeout;
    });
  } else {
    remove_pairs_if([&](const CandidatePair& p) { return !p.is_still_possible(now, config_.timing); });
  }
  if (pairs_.size() != before) {
    // The selected pair may be among those removed. nominated_pair() then returns null, so the
    // next best pair can take over before the state is worked out again.
    attempt_nomination();
    evaluate_state(now);
  }

  if (!remote_credentials_) return;
  if (config_.ice_lite) {
    for (auto& p : pairs_) {
      // A pair the peer has not asked on yet starts its 15 seconds now; without a time it would
      // never be removed.
      if (!p.last_remote_request) p.last_remote_request = now;
    }
    return;
  }
  CandidatePair* due = nullptr;
  Instant due_at;
  for (auto& p : pairs_) {
    Instant at = p.next_binding_attempt(now, config_.timing);
    // The strict comparison leaves equal due times to the pair met first, which is the one with
    // the higher priority.
    if (due == nullptr || at < due_at) {
      due = &p;
      due_at = at;
    }
  }
  if (due != nullptr && due_at <= now) send_check(now, *due);
}

void IceAgent::send_check(Instant now, CandidatePair& pair) {
  fatal_unless(remote_credentials_.has_value(), "Remote ICE creds");
  // Recording the attempt turns Nominated into Attempt. That is still different from None, so the
  // nominating check below does carry USE-CANDIDATE.
  const BindingAttempt& attempt = pair.new_attempt(random_transaction_id(*random_), now, controlling_, config_.timing);
  const Candidate& lc = local_candidates_[pair.local];
  const Candidate& rc = remote_candidates_[pair.remote];

  // The receiver's ufrag comes first, the reverse of how our own credentials appear in requests we
  // receive.
  std::string username = remote_credentials_->ufrag + ":" + config_.local_credentials.ufrag;
  StunMessage check;
  check.cls = StunClass::Request;
  check.method = StunMethod::Binding;
  check.transaction_id = attempt.transaction_id;
  check.username = username;
  (controlling_ ? check.ice_controlling : check.ice_controlled) = tie_breaker_;
  check.priority = lc.prio(true);
  // A controlled agent runs through the same nomination states, but its checks must not carry the
  // flag.
  check.use_candidate = controlling_ && pair.nomination != NominationState::None;

  std::vector<uint8_t> buffer(config_.max_datagram_size);
  auto written = check.to_bytes(key_of(remote_credentials_->pass), buffer, *hmac_);
  // A check that cannot be written (a remote ufrag too long for USERNAME)
  // is skipped: the attempt stays recorded, so the pair runs its schedule
  // out and is pruned instead of being retried at every step.
  if (!written) return;
  buffer.resize(*written);
  transmits_.push_back(IceTransmit{lc.protocol, base_or_address(lc), rc.address, std::move(buffer)});
}

// Selects the pair to send on and announces it with a NominatedSend event, or does nothing when
// the choice stands. It is called after anything that could change the outcome, so repeated calls
// have to be harmless.
void IceAgent::attempt_nomination() {
  const CandidatePair* current = nominated_pair();
  CandidatePair* best = nullptr;
  if (config_.ice_lite && !controlling_) {
    Instant now = last_now_.value_or(Instant());
    auto fresh = [&](const CandidatePair& p) {
      return p.last_nominating_request && now.saturating_since(*p.last_nominating_request) < kLiteNominationFresh;
    };
    auto key = [&](const CandidatePair& p) {
      // The most recent nomination wins: a pair nominated at 12 s beats one nominated at 10 s
      // whatever their priorities, which count only when the times are equal.
      return std::tuple(fresh(p), p.last_nominating_request.value_or(Instant::from_nanos(INT64_MIN)), p.priority);
    };
    for (auto& p : pairs_) {
      if (p.nomination == NominationState::None || p.state != PairState::Succeeded) continue;
      if (best == nullptr || key(p) > key(*best)) best = &p;
    }
    if (best == nullptr || (current != nullptr && key(*current) == key(*best))) return;
  } else {
    // The pairs are sorted by falling priority, so the first that qualifies is the best. A
    // controlled agent also waits for the peer's nomination.
    for (auto& p : pairs_) {
      if (p.state != PairState::Succeeded) continue;
      if (!controlling_ && p.nomination == NominationState::None) continue;
      best = &p;
      break;
    }
    // Equal priority keeps the current pair. A better pair that succeeds later is selected in its
    // place, so the route can move more than once.
    if (best == nullptr || (current != nullptr && current->priority == best->priority)) return;
    // Skipped for a pair nominated earlier, since nominate() is fatal on a second call.
    if (controlling_ && best->nomination == NominationState::None) {
      best->nominate(config_.ice_lite ? NominationState::Success : NominationState::Nominated);
    }
  }
  // The route is announced at once, while a full controlling agent's nominating check is still to
  // be sent.
  nominated_id_ = best->id;
  const Candidate& lc = local_candidates_[best->local];
  events_.push_back(IceAgentEvent{
      IceAgentEvent::NominatedSend{lc.protocol, base_or_address(lc), remote_candidates_[best->remote].address}});
}

void IceAgent::evaluate_state(Instant now) {
  auto is_nominated = [](const CandidatePair& p) {
    return p.nomination != NominationState::None && p.state == PairState::Succeeded;
  };
  bool nominated = std::any_of(pairs_.begin(), pairs_.end(), is_nominated);
  // Pending: a pair besides the nominated ones could still come through.
  bool pending = local_candidates_.empty() || remote_candidates_.empty() ||
                 std::any_of(pairs_.begin(), pairs_.end(), [&](const CandidatePair& p) {
                   // Empty candidate lists count as pending too, because candidates may still be
                   // signalled.
                   return !is_nominated(p) && p.is_still_possible(now, config_.timing);
                 });
  bool full = !config_.ice_lite;
  IceConnectionState next = state_;
  switch (state_) {
    case IceConnectionState::New:
      next = IceConnectionState::Checking;
      break;
    case IceConnectionState::Checking:
    case IceConnectionState::Disconnected:
      if (nominated) {
        // With one pair nominated and another still retrying, a full agent is Connected; it
        // becomes Completed when the other runs out. A lite agent does not wait for the rest.
        next = (!full || !pending) ? IceConnectionState::Completed : IceConnectionState::Connected;
      } else {
        next = pending ? IceConnectionState::Checking : IceConnectionState::Disconnected;
      }
      break;
    case IceConnectionState::Connected:
      if (nominated) {
        if (!pending) next = IceConnectionState::Completed;
      } else {
        next = pending ? IceConnectionState::Checking : IceConnectionState::Disconnected;
      }
      break;
    case IceConnectionState::Completed:
      if (nominated) {
        // A pair formed after completion can reopen the search, which takes a full agent back to
        // Connected.
        if (pending && full) next = IceConnectionState::Connected;
      } else {
        next = pending ? IceConnectionState::Checking : IceConnectionState::Disconnected;
      }
      break;
  }
  if (next != state_) {
    state_ = next;
    events_.push_back(IceAgentEvent{IceAgentEvent::IceConnectionStateChange{next}});
  }
}

// ---- queues --------------------------------------------------------------

OptInstant IceAgent::poll_timeout() const {
  // No deadline exists before the first handle_timeout, so the caller has to make that first call
  // unprompted.
  if (!last_now_) return std::nullopt;
  Instant t = *last_now_;
  if (!transmits_.empty() || !queued_requests_.empty()) return t + kPollSoon;
  if (config_.ice_lite || pairs_.empty()) {
    Instant deadline = t + kIdleWake;
    const CandidatePair* current = nominated_pair();
    if (config_.ice_lite && !controlling_ && current != nullptr && current->last_nominating_request) {
      Instant expires = *current->last_nominating_request + kLiteNominationFresh;
      bool newer_elsewhere = std::any_of(pairs_.begin(), pairs_.end(), [&](const CandidatePair& p) {
        return &p != current && p.nomination != NominationState::None && p.state == PairState::Succeeded &&
               p.last_nominating_request && *p.last_nominating_request > *current->last_nominating_request;
      });
      // With the selected pair last nominated at 10 s and t at 14 s, a newer nomination elsewhere
      // moves the wake-up from 17 s to 16 s.
      if (expires > t && newer_elsewhere) deadline = std::min(deadline, expires);
    }
    return deadline;
  }
  Instant earliest = not_happening();
  for (const auto& p : pairs_) earliest = std::min(earliest, p.next_binding_attempt(t, config_.timing));
  // A nominated pair's due time lies 60 seconds back; the floor turns it into t + 50 ms. As a step
  // sends one check at most, a caller that follows these deadlines also spaces its checks by that
  // much.
  return std::max(earliest, t + kPollSoon);
}

std::optional<IceTransmit> IceAgent::poll_transmit() {
  if (transmits_.empty()) return std::nullopt;
  IceTransmit out = std::move(transmits_.front());
  transmits_.pop_front();
  return out;
}

// Events leave in the order they arose: when an answer leads to both, the selected route comes out
// before the state change.
std::optional<IceAgentEvent> IceAgent::poll_event() {
  if (events_.empty()) return std::nullopt;
  IceAgentEvent out = std::move(events_.front());
  events_.pop_front();
  return out;
}

}  // namespace telvo::rtc
