#pragma once
// Two engine sessions in memory under one simulated clock: A offers, B
// answers through the SDP text, and a datagram pump carries every transmit
// to the peer whose address it names. Shared by the session tests, the
// session fuzz target and the session benchmark.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/session/rtc.h"
#include "platform/dtls/crypto_provider.h"

namespace telvo::rtc::testing {

// One side of the pair: its session, its address and what came out of it.
struct PairPeer {
  std::unique_ptr<Rtc> rtc;
  SocketAddr address;
  std::vector<Event> events;
  std::vector<Transmit> outbox;
  std::vector<RtcError> errors;
  Instant deadline;

  // The first event of kind T, or null.
  template <class T>
  const T* first() const {
    for (const auto& e : events) {
      if (const auto* v = std::get_if<T>(&e.value)) return v;
    }
    return nullptr;
  }
  template <class T>
  size_t count() const {
    size_t n = 0;
    for (const auto& e : events) n += std::holds_alternative<T>(e.value) ? 1 : 0;
    return n;
  }
  // Index of the first event of kind T in `events`, or npos.
  template <class T>
  size_t index_of() const {
    for (size_t i = 0; i < events.size(); ++i) {
      if (std::holds_alternative<T>(events[i].value)) return i;
    }
    return std::string::npos;
  }
};

// The most polls one drain may take before it must have reached a Timeout.
inline constexpr int kMaxPollsPerDrain = 2000;

// A shared provider set: certificate generation stays per session.
inline std::shared_ptr<const CryptoProvider> shared_crypto() {
  static const auto crypto = dtls::make_crypto_provider();
  return crypto;
}

inline RtcConfig seeded_config(uint64_t seed) {
  RtcConfig config;
  config.crypto = shared_crypto();
  config.random = std::make_shared<SeededRandom>(seed);
  return config;
}

// The first value of `prefix` lines in an SDP text.
inline std::string sdp_value(const std::string& text, const std::string& prefix) {
  const size_t at = text.find(prefix);
  if (at == std::string::npos) return {};
  const size_t start = at + prefix.size();
  return text.substr(start, text.find("\r\n", start) - start);
}

inline void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

class RtcPair {
 public:
  explicit RtcPair(RtcConfig a_config = seeded_config(1), RtcConfig b_config = seeded_config(2))
      : now_(monotonic_now()) {
    a_.rtc = std::make_unique<Rtc>(std::move(a_config), now_);
    b_.rtc = std::make_unique<Rtc>(std::move(b_config), now_);
    a_.address = *SocketAddr::parse("10.0.0.1:1000");
    b_.address = *SocketAddr::parse("10.0.0.2:2000");
    for (PairPeer* p : {&a_, &b_}) {
      (void)p->rtc->add_local_candidate(*Candidate::host(p->address, TransportProtocol::udp));
      (void)p->rtc->add_channel(ChannelConfig{"ctl", "", 0, Reliability{}, true});
    }
  }

  PairPeer& a() { return a_; }
  PairPeer& b() { return b_; }
  Instant now() const { return now_; }

  // Both sides write offers; each offer, its mid renamed, becomes the
  // other side's answer. A's answer says passive, so A is the DTLS client.
  struct Texts {
    std::string a_offer;
    std::string b_offer;
    sdp::PendingOffer a_pending;
    sdp::PendingOffer b_pending;
  };
  Texts offers() {
    auto a_offer = a_.rtc->create_offer();
    auto b_offer = b_.rtc->create_offer();
    return {a_offer->sdp.to_text(), b_offer->sdp.to_text(), std::move(a_offer->pending), std::move(b_offer->pending)};
  }
  static std::string as_answer(std::string text, const std::string& own_offer, const std::string& setup) {
    const std::string mid = sdp_value(text, "a=mid:");
    const std::string target = sdp_value(own_offer, "a=mid:");
    replace_all(text, "a=mid:" + mid + "\r\n", "a=mid:" + target + "\r\n");
    replace_all(text, "a=group:BUNDLE " + mid + "\r\n", "a=group:BUNDLE " + target + "\r\n");
    replace_all(text, "a=setup:actpass", "a=setup:" + setup);
    return text;
  }

