// A depacketizing buffer fed arbitrary sequence numbers, timestamps, flags,
// arrivals and payloads, popped at arbitrary instants with and without a
// hold-back time and a stored give-up deadline. Input: a selector byte
// (codec, reorder limit), then records of a control byte, a 16-bit
// sequence step, a 16-bit timestamp step, a time step byte, a length byte
// and that many payload bytes.
#include <cstdint>
#include <span>
#include <vector>

#include "engine/common/byte_reader.h"
#include "engine/common/fatal.h"
#include "engine/media/streams/depacketizing_buffer.h"

namespace {

using telvo::sdp::Codec;

constexpr Codec kCodecs[] = {Codec::Opus, Codec::Pcmu, Codec::Cn,  Codec::AmrWb, Codec::H264, Codec::H265,
                             Codec::H266, Codec::Vp8,  Codec::Vp9, Codec::Av1,   Codec::TelephoneEvent,
                             Codec::Null};
constexpr size_t kLimits[] = {0, 1, 3, 30};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  telvo::ByteReader in(std::span<const uint8_t>(data, size));
  const auto selector = in.u8();
  if (!selector) return 0;
  telvo::sdp::PayloadParams params;
  params.pt = telvo::Pt{96};
  params.codec = kCodecs[(*selector & 0x3F) % std::size(kCodecs)];
  params.clock_rate = 90000;
  telvo::media::DepacketizingBuffer buffer(params, kLimits[*selector >> 6]);

  telvo::Instant now = telvo::beginning_of_time();
  uint64_t seq = 1000;
  uint32_t ts = 0;
  for (;;) {
    const auto control = in.u8();
    const auto seq_step = in.u16();
    const auto ts_step = in.u16();
    const auto time_step = in.u8();
    const auto length = in.u8();
    if (!control || !seq_step || !ts_step || !time_step || !length) break;
    const auto payload = in.bytes(*length);
    if (!payload) break;
    // Steps are signed so that packets also go backwards.
    seq += static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(*seq_step)));
    ts += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(*ts_step)));
    now += std::chrono::milliseconds(*time_step * 8);

    telvo::media::ReceivedPacket p;
    p.header.sequence_number = static_cast<uint16_t>(seq);
    p.header.timestamp = ts;
    p.header.marker = (*control & 0x01) != 0;
    p.seq = telvo::SeqNo{seq};
    p.time = telvo::MediaTime{ts, telvo::Frequency{90000}};
    p.arrival = now;
    p.payload = telvo::SharedBytes::copy_of(*payload);
    const auto start = (*control >> 1) % 3;
    buffer.push(std::move(p), start == 0   ? telvo::media::StartFlag::No
                              : start == 1 ? telvo::media::StartFlag::Yes
                                           : telvo::media::StartFlag::Detect);
    if (*control & 0x08) buffer.set_give_up_deadline((*control & 0x10) ? telvo::OptInstant(now) : std::nullopt);
    const std::optional<telvo::Duration> hold =
        (*control & 0x20) ? std::nullopt : std::optional<telvo::Duration>(std::chrono::seconds(1));
    (void)buffer.deadline(hold);
    for (int rounds = 0; rounds < 8; ++rounds) {
      auto r = buffer.pop(now, hold);
      if (!r) break;
      if (*r) telvo::fatal_unless(!(*r)->packets.empty(), "a frame without packets");
    }
    telvo::fatal_unless(buffer.size() <= telvo::media::DepacketizingBuffer::kMaxEntries, "buffer over its bound");
  }
  return 0;
}
