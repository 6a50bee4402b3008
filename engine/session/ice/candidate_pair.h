#pragma once
// One ICE candidate pair (RFC 8445 section 6.1.2) with its check history:
// the pair priority, the check and nomination states, the held binding
// attempts and the retransmission schedule derived from them.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "engine/common/candidate.h"
#include "engine/common/time.h"
#include "engine/session/ice/stun_message.h"
#include "engine/session/ice/stun_timing.h"

namespace telvo::rtc {

enum class PairState : uint8_t { Waiting, InProgress, Succeeded };

// None -> Nominated (a nominating check must be sent) -> Attempt (it was
// sent) -> Success (it was answered). ICE-lite goes straight to Success.
enum class NominationState : uint8_t { None, Nominated, Attempt, Success };

// One connectivity check sent on a pair.
struct BindingAttempt {
  TransactionId transaction_id{};
  Instant sent;
  OptInstant response;
  // The pair had a nomination other than None when the check left.
  bool nominate = false;
  // The agent's role when the check left; a 487 only counts for that role.
  bool controlling = false;

  // Response instant minus send instant, or none while unanswered.
  std::optional<Duration> rtt() const;
};

// The RFC 8445 pair priority from the controlling side's candidate priority
// `g` and the controlled side's `d`. Both are first clamped to the protocol's
// range 1 to 2^31-1, so a peer announcing 0 or 0xFFFFFFFF cannot overflow the
// formula or lift its pairs above honest ones.
uint64_t pair_priority(uint32_t g, uint32_t d);

class CandidatePair {
 public:
  CandidatePair(size_t local_index, size_t remote_index, CandidateKind local_kind_copy, CandidateKind remote_kind_copy,
                uint64_t pair_prio, std::string pair_id)
      : local(local_index),
        remote(remote_index),
        local_kind(local_kind_copy),
        remote_kind(remote_kind_copy),
        priority(pair_prio),
        id(std::move(pair_id)) {}

  // When the next check of this pair is due, evaluated at `now` and cached
  // until `clear_next_attempt` (a check was sent, answered or nominated).
  Instant next_binding_attempt(Instant now, const StunTiming& timing) const;
  void clear_next_attempt() { next_attempt_.reset(); }

  // Whether the pair can still succeed: the peer asked on it within 15 s, or
  // its unanswered checks have not run out yet.
  bool is_still_possible(Instant now, const StunTiming& timing) const;

  // Records a new check sent at `now` (keeping the newest N) and moves the
  // pair to InProgress and a pending nomination to Attempt.
  const BindingAttempt& new_attempt(TransactionId transaction_id, Instant now, bool controlling,
                                    const StunTiming& timing);

  // The held attempt with this transaction id, if any.
  BindingAttempt* attempt_with(const TransactionId& transaction_id);

  // Marks the pair nominated; nominating a pair twice is a programming error.
  void nominate(NominationState to);

  size_t local;
  size_t remote;
  CandidateKind local_kind;
  CandidateKind remote_kind;
  uint64_t priority;
  std::string id;
  PairState state = PairState::Waiting;
  NominationState nomination = NominationState::None;
  std::deque<BindingAttempt> attempts;
  OptInstant last_remote_request;
  OptInstant last_nominating_request;  // ICE-lite only
  std::optional<size_t> discovered_local;
  Duration rtt_total = Duration::zero();
  uint64_t requests = 0;
  uint64_t responses = 0;

 private:
  // The attempts after the newest answered one: index of the first of them
  // and their count (0 when the newest attempt was answered).
  std::pair<size_t, size_t> unanswered_run() const;

  mutable OptInstant next_attempt_;
};

}  // namespace telvo::rtc
