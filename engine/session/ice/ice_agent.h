#pragma once
// The engine's ICE agent (RFC 8445, full and lite): local and remote
// candidates, prioritised pairs, connectivity checks with retransmission,
// answers to the peer's checks, peer-reflexive learning, role conflicts,
// nomination and the connection state. Sans-IO: received STUN messages and
// instants go in; STUN datagrams and events come out of its queues.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/common/candidate.h"
#include "engine/common/crypto.h"
#include "engine/common/random.h"
#include "engine/common/socket_addr.h"
#include "engine/common/time.h"
#include "engine/common/transport.h"
#include "engine/session/ice/candidate_pair.h"
#include "engine/session/ice/stun_message.h"
#include "engine/session/ice/stun_timing.h"

namespace telvo::rtc {

// An ICE username fragment and password.
struct IceCreds {
  std::string ufrag;
  std::string pass;
  bool operator==(const IceCreds&) const = default;
};

enum class IceConnectionState : uint8_t { New, Checking, Connected, Completed, Disconnected };

// "new", "checking", "connected", "completed" or "disconnected".
std::string_view to_string(IceConnectionState state);

// One STUN datagram the agent wants sent.
struct IceTransmit {
  TransportProtocol proto = TransportProtocol::udp;
  SocketAddr source;
  SocketAddr destination;
  std::vector<uint8_t> contents;
};

// What the agent tells the session core, in the order it happened.
struct IceAgentEvent {
  struct IceConnectionStateChange {
    IceConnectionState state;
  };
  // A peer address proven by an authenticated STUN message.
  struct DiscoveredRecv {
    TransportProtocol proto;
    SocketAddr source;
  };
  // The pair the session should send on from now on.
  struct NominatedSend {
    TransportProtocol proto;
    SocketAddr source;
    SocketAddr destination;
    bool operator==(const NominatedSend&) const = default;
  };
  // New local credentials after an ICE restart.
  struct IceRestart {
    IceCreds credentials;
  };
  std::variant<IceConnectionStateChange, DiscoveredRecv, NominatedSend, IceRestart> value;
};

// The agent's settings; the session fills them from its configuration.
struct IceAgentConfig {
  IceCreds local_credentials;
  bool ice_lite = false;
  StunTiming timing;
  // At most this many pairs are kept, the best ones.
  size_t max_pairs = 100;
  // The buffer size STUN messages are written into (the session's MTU).
  size_t max_datagram_size = 1150;
};

class IceAgent {
 public:
  // Queued binding requests that arrived before the remote credentials.
  static constexpr size_t kMaxQueuedRequests = 100;
  // Peer-reflexive candidates learnt per side: a generous bound, so an
  // authenticated peer sending from ever new addresses cannot grow the
  // tables without end.
  static constexpr size_t kMaxPeerReflexive = 100;

  // `random` draws the tie-breaker, the pair ids and the transaction ids;
  // production passes `OsRandom`, since the tie-breaker and transaction ids
  // must not be predictable. `hmac` keys MESSAGE-INTEGRITY.
  IceAgent(IceAgentConfig config, std::unique_ptr<RandomSource> random, std::shared_ptr<const Sha1HmacProvider> hmac);

  // Adds a local candidate (its local preference and ufrag are filled in)
  // and pairs it with the remote candidates of its family. Gives the stored
  // candidate, or none when it is refused (ICE-lite takes only host
  // candidates; a held candidate of higher priority has the same addresses).
  std::optional<Candidate> add_local_candidate(Candidate candidate);

  // Adds a candidate of the peer and pairs it with the local candidates of
  // its family. Unusable candidates (component other than 1, an address
  // that `Candidate::valid_remote_address` refuses, ufrag of another
  // session) are dropped, wherever the candidate came from.
  void add_remote_candidate(Candidate candidate);

  // Sets the peer's credentials from the remote description; queued requests
  // are answered and checks start at the next timeout step.
  void set_remote_credentials(IceCreds credentials);

