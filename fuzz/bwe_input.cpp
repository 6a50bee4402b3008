// Peer-driven input to the bandwidth estimator and the pacer: packets sent
// at fuzz-chosen instants, fuzz-made TWCC reports applied to the send
// register and handed to the estimator, timeout steps with fuzz-chosen time
// jumps, and fuzz-made queue reports to the paced pacer. Nothing may stop
// the process, and the estimate stays within its bounds.
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/common/byte_reader.h"
#include "engine/common/fatal.h"
#include "engine/media/bwe/bwe.h"
#include "engine/media/pacer/media_pacer.h"
#include "engine/media/streams/twcc_register.h"

namespace {

using namespace telvo;
using namespace telvo::media;

void check_estimate(const Bwe& bwe) {
  const auto e = bwe.last_estimate();
  fatal_unless(e && e->as_f64() >= RateControl::kMinBps && e->as_f64() <= RateControl::kMaxBps,
               "estimate out of bounds");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader in(std::span<const uint8_t>(data, size));
  Bwe bwe(Bitrate::mbps(1));
  PacerBudget budget;
  budget.set_rate(Bitrate::mbps(1));
  MediaPacer pacer = MediaPacer::paced(Bitrate::mbps(1));
  TwccSendRegister sent;
  Instant now = Instant::from_nanos(1'000'000'000'000);
  uint64_t seq = 0;
  while (auto op = in.u8()) {
    switch (*op % 4) {
      case 0: {  // a burst of sends, `gap` microseconds apart
        const auto n = in.u8();
        const auto gap = in.u16();
        if (!n || !gap) return 0;
        for (uint8_t i = 0; i < *n; ++i) {
          now += std::chrono::microseconds(*gap);
          sent.register_send(TwccSeq{seq++}, now, 1200);
          pacer.register_send(now, 1200, SendQueueId{});
        }
        break;
      }
      case 1: {  // a report body from the input
        const auto len = in.u8();
        if (!len) return 0;
        const auto body = in.bytes(std::min<size_t>(*len, in.remaining()));
        auto twcc = Twcc::parse(*body);
        if (!twcc) break;
        // Counted back from the newest sent packet, so reports mostly land.
        twcc->base_seq = static_cast<uint16_t>(seq - 1 - twcc->base_seq);
        const uint64_t counter = sent.apply_report(*twcc, now);
        const auto records = sent.records_of_report(counter);
        if (!records.empty()) {
          bwe.handle_report(records, now, budget);
          pacer.set_rates(*bwe.last_estimate(), bwe.overusing(), true);
        }
        break;
      }
      case 2: {  // time passes, sometimes a great deal
        const auto jump = in.u32();
        if (!jump) return 0;
        now += (*op & 0x80) ? std::chrono::seconds(*jump) : Duration(std::chrono::microseconds(*jump));
        bwe.handle_timeout(now, *op & 0x40, budget);
        break;
      }
      case 3: {  // a queue report
        const auto packets = in.u16();
        const auto bytes = in.u32();
        const auto waited = in.u32();
        if (!packets || !bytes || !waited) return 0;
        PacerQueueReport r;
        r.created_at = now;
        r.packet_count = *packets;
        r.size = uint64_t{*bytes} * 1000;
        r.queue_time_origin = std::chrono::milliseconds(*waited);
        r.priority = static_cast<QueuePriority>(*op % 3);
        r.unpaced = *op & 0x80;
        r.first_unsent = now;
        r.use_for_padding = *op & 0x40;
        pacer.handle_timeout(now, {r});
        (void)pacer.poll_queue();
        (void)pacer.take_padding_request();
        break;
      }
    }
    check_estimate(bwe);
  }
  return 0;
}
