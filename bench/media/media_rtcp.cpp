// RTCP handling in memory: typical compound packets from a peer (a sender
// report with one report block, a source description, a NACK for two cached
// packets and a TWCC report), protected with AES-128-GCM SRTCP, go through
// the media session's RTCP path (unprotect, parse, flatten, apply), counted
// in microseconds per compound packet. Protecting them is not timed.
#include <benchmark/benchmark.h>

#include "engine/common/random.h"
#include "engine/media/rtcp/ntp_time.h"
#include "engine/media/session/session.h"
#include "tests/engine/media/test_crypto.h"
#include "tests/engine/media/test_session.h"

namespace {

using namespace telvo;
using namespace telvo::media;

constexpr size_t kBatch = 4096;

// The compound a browser sends about our video on SSRC 10 while it sends
// its own on SSRC 30.
std::vector<uint8_t> typical_compound(uint16_t nack_pid, Instant now) {
  SenderReport sr;
  sr.sender_info.ssrc = Ssrc{30};
  sr.sender_info.ntp_time = instant_to_unix_time(now);
  sr.sender_info.rtp_time = MediaTime{90000, Frequency{1}};
  ReceptionReport block;
  block.ssrc = Ssrc{10};
  block.max_seq = nack_pid;
  block.last_sr_time = compact_ntp(ntp_from_unix(instant_to_unix_time(now))) - 0x2000;
  block.last_sr_delay = 0x1000;
  sr.reports.push(block);
  Descriptions sdes;
  sdes.reports.push(Sdes{Ssrc{30}, {{SdesType::CNAME, "0123456789abcdef"}}});
  Twcc twcc;
  twcc.sender_ssrc = Ssrc{30};
  twcc.ssrc = Ssrc{10};
  twcc.status_count = 20;
  twcc.chunks = {RunChunk{PacketStatus::ReceivedSmallDelta, 20}};
  twcc.delta.assign(20, TwccDelta{false, 4});
  std::vector<uint8_t> out;
  for (const Rtcp& item : {Rtcp{sr}, Rtcp{sdes}, Rtcp{Nack{Ssrc{30}, Ssrc{10}, {{nack_pid, 0x0001}}}}, Rtcp{twcc}}) {
    item.write_to(out);
  }
  return out;
}

void RtcpHandling(benchmark::State& state) {
  Session session(MediaConfig{}, std::make_shared<SeededRandom>(3));
  const Mid mid = Mid::from_text("v");
  add_test_line(session, mid, sdp::MediaKind::Video, {Pt{96}});
  session.stream_tx_or_insert(Ssrc{10}, Ssrc{11}, {mid, std::nullopt}).reset_rtx(1000);
  session.stream_rx_or_insert(Ssrc{30}, std::nullopt, mid, std::nullopt);
  session.set_keying_material(test_crypto(), kTestProfile, test_keying_material(), false);
  SrtpContext peer(test_crypto(), kTestProfile, test_keying_material(), true);

  // 100 sent packets in the resend cache for the NACKs to find.
  Instant now = beginning_of_time() + std::chrono::seconds(1);
  const auto frame = std::make_shared<const std::vector<uint8_t>>(600, uint8_t{0x10});
  std::vector<uint16_t> sent;
  for (uint64_t i = 0; i < 100; ++i) {
    MediaWrite write;
    write.pt = Pt{96};
    write.time = MediaTime{i * 3000, Frequency{90000}};
    write.wallclock = now;
    write.data = frame;
    session.write(mid, std::move(write));
    (void)session.handle_timeout(now);
    while (session.poll_datagram(now)) {
    }
    sent.push_back(session.stream_tx(Ssrc{10})->last_sent_seq().wire());
  }

  std::vector<std::vector<uint8_t>> batch;
  size_t next = kBatch;
  uint64_t handled = 0;
  for (auto _ : state) {
    if (next == batch.size() || batch.empty()) {
      state.PauseTiming();
      batch.clear();
      for (size_t i = 0; i < kBatch; ++i) {
        batch.push_back(peer.protect_rtcp(typical_compound(sent[i % (sent.size() - 1)], now), 1500));
      }
      next = 0;
      // The resends the last batch asked for leave, as the send path would
      // take them.
      while (session.stream_tx(Ssrc{10})->next_packet(now)) {
      }
      state.ResumeTiming();
    }
    DirtyGuard guard;
    if (session.handle_rtcp(now, batch[next++], guard)) ++handled;
    now += std::chrono::microseconds(100);
  }
  if (handled == 0) state.SkipWithError("no compound was handled");
  // Printed as time with its SI prefix ("3.9us").
  state.counters["per_compound"] = benchmark::Counter(static_cast<double>(handled),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(static_cast<int64_t>(handled));
}
BENCHMARK(RtcpHandling);

}  // namespace

BENCHMARK_MAIN();
