#pragma once
// An independent SCTP stack (usrsctp, test-only) at one end of the
// in-memory wire: callback mode, AF_CONN addresses, packets handed over in
// memory, its timers and its time of day stepped with the simulated clock.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "tests/engine/sctp/harness.h"

struct socket;

namespace telvo::sctp::testing {

// A stream reset usrsctp reported: `incoming` for the streams the peer
// reset towards it, else its own outgoing reset; `failed` when refused.
struct UsrsctpReset {
  bool incoming = false;
  bool failed = false;
  std::vector<uint16_t> streams;
};

// One whole message as usrsctp delivered or is to send it.
struct UsrsctpMessage {
  uint16_t stream = 0;
  uint32_t ppid = 0;
  bool unordered = false;
  std::vector<uint8_t> bytes;
};

class UsrsctpPeer final : public Peer {
 public:
  // Opens a one-to-one socket on port 5000; `listen` waits for an INIT,
  // else connect() starts one.
  explicit UsrsctpPeer(bool listen, Instant now);
  ~UsrsctpPeer() override;
  UsrsctpPeer(const UsrsctpPeer&) = delete;
  UsrsctpPeer& operator=(const UsrsctpPeer&) = delete;

  // Connects to its own port (our stack at the other end uses the same port
  // at both ends), or to `remote_port`, the listening usrsctp peer's.
  void connect(std::optional<uint16_t> remote_port = std::nullopt);
  // The retransmission timeout's initial value and floor for the
  // association it makes from now on (the tests' default: 100 ms each).
  void set_rto(uint32_t initial_ms, uint32_t min_ms);
  // A graceful shutdown (SHUTDOWN) of its association.
  void shutdown();
  // An ABORT of its association.
  void abort();
  // Resets its outgoing side of `streams` (RFC 6525), as a data channel
  // close does; false when usrsctp refuses at once.
  bool reset_streams(const std::vector<uint16_t>& streams);
  // Stream resets reported so far, oldest first.
  const std::vector<UsrsctpReset>& resets() const { return resets_; }

  // Queues a message; it is handed to usrsctp as soon as its send buffer
  // takes it.
  void send(UsrsctpMessage message);
  // Whole messages received, oldest first.
  const std::vector<UsrsctpMessage>& received() const { return received_; }
  // Hands over the whole messages received so far, oldest first.
  std::vector<UsrsctpMessage> take_received() { return std::exchange(received_, {}); }
  bool all_sent() const { return to_send_.empty(); }

  void receive(std::vector<uint8_t> bytes, Instant now) override;
  std::vector<std::vector<uint8_t>> finish_input(Instant now) override;
  // usrsctp keeps its deadlines to itself: it is stepped every 10 ms.
  OptInstant poll_timeout() const override;

  // The SCTP port it uses at both ends: ours must match.
  uint16_t port() const { return port_; }
  bool up() const { return up_; }
  bool shutdown_complete() const { return shutdown_complete_; }
  bool lost() const { return lost_; }

  // Internal: the stack's output and notification callbacks land here.
  void output(const void* buffer, size_t length) {
    const auto* b = static_cast<const uint8_t*>(buffer);
    outbox_.emplace_back(b, b + length);
  }
  void notify(uint16_t assoc_state);
  void notify_reset(UsrsctpReset reset) { resets_.push_back(std::move(reset)); }
  // A piece of a received message; `end` closes it.
  void data(uint16_t stream, uint32_t ppid, bool unordered, const uint8_t* bytes, size_t length, bool end);

 private:
  void step_clock(Instant now);
  void push_sends();
  // The association's socket: the connecting one, or the accepted one.
  struct ::socket* association_socket();

  void* address() const { return reinterpret_cast<void*>(address_); }

  uintptr_t address_;
  uint16_t port_;
  struct ::socket* socket_ = nullptr;
  struct ::socket* accepted_ = nullptr;
  bool listening_;
  Instant clock_;
  std::vector<std::vector<uint8_t>> outbox_;
  std::deque<UsrsctpMessage> to_send_;
  std::map<uint16_t, UsrsctpMessage> partial_;
  std::vector<UsrsctpMessage> received_;
  std::vector<UsrsctpReset> resets_;
  bool up_ = false, shutdown_complete_ = false, lost_ = false;
};

}  // namespace telvo::sctp::testing
