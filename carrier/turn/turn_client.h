#pragma once
// The carrier's client of one STUN or TURN server, sans-IO: the carrier hands
// it the datagrams that came from the server, runs its timers with the
// current instant, sends what it queues, and reads the addresses it learns.
// STUN servers get one Binding request; TURN servers (RFC 5766 over UDP with
// long-term credentials) get an allocation that is kept alive, one channel
// per peer, ChannelData both ways, and a Refresh(0) when the carrier closes.
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "carrier/turn/turn_auth.h"
#include "carrier/turn/turn_message.h"
#include "engine/common/socket_addr.h"
#include "engine/common/time.h"

namespace telvo::carrier {

// A TURN server's user name and credential (password).
struct TurnCredentials {
  std::string username;
  std::string credential;
};
// Debug form with the user name only: the credential is never printed.
std::ostream& operator<<(std::ostream& out, const TurnCredentials& credentials);

// One request the client can send.
struct TurnRequest {
  enum class Kind : uint8_t { Binding, Allocate, Refresh, ChannelBind };
  Kind kind = Kind::Binding;
  uint32_t lifetime = 0;     // Refresh: requested seconds; 0 releases the allocation
  size_t binding_index = 0;  // ChannelBind: which channel binding

  static TurnRequest binding() { return {Kind::Binding, 0, 0}; }
  static TurnRequest allocate() { return {Kind::Allocate, 0, 0}; }
  static TurnRequest refresh(uint32_t seconds) { return {Kind::Refresh, seconds, 0}; }
  static TurnRequest channel_bind(size_t index) { return {Kind::ChannelBind, 0, index}; }
  bool operator==(const TurnRequest&) const = default;
};

// Where the client is with its first request: pending until the Binding or
// Allocate is answered; failed also when a later request other than a
// ChannelBind fails, or after deallocation.
enum class TurnState : uint8_t { Pending, Done, Failed };

// The client's decision on a datagram from its server.
struct TurnReceived {
  enum class Kind : uint8_t { NotMine, Consumed, Relayed };
  Kind kind = Kind::NotMine;
  SocketAddr peer;                   // Relayed: the data's true source
  std::span<const uint8_t> payload;  // Relayed: a view into the datagram given

  static TurnReceived not_mine() { return {}; }
  static TurnReceived consumed() { return {Kind::Consumed, {}, {}}; }
  static TurnReceived relayed(const SocketAddr& from, std::span<const uint8_t> data) {
    return {Kind::Relayed, from, data};
  }
};

// Fills a new 12-byte transaction id; the operating system's random source in
// production, a deterministic one in tests.
using TransactionIdSource = std::function<void(std::span<uint8_t>)>;

// Retransmission and lifetime constants (RFC 5389 §7.2.1, RFC 5766 §7, §11).
inline constexpr Duration kFirstRetransmit = std::chrono::milliseconds(500);
inline constexpr uint32_t kMaxSends = 6;
inline constexpr uint32_t kDefaultLifetime = 600;
inline constexpr Duration kChannelRefresh = std::chrono::seconds(240);
inline constexpr uint8_t kMaxAuthRepeats = 4;
// Back-off before a failed channel binding is tried again on new data.
inline constexpr Duration kFirstRebindDelay = std::chrono::seconds(1);
inline constexpr Duration kMaxRebindDelay = std::chrono::seconds(64);

// The client of one server; every call runs under the carrier's state lock.
class TurnClient {
 public:
  // A client of `server`, with credentials for TURN and without for STUN. It
  // queues its first request (Allocate or Binding) at `now` right away.
  TurnClient(SocketAddr server, std::optional<TurnCredentials> credentials, Instant now,
             TransactionIdSource transaction_ids = os_transaction_id);

  // The default transaction id source: the operating system's random bytes.
  static void os_transaction_id(std::span<uint8_t> out);

  // Builds, queues and records one request, authenticated once the realm is
  // known; its retransmissions then follow from handle_timeout.
  void send_request(const TurnRequest& request, Instant now);

