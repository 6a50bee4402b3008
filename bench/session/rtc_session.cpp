// The engine session's costs: two sessions in memory from the first poll to
// an Established association (construction and the offer/answer exchange
// are outside the timed part), and one data message whose datagram is about
// 1100 bytes through the whole stack once ICE has nominated: channel write,
// SCTP, DTLS encryption, classification, decryption, SCTP intake and the
// ChannelData event, with the peer's SACKs going back. The clock is
// simulated, so the figures are CPU time.
#include <benchmark/benchmark.h>

#include <memory>

#include "tests/engine/session/rtc/rtc_pair.h"

namespace {

namespace t = telvo::rtc::testing;

void BM_PairToEstablished(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto pair = std::make_unique<t::RtcPair>();
    auto answers = pair->negotiate();
    if (!answers.first || !answers.second) state.SkipWithError("answer refused");
    state.ResumeTiming();
    pair->run([&] { return pair->established(); });
    if (!pair->established()) state.SkipWithError("not established");
    state.PauseTiming();
    pair.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PairToEstablished)->Unit(benchmark::kMillisecond);

// 12 bytes of SCTP common header, 16 of DATA chunk header and 37 of DTLS
// 1.2 AES-GCM record overhead around the message make an 1100-byte datagram.
constexpr size_t kMessage = 1100 - 12 - 16 - 37;

void BM_DataDatagramThroughTheStack(benchmark::State& state) {
  t::RtcPair pair;
  (void)pair.negotiate();
  pair.run([&] {
    return pair.established() && pair.a().first<telvo::rtc::Event::ChannelOpen>() &&
           pair.b().first<telvo::rtc::Event::ChannelOpen>();
  });
  const auto* open = pair.a().first<telvo::rtc::Event::ChannelOpen>();
  if (open == nullptr) {
    state.SkipWithError("channel not open");
    return;
  }
  const auto id = open->id;
  const std::vector<uint8_t> message(kMessage, 0x5A);
  uint64_t datagram_bytes = 0;
  uint64_t datagrams = 0;
  for (auto _ : state) {
    auto channel = pair.a().rtc->channel(id);
    if (!channel || !channel->write(message).value_or(false)) {
      state.SkipWithError("write refused");
      break;
    }
    pair.run([&] { return pair.b().count<telvo::rtc::ChannelData>() == 1; }, 50,
             [&](telvo::rtc::Transmit& tx, int&) {
               if (tx.destination == pair.b().address) {
                 datagram_bytes += tx.contents.size();
                 ++datagrams;
               }
               return true;
             });
    pair.b().events.clear();
    pair.a().events.clear();
  }
  state.counters["datagram_bytes"] =
      benchmark::Counter(datagrams ? static_cast<double>(datagram_bytes) / static_cast<double>(datagrams) : 0);
}
BENCHMARK(BM_DataDatagramThroughTheStack)->Unit(benchmark::kNanosecond);

}  // namespace
