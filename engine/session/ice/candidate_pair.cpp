/*
 * Works out from a pair's held attempts when its next check is due and when the pair is given up.
 * The trailing run of unanswered attempts drives both decisions, so recording a response changes
 * them at once. The due time is cached, hence every change to the attempts or the nomination has
 * to clear it.
 */
#include "engine/session/ice/candidate_pair.h"

#include <algorithm>

#include "engine/common/fatal.h"

namespace telvo::rtc {

namespace {

constexpr uint32_t kMaxCandidatePriority = 0x7FFFFFFF;
constexpr Duration kRequestKeepsPairAlive = std::chrono::seconds(15);
constexpr Duration kNominatedIsDue = std::chrono::seconds(60);

uint64_t clamp_priority(uint32_t p) { return std::clamp<uint32_t>(p, 1, kMaxCandidatePriority); }

}  // namespace

std::optional<Duration> BindingAttempt::rtt() const {
  if (!response) return std::nullopt;
  return *response - sent;
}

// With g = 100 and d = 200 the result is 100 * 2^32 + 400; swapped arguments give one more, so a
// role switch touches only the last bit.
uint64_t pair_priority(uint32_t g, uint32_t d) {
  uint64_t cg = clamp_priority(g);
  uint64_t cd = clamp_priority(d);
  // With both below 2^31 the sum stays below 2^63.
  return (std::min(cg, cd) << 32) + 2 * std::max(cg, cd) + (cg > cd ? 1 : 0);
}

std::pair<size_t, size_t> CandidatePair::unanswered_run() const {
  size_t first = attempts.size();
  while (first > 0 && !attempts[first - 1].response) --first;
  return {first, attempts.size() - first};
}

Instant CandidatePair::next_binding_attempt(Instant now, const StunTiming& timing) const {
  if (next_attempt_) return *next_attempt_;
  Instant at;
  if (nomination == NominationState::Nominated) {
    // Backdated so that a nominating check beats ordinary checks when the agent picks the earliest
    // due pair.
    at = now - kNominatedIsDue;
  } else if (attempts.empty()) {
    at = now;
  } else {
    uint64_t n = attempts.size();
    auto [first, length] = unanswered_run();
    // With ten attempts held and the last three unanswered, n is 10 until the first of the three
    // is older than max_rto / 2, then 3.
    if (length > 0 && now.saturating_since(attempts[first].sent) > timing.max_rto / 2) n = length;
    at = std::min(attempts.back().sent + timing.resend_delay(n), now + timing.max_rto);
  }
  next_attempt_ = at;
  return at;
}

bool CandidatePair::is_still_possible(Instant now, const StunTiming& timing) const {
  if (last_remote_request && now.saturating_since(*last_remote_request) < kRequestKeepsPairAlive) return true;
  if (attempts.size() < timing.max_retransmits) return true;
  if (unanswered_run().second < timing.max_retransmits) return true;
  // Here the whole window went unanswered; the last check still gets its full delay.
  return attempts.back().sent + timing.resend_delay(timing.max_retransmits) > now;
}

const BindingAttempt& CandidatePair::new_attempt(TransactionId transaction_id, Instant now, bool controlling,
                                                 const StunTiming& timing) {
  attempts.push_back(
      BindingAttempt{transaction_id, now, std::nullopt, nomination != NominationState::None, controlling});
  while (attempts.size() > std::max<uint32_t>(timing.max_retransmits, 1)) attempts.pop_front();
  if (state == PairState::Waiting) state = PairState::InProgress;
  if (nomination == NominationState::Nominated) nomination = NominationState::Attempt;
  next_attempt_.reset();
  return attempts.back();
}

// An attempt trimmed from the window is not found, so its late answer counts as unknown.
BindingAttempt* CandidatePair::attempt_with(const TransactionId& transaction_id) {
  for (auto& a : attempts) {
    if (a.transaction_id == transaction_id) return &a;
  }
  return nullptr;
}

void CandidatePair::nominate(NominationState to) {
  fatal_unless(nomination == NominationState::None, "pair nominated twice");
  nomination = to;
  next_attempt_.reset();
}

}  // namespace telvo::rtc