  // Takes a datagram that came from the server address: a response, a Data
  // indication or ChannelData. Malformed or unexpected input is never an error:
  // it is either consumed or not this client's.
  TurnReceived handle_message(std::span<const uint8_t> datagram, Instant received);

  // Retransmits, gives up, and refreshes the allocation and channel bindings
  // whose deadlines are not later than `now`.
  void handle_timeout(Instant now);

  // Sends an engine datagram from the relayed address to `peer`. True when
  // `wire` now holds a ChannelData message for the server; otherwise the
  // datagram is dropped (a channel binding may have been queued instead, to be
  // sent with the rest of the queue).
  bool relay_send(const SocketAddr& peer, std::span<const uint8_t> datagram, Instant now, std::vector<uint8_t>& wire);

  // Releases the allocation on carrier close: forgets the relayed address,
  // queues one Refresh(0) that is never retransmitted, drops every pending
  // transaction and marks the client failed.
  void deallocate(Instant now);

  // The oldest queued message for the server, removed from the queue.
  std::optional<std::vector<uint8_t>> pop_transmit();
  bool has_transmit() const { return !send_queue_.empty(); }

  // The earliest retransmit, allocation refresh or channel refresh deadline.
  OptInstant poll_timeout() const;

  // What the carrier reads back: the server, the client's state and the
  // addresses learnt so far.
  const SocketAddr& server() const { return server_; }
  bool has_credentials() const { return credentials_.has_value(); }
  TurnState state() const { return state_; }
  bool is_pending() const { return state_ == TurnState::Pending; }
  const std::optional<SocketAddr>& server_reflexive() const { return server_reflexive_.address; }
  const std::optional<SocketAddr>& relayed() const { return relayed_.address; }
  // Each address is given once for the candidate report; later calls give none.
  std::optional<SocketAddr> take_unreported_server_reflexive() { return server_reflexive_.take_unreported(); }
  std::optional<SocketAddr> take_unreported_relayed() { return relayed_.take_unreported(); }
  // The channel bound to `peer`, when there is one.
  std::optional<uint16_t> bound_channel(const SocketAddr& peer) const;

 private:
  struct LearntAddress {
    std::optional<SocketAddr> address;
    bool reported = false;
    void set(std::optional<SocketAddr> a) {
      if (a != address) reported = false;
      address = a;
    }
    std::optional<SocketAddr> take_unreported();
  };

  struct Transaction {
    std::vector<uint8_t> bytes;
    TurnRequest request;
    TransactionId id;
    Instant deadline;
    uint32_t sends = 1;
    // Repeats after 401/438 in the chain this request belongs to.
    uint8_t auth_repeats = 0;
  };

  struct ChannelBinding {
    SocketAddr peer;
    uint16_t channel = 0;
    bool bound = false;
    OptInstant refresh;
    // Consecutive failed ChannelBinds and when new data may try again.
    uint8_t failures = 0;
    Instant retry_not_before;
  };

  void send_chain(const TurnRequest& request, Instant now, uint8_t auth_repeats);
  TurnReceived handle_stun(const StunView& message, Instant received);
  void handle_success(const Transaction& transaction, const StunView& message, Instant received);
  void handle_error(const Transaction& transaction, const StunView& message, Instant now);
  void fail_request(const TurnRequest& request, Instant now);
  bool channel_bind_pending(size_t binding) const;
  void set_refresh(const StunView& message, Instant received);

  SocketAddr server_;
  std::optional<TurnCredentials> credentials_;
  std::optional<std::vector<uint8_t>> realm_;
  std::optional<std::vector<uint8_t>> nonce_;
  LongTermKey key_{};
  std::vector<Transaction> transactions_;
  std::deque<std::vector<uint8_t>> send_queue_;
  LearntAddress server_reflexive_;
  LearntAddress relayed_;
  TurnState state_ = TurnState::Pending;
  OptInstant refresh_;
  std::vector<ChannelBinding> bindings_;
  TransactionIdSource transaction_ids_;
};

}  // namespace telvo::carrier
