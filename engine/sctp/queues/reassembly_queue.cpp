/*
 * Gathers the DATA fragments of one stream into messages and hands them out. A pushed ordered
 * chunk joins the message of its SSN, while an unordered one enters a pool sorted by TSN, from
 * which a complete run is cut out as a message. Popping gives whole unordered messages first, then
 * the front ordered one once its turn has come. Storing raises the shared byte total and pops and
 * skips lower it, so a path that drops stored data has to subtract it.
 */
#include "engine/sctp/queues/reassembly_queue.h"

#include <algorithm>
#include <cstring>

#include "engine/sctp/serial.h"

namespace telvo::sctp {
namespace {

bool by_tsn(const Fragment& a, const Fragment& b) { return serial_before(a.tsn, b.tsn); }

}  // namespace

bool ReassembledMessage::has_fragment(uint32_t tsn) const {
  // Fragments nearly always come in TSN order: a new one lies past the last.
  if (fragments.empty() || serial_after(tsn, fragments.back().tsn)) return false;
  auto at = std::ranges::lower_bound(fragments, tsn, [](uint32_t a, uint32_t b) { return serial_before(a, b); },
                                     &Fragment::tsn);
  return at != fragments.end() && at->tsn == tsn;
}

bool ReassembledMessage::add_fragment(Fragment chunk) {
  // Counted before the chunk is moved from, and taken back below when the fragment turns out to be
  // a repeat.
  bytes += chunk.user_data.size();
  // Fragments nearly always come in TSN order: append without a search.
  if (fragments.empty() || serial_after(chunk.tsn, fragments.back().tsn)) {
    fragments.push_back(std::move(chunk));
  } else {
    if (has_fragment(chunk.tsn)) {
      bytes -= chunk.user_data.size();
      return false;
    }
    auto at = std::ranges::upper_bound(fragments, chunk, by_tsn);
    fragments.insert(at, std::move(chunk));
  }
  return is_complete();
}

// TSNs 5, 6, 7 give 7 - 5 = 2, which is 3 - 1. The unsigned subtraction also holds across the
// wrap: 0 - 0xFFFFFFFF is 1 for two fragments.
bool ReassembledMessage::is_complete() const {
  if (fragments.empty() || !fragments.front().beginning_fragment || !fragments.back().ending_fragment) return false;
  // Sorted and free of repeats, so a gapless run spans exactly its count.
  return fragments.back().tsn - fragments.front().tsn == fragments.size() - 1;
}

SctpResult<size_t> ReassembledMessage::read(std::span<uint8_t> buffer) const {
  size_t at = 0;
  for (const auto& f : fragments) {
    const size_t n = f.user_data.size();
    // `at` never exceeds the buffer size, so the space left cannot underflow.
    if (n > buffer.size() - at) {
      if (buffer.size() > at) std::memcpy(buffer.data() + at, f.user_data.data(), buffer.size() - at);
      return fail(SctpError::ErrShortBuffer);
    }
    if (n) std::memcpy(buffer.data() + at, f.user_data.data(), n);
    at += n;
  }
  return at;
}

SctpResult<bool> ReassemblyQueue::push(const ChunkPayloadData& chunk) {
  // A chunk of another stream is ignored without an error.
  if (chunk.stream_identifier != stream_id_) return false;
  if (chunk.unordered) return push_unordered(chunk);
  return push_ordered(chunk, chunk.stream_sequence_number);
}

// Adds to `d` the stored neighbours that touch it without a gap, stopping at a beginning or ending
// fragment. With 10 (beginning) and 11 stored at 500 bytes each, a last fragment 12 of 300 gives
// 1300. This bounds a message before it is whole.
uint64_t ReassemblyQueue::unordered_estimate(const Fragment& d) const {
  uint64_t total = d.user_data.size();
  auto find = [this](uint32_t tsn) -> const Fragment* {
    auto it = std::ranges::find_if(unordered_fragments_, [tsn](const auto& f) { return f.tsn == tsn; });
    return it == unordered_fragments_.end() ? nullptr : &*it;
  };
  if (!d.beginning_fragment) {
    for (uint32_t tsn = d.tsn - 1;; --tsn) {
      const auto* f = find(tsn);
      if (!f) break;
      total += f->user_data.size();
      if (f->beginning_fragment) break;
    }
  }
  if (!d.ending_fragment) {
    for (uint32_t tsn = d.tsn + 1;; ++tsn) {
      const auto* f = find(tsn);
      if (!f) break;
      total += f->user_data.size();
      if (f->ending_fragment) break;
    }
  }
  return total;
}

SctpResult<bool> ReassemblyQueue::push_unordered(Fragment d) {
  if (unordered_estimate(d) > max_message_size_) return fail(SctpError::ErrInboundPacketTooLarge);
  // A fragment already held is dropped and changes no count.
  const uint32_t tsn = d.tsn;
  if (std::ranges::any_of(unordered_fragments_, [tsn](const auto& f) { return f.tsn == tsn; })) return false;
  byte_total_ += d.user_data.size();
  auto at = std::ranges::upper_bound(unordered_fragments_, d, by_tsn);
  unordered_fragments_.insert(at, std::move(d));

  // The first complete run of fragments.
  std::optional<size_t> run_start;
  // `run_start` marks the beginning fragment of the run being followed, and a TSN gap clears it.
  // At index 0 it is still empty, so `i - 1` is not evaluated there.
  for (size_t i = 0; i < unordered_fragments_.size(); ++i) {
    const auto& f = unordered_fragments_[i];
    if (f.beginning_fragment) {
      run_start = i;
    } else if (!run_start || f.tsn != unordered_fragments_[i - 1].tsn + 1) {
      run_start.reset();
      continue;
    }
    if (f.ending_fragment) {
      ReassembledMessage message;
      message.ppid = unordered_fragments_[*run_start].payload_type;
      auto first = unordered_fragments_.begin() + static_cast<std::ptrdiff_t>(*run_start);
      auto last = unordered_fragments_.begin() + static_cast<std::ptrdiff_t>(i) + 1;
      message.fragments.reserve(static_cast<size_t>(last - first));
      for (auto piece = first; piece != last; ++piece) {
        message.bytes += piece->user_data.size();
        message.fragments.push_back(std::move(*piece));
      }
      // The pieces were moved into the message above, so only emptied ones are erased. The byte
      // total stays as it is until the message is popped.
      unordered_fragments_.erase(first, last);
      unordered_.push_back(std::move(message));
      return true;
    }
  }
  return false;
}

SctpResult<bool> ReassemblyQueue::push_ordered(Fragment d, uint16_t ssn) {
  // Messages mostly arrive in SSN order: the one a fragment belongs to is
  // nearly always the last, while the queue may hold many behind a loss.
  const auto found =
      std::ranges::find_if(ordered_.rbegin(), ordered_.rend(), [ssn](const auto& m) { return m.ssn == ssn; });
  // The base of a reverse iterator lies one past its element, so one step back names the same
  // message.
  const auto it = found == ordered_.rend() ? ordered_.end() : std::prev(found.base());
  const uint64_t size = d.user_data.size() + (it == ordered_.end() ? 0 : it->length());
  if (size > max_message_size_) return fail(SctpError::ErrInboundPacketTooLarge);
  // The turn of this SSN has passed, so the chunk is dropped without an error.
  if (serial_before(ssn, next_ssn_)) return false;
  if (it != ordered_.end()) {
    // Counted only when stored: a repeated fragment changes nothing.
    const uint64_t n = d.user_data.size();
    if (it->has_fragment(d.tsn)) return false;
    byte_total_ += n;
    return it->add_fragment(std::move(d));
  }
  byte_total_ += d.user_data.size();
  ReassembledMessage message;
  message.ssn = ssn;
  message.ppid = d.payload_type;
  message.add_fragment(std::move(d));
  const bool complete = message.is_complete();
  // Keeps the queue ascending by SSN, which the readers rely on when they look only at the front.
  auto at = std::ranges::upper_bound(ordered_, ssn, [](uint16_t a, uint16_t b) { return serial_before(a, b); },
                                     &ReassembledMessage::ssn);
  ordered_.insert(at, std::move(message));
  return complete;
}

bool ReassemblyQueue::is_readable() const {
  if (!unordered_.empty()) return true;
  if (ordered_.empty()) return false;
  const auto& first = ordered_.front();
  // An earlier SSN is accepted too, because a skip leaves whole messages behind `next_ssn_` that
  // must still go out.
  return first.is_complete() && !serial_after(first.ssn, next_ssn_);
}

std::optional<ReassembledMessage> ReassemblyQueue::pop_message() {
  std::optional<ReassembledMessage> out;
  if (!unordered_.empty()) {
    out = std::move(unordered_.front());
    unordered_.pop_front();
  } else if (!ordered_.empty() && ordered_.front().is_complete() && !serial_after(ordered_.front().ssn, next_ssn_)) {
    out = std::move(ordered_.front());
    ordered_.pop_front();
    // After a skip to 7 `next_ssn_` is 8: popping a whole message 6 leaves it at 8, popping 8
    // moves it to 9.
    if (out->ssn == next_ssn_) ++next_ssn_;
  }
  if (out) subtract(out->length());
  return out;
}

// The pool is sorted by TSN, so what the skip covers is a prefix. Its sizes are subtracted before
// the erase destroys them.
void ReassemblyQueue::skip_unordered_up_to(uint32_t tsn) {
  auto end = std::ranges::find_if(unordered_fragments_, [tsn](const auto& f) { return serial_after(f.tsn, tsn); });
  for (auto f = unordered_fragments_.begin(); f != end; ++f) subtract(f->user_data.size());
  unordered_fragments_.erase(unordered_fragments_.begin(), end);
}

void ReassemblyQueue::skip_ordered_up_to(uint16_t ssn) {
  std::erase_if(ordered_, [&](const ReassembledMessage& m) {
    if (serial_after(m.ssn, ssn) || m.is_complete()) return false;
    subtract(m.length());
    return true;
  });
  // Moves forward only, and the cast wraps: a skip to 65535 makes 0 the next SSN.
  if (!serial_after(next_ssn_, ssn)) next_ssn_ = static_cast<uint16_t>(ssn + 1);
}

}  // namespace telvo::sctp
