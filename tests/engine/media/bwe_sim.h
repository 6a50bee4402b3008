#pragma once
// A sender, a bottleneck link and a TWCC-reporting receiver in simulated
// time, wired through the real TWCC registers into the bandwidth estimator.
#include <deque>
#include <functional>

#include "engine/media/bwe/bwe.h"
#include "engine/media/streams/twcc_register.h"

namespace telvo::media::sim {

using namespace std::chrono_literals;

struct LinkConfig {
  double initial_bps = 1'000'000;
  double capacity_bps = 1'000'000;
  Duration one_way = 20ms;
  Duration buffer = 200ms;  // queueing beyond this is tail-dropped
  double random_loss = 0;   // 0 to 1
  uint16_t packet_size = 1200;
};

// Sends at the estimate, one step per millisecond; the receiver reports
// every 50 ms. The estimator's time-driven steps run after each report and
// at its own deadline, as the engine's poll loop would run them.
class BottleneckSim {
 public:
  explicit BottleneckSim(LinkConfig c) : cfg(c), bwe(Bitrate(c.initial_bps)), now(Instant::from_nanos(0) + 1000s) {
    budget.set_rate(Bitrate(c.initial_bps));
  }

  void run(Duration d) {
    const Instant end = now + d;
    while (now < end) step();
  }

  void step() {
    now += 1ms;
    send();
    while (!in_flight.empty() && in_flight.front().first <= now) {
      recv.update_seq(TwccSeq{in_flight.front().second}, in_flight.front().first);
      in_flight.pop_front();
    }
    if (++ticks % 50 == 0) {
      while (auto report = recv.build_report(Ssrc(1), 1150)) reports.emplace_back(now + cfg.one_way, *report);
    }
    while (!reports.empty() && reports.front().first <= now) {
      const Twcc& report = reports.front().second;
      const uint64_t counter = sent.apply_report(report, now);
      const auto records = sent.records_of_report(counter);
      if (!records.empty()) {
        bwe.handle_report(records, now, budget);
        ++handled;
      }
      if (on_report) on_report(report, records);
      reports.pop_front();
      // Every received datagram ends with the session's timeout step.
      bwe.handle_timeout(now, true, budget);
    }
    if (now >= bwe.next_update()) bwe.handle_timeout(now, true, budget);
    if (bwe.overusing()) saw_overuse = true;
  }

  double estimate() const { return bwe.last_estimate()->as_f64(); }

  LinkConfig cfg;
  Bwe bwe;
  PacerBudget budget;
  Instant now;
  bool saw_overuse = false;
  uint64_t handled = 0;
  std::function<void(const Twcc&, const std::vector<const TwccSendRecord*>&)> on_report;

 private:
  void send() {
    credit += estimate() * 1e-3 / 8;
    while (credit >= cfg.packet_size) {
      credit -= cfg.packet_size;
      sent.register_send(TwccSeq{seq}, now, cfg.packet_size);
      budget.spend(cfg.packet_size, now);
      if (!lost_at_random()) {
        const Instant start = std::max(now, link_free);
        const Instant done = start + Duration(static_cast<int64_t>(cfg.packet_size * 8 / cfg.capacity_bps * 1e9));
        if (done - now <= cfg.buffer) {
          link_free = done;
          in_flight.emplace_back(done + cfg.one_way, seq);
        }
      }
      ++seq;
    }
  }
  bool lost_at_random() {
    rng = rng * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(rng >> 11) / 9007199254740992.0 < cfg.random_loss;
  }

  TwccSendRegister sent;
  TwccRecvRegister recv;
  std::deque<std::pair<Instant, uint64_t>> in_flight;
  std::deque<std::pair<Instant, Twcc>> reports;
  Instant link_free;
  double credit = 0;
  uint64_t seq = 0;
  uint64_t ticks = 0;
  uint64_t rng = 42;
};

}  // namespace telvo::media::sim
