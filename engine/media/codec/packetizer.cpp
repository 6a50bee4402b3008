/*
 * Chooses a payload format once, when the packetizer is built, and sends each frame to it
 * afterwards. The choice lives in a variant: empty tag types stand for formats served by free
 * functions, while the other alternatives are objects that may carry state from frame to frame.
 * One instance must therefore serve a single stream, with its frames passed in order.
 */
#include "engine/media/codec/packetizer.h"

#include "engine/common/fatal.h"
#include "engine/media/codec/audio.h"
#include "engine/media/codec/overload.h"

namespace telvo::media {

Packetizer Packetizer::make(const sdp::PayloadParams& params, std::optional<Rid> rid, bool vp9_layered,
                            RandomSource& random) {
  using sdp::Codec;
  // The explicit return type lets each case return its own class and have it converted to the
  // variant.
  auto kind = [&]() -> Kind {
    switch (params.codec) {
      case Codec::Pcmu:
      case Codec::Pcma: return G711{};
      case Codec::G722: return G722{};
      case Codec::Opus: return Opus{};
      case Codec::Cn: return Cn{};
      case Codec::TelephoneEvent: return TelephoneEvent{};
      case Codec::Null: return Null{};
      // An absent octet-align parameter counts as false.
      case Codec::AmrWb: return AmrWbPacketizer(params.format.octet_align.value_or(false));
      case Codec::H264: return H264Packetizer(params.format.packetization_mode == uint8_t{0});
      case Codec::H265: return H265Packetizer(h26x_uses_don(params));
      case Codec::H266: return H266Packetizer(h26x_uses_don(params));
      case Codec::Vp8: return Vp8Packetizer();
      // Only the low 16 bits of the random draw are passed on.
      case Codec::Vp9: return Vp9Packetizer(vp9_layered, static_cast<uint16_t>(random.next_u32()));
      case Codec::Av1: return Av1Packetizer();
      case Codec::Rtx: fatal("Cant instantiate packetizer for RTX codec");
      case Codec::Red: fatal("Cant instantiate packetizer for RED codec");
      case Codec::Unknown: break;
    }
    fatal("Cant instantiate packetizer for unknown codec");
  }();
  const uint32_t clock_rate = params.codec == sdp::Codec::G722 ? 8000 : params.clock_rate;
  return Packetizer(params.pt, rid, clock_rate, std::move(kind));
}

Packetizer Packetizer::boxed(Pt pt, std::optional<Rid> rid, uint32_t clock_rate, Boxed packetizer) {
  // Checked here because packetize dereferences the pointer without testing it.
  fatal_unless(packetizer != nullptr, "boxed packetizer must exist");
  return Packetizer(pt, rid, clock_rate, std::move(packetizer));
}

PacketizeResult Packetizer::packetize(size_t budget, std::span<const uint8_t> frame) {
  // The lambdas naming a type win over the generic one, which takes the remaining alternatives and
  // calls their own packetize. Boxed needs its own entry since it is a pointer.
  return std::visit(Overload{
                        [&](G711&) { return packetize_split(budget, frame); },
                        [&](G722&) { return packetize_split(budget, frame); },
                        [&](Opus&) { return packetize_split(budget, frame); },
                        [&](Cn&) { return packetize_whole(budget, frame); },
                        [&](TelephoneEvent&) { return packetize_whole(budget, frame); },
                        [&](Null&) { return packetize_null(frame); },
                        [&](Boxed& boxed) { return boxed->packetize(budget, frame); },
                        [&](auto& codec) { return codec.packetize(budget, frame); },
                    },
                    kind_);
}

}  // namespace telvo::media