  // Applies both answers; each result is returned for the test to check.
  std::pair<std::expected<void, RtcError>, std::expected<void, RtcError>> negotiate() {
    Texts t = offers();
    auto a_answer = sdp::Sdp::parse(as_answer(t.b_offer, t.a_offer, "passive"));
    auto b_answer = sdp::Sdp::parse(as_answer(t.a_offer, t.b_offer, "actpass"));
    auto ra = a_.rtc->accept_answer(std::move(t.a_pending), std::move(*a_answer));
    auto rb = b_.rtc->accept_answer(std::move(t.b_pending), std::move(*b_answer));
    return {std::move(ra), std::move(rb)};
  }

  // Polls one side until its Timeout; the number of polls that took, or
  // nothing when it did not get there within `budget` polls.
  std::optional<int> drain_within(PairPeer& p, int budget) {
    for (int polls = 1; polls <= budget; ++polls) {
      auto out = p.rtc->poll_output();
      if (!out) {
        p.errors.push_back(std::move(out.error()));
        continue;
      }
      if (auto* t = std::get_if<Output::Timeout>(&out->value)) {
        p.deadline = t->at;
        return polls;
      }
      if (auto* tx = std::get_if<Transmit>(&out->value)) {
        p.outbox.push_back(std::move(*tx));
      } else {
        p.events.push_back(std::move(std::get<Event>(out->value)));
      }
    }
    return std::nullopt;
  }

  // Polls one side until its Timeout; returns false when that took more
  // than `kMaxPollsPerDrain` polls.
  bool drain(PairPeer& p) { return drain_within(p, kMaxPollsPerDrain).has_value(); }

  // Hands one datagram to the peer at its destination; classification
  // failures are dropped, as the carrier drops them.
  void deliver(const Transmit& tx) {
    PairPeer* to = tx.destination == a_.address ? &a_ : tx.destination == b_.address ? &b_ : nullptr;
    if (to == nullptr) return;
    auto receive = Receive::create(tx.proto, tx.source, tx.destination, SharedBytes::copy_of(tx.contents));
    if (!receive) return;
    if (auto handled = to->rtc->handle_input(Input::received(now_, std::move(*receive))); !handled) {
      to->errors.push_back(std::move(handled.error()));
    }
  }

  // A filter over each datagram in flight: return false to drop it; it may
  // change the bytes and ask for duplicates through `copies`.
  using Wire = std::function<bool(Transmit& tx, int& copies)>;

  // Drains both sides and delivers their datagrams; when nothing is in
  // flight the clock jumps to the earlier deadline. Stops when `done` holds
  // or after `max_rounds`. False when a drain did not reach its Timeout.
  bool run(const std::function<bool()>& done, int max_rounds = 2000, const Wire& wire = {}) {
    for (int round = 0; round < max_rounds; ++round) {
      if (!drain(a_) || !drain(b_)) return false;
      if (done()) return true;
      std::vector<Transmit> flight;
      for (PairPeer* p : {&a_, &b_}) {
        for (auto& tx : p->outbox) flight.push_back(std::move(tx));
        p->outbox.clear();
      }
      if (flight.empty()) {
        advance_to(std::min(a_.deadline, b_.deadline));
        continue;
      }
      for (auto& tx : flight) {
        int copies = 1;
        if (wire && !wire(tx, copies)) continue;
        for (int i = 0; i < copies; ++i) deliver(tx);
      }
    }
    return true;
  }

  // Moves the clock to `at` (never back) and gives both sides a timeout.
  void advance_to(Instant at) {
    if (at > now_) now_ = at;
    if (now_ == not_happening()) return;
    for (PairPeer* p : {&a_, &b_}) {
      if (auto handled = p->rtc->handle_input(Input::timeout(now_)); !handled) p->errors.push_back(handled.error());
    }
  }

  bool established() const { return a_.rtc->sctp().established && b_.rtc->sctp().established; }

 private:
  Instant now_;
  PairPeer a_;
  PairPeer b_;
};

}  // namespace telvo::rtc::testing