  // Handles one received STUN message at `now`; anything malformed,
  // unauthenticated or unexpected is ignored.
  void handle_stun(Instant now, TransportProtocol proto, SocketAddr source, SocketAddr destination,
                   const StunMessage& message);

  // The timed work at `now`: state, queued requests, nomination, pruning
  // and at most one check. Skipped when `now` is before the last step.
  void handle_timeout(Instant now);

  // The next deadline, none before the first timeout step.
  OptInstant poll_timeout() const;

  std::optional<IceTransmit> poll_transmit();
  std::optional<IceAgentEvent> poll_event();

  // Changes the role; pair priorities are recomputed for it.
  void set_controlling(bool controlling);

  // The pair selected for sending, if any.
  const CandidatePair* nominated_pair() const;

  // Whether an authenticated STUN message has come from `source`: the
  // session takes DTLS and media datagrams only from such sources.
  bool has_discovered(TransportProtocol proto, SocketAddr source) const {
    return discovered_.contains({proto, source});
  }

  bool controlling() const { return controlling_; }
  bool ice_lite() const { return config_.ice_lite; }
  uint64_t tie_breaker() const { return tie_breaker_; }
  IceConnectionState state() const { return state_; }
  const IceCreds& local_credentials() const { return config_.local_credentials; }
  const std::optional<IceCreds>& remote_credentials() const { return remote_credentials_; }
  // Entries are never removed, only marked discarded; indexes stay valid.
  const std::vector<Candidate>& local_candidates() const { return local_candidates_; }
  const std::vector<Candidate>& remote_candidates() const { return remote_candidates_; }
  // Sorted by priority, highest first.
  const std::vector<CandidatePair>& pairs() const { return pairs_; }

 private:
  struct QueuedRequest {
    Instant received;
    TransportProtocol proto;
    SocketAddr source;
    SocketAddr destination;
    StunMessage message;
  };

  uint64_t priority_for(size_t local, size_t remote) const;
  void form_pairs(const std::vector<size_t>& locals, const std::vector<size_t>& remotes);
  void pair_local(size_t local);
  void pair_remote(size_t remote);
  void sort_pairs();
  CandidatePair* find_pair(size_t local, size_t remote);
  void remove_pairs_if(auto&& predicate);

  void handle_binding_request(Instant received, TransportProtocol proto, SocketAddr source, SocketAddr destination,
                              const StunMessage& request);
  void handle_binding_success(Instant now, CandidatePair& pair, BindingAttempt& attempt, const StunMessage& reply);
  std::optional<size_t> learn_remote_prflx(TransportProtocol proto, SocketAddr source, uint32_t priority);
  std::optional<size_t> learn_local_prflx(const CandidatePair& pair, SocketAddr mapped);
  void send_role_conflict(TransportProtocol proto, SocketAddr source, SocketAddr destination,
                          const StunMessage& request);
  void send_check(Instant now, CandidatePair& pair);
  void queue_reply(TransportProtocol proto, SocketAddr from, SocketAddr to, const StunMessage& reply,
                   const char* failure);

  void attempt_nomination();
  void evaluate_state(Instant now);
  void report_discovered(TransportProtocol proto, SocketAddr source);

  IceAgentConfig config_;
  std::unique_ptr<RandomSource> random_;
  std::shared_ptr<const Sha1HmacProvider> hmac_;
  std::optional<IceCreds> remote_credentials_;
  bool controlling_ = false;
  uint64_t tie_breaker_ = 0;
  std::vector<Candidate> local_candidates_;
  std::vector<Candidate> remote_candidates_;
  std::vector<CandidatePair> pairs_;
  std::deque<QueuedRequest> queued_requests_;
  std::deque<IceTransmit> transmits_;
  std::deque<IceAgentEvent> events_;
  std::set<std::pair<TransportProtocol, SocketAddr>> discovered_;
  std::optional<std::string> nominated_id_;
  IceConnectionState state_ = IceConnectionState::New;
  OptInstant last_now_;
  size_t local_prflx_count_ = 0;
  size_t remote_prflx_count_ = 0;
};

}  // namespace telvo::rtc
