// Arbitrary payloads through every depacketizer, keeping each one's state
// across the payloads of one input, and the same bytes as a frame through
// every packetizer. Input: one selector byte (codec, DON / octet-align
// flag), then payloads each preceded by a one-byte length.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/common/fatal.h"
#include "engine/common/random.h"
#include "engine/media/codec/depacketizer.h"
#include "engine/media/codec/packetizer.h"

namespace {

using telvo::sdp::Codec;

constexpr Codec kCodecs[] = {Codec::Opus, Codec::Pcmu, Codec::Pcma, Codec::G722, Codec::Cn,
                             Codec::AmrWb, Codec::H264, Codec::H265, Codec::H266, Codec::Vp8,
                             Codec::Vp9, Codec::Av1, Codec::TelephoneEvent, Codec::Null};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::span<const uint8_t> input(data, size);
  const uint8_t selector = input[0];
  telvo::sdp::PayloadParams params;
  params.pt = telvo::Pt{96};
  params.codec = kCodecs[(selector & 0x7F) % std::size(kCodecs)];
  params.clock_rate = 8000;
  if (selector & 0x80) {
    params.format.sprop_max_don_diff = 1;
    params.format.octet_align = true;
  }
  auto depacketizer = telvo::media::Depacketizer::make(params);
  std::vector<uint8_t> frame;
  telvo::media::CodecExtra extra;
  auto rest = input.subspan(1);
  while (!rest.empty()) {
    const size_t len = std::min<size_t>(rest[0], rest.size() - 1);
    auto payload = rest.subspan(1, len);
    rest = rest.subspan(1 + len);
    (void)depacketizer.is_start(payload);
    (void)depacketizer.is_end(true, payload);
    if (!depacketizer.depacketize(payload, frame, extra)) frame.clear();
  }

  telvo::SeededRandom random(1);
  auto packetizer = telvo::media::Packetizer::make(params, std::nullopt, (selector & 0x40) != 0, random);
  const size_t budget = 1 + selector % 97;
  if (auto payloads = packetizer.packetize(budget, input.subspan(1))) {
    for (const auto& p : *payloads) {
      // H.26x cap the budget themselves; only null may exceed it.
      telvo::fatal_unless(params.codec == Codec::Null || p.size() <= budget, "payload above the budget");
    }
  }
  return 0;
}
