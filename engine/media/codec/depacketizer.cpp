/*
 * Chooses one payload format when it is built and passes each later call on to it through the
 * variant `kind_`. `make` maps a negotiated codec to a built-in format and `boxed` takes one from
 * the application. Bytes of units that span packets are kept inside the chosen format, so payloads
 * of different streams must not share an object.
 */
#include "engine/media/codec/depacketizer.h"

#include <algorithm>

#include "engine/common/fatal.h"
#include "engine/media/codec/overload.h"

namespace telvo::media {

namespace {

// Codecs where a frame spans packets and each packet says where it sits.
template <class T>
concept FrameAware = requires(std::span<const uint8_t> p) {
  { T::is_start(p) } -> std::same_as<bool>;
  { T::is_end(true, p) } -> std::same_as<bool>;
};

}  // namespace

Depacketizer Depacketizer::make(const sdp::PayloadParams& params) {
  using sdp::Codec;
  // The lambda gives all cases the one return type `Kind`, although each builds a different
  // format.
  auto kind = [&]() -> Kind {
    switch (params.codec) {
      case Codec::Pcmu:
      case Codec::Pcma:
      case Codec::G722: return PassThrough{};
      case Codec::Opus: return Opus{};
      case Codec::Cn: return Cn{};
      case Codec::Null: return Null{};
      case Codec::TelephoneEvent: return TelephoneEventDepacketizer(params.clock_rate);
      // An unset `octet_align` counts as false, the default of the AMR payload format.
      case Codec::AmrWb: return AmrWbDepacketizer(params.format.octet_align.value_or(false));
      case Codec::H264: return H264Depacketizer();
      // With DON in use, packets carry order bytes that must be stepped over; taken as unit sizes
      // or data they would shift all that follows.
      case Codec::H265: return H265Depacketizer(h26x_uses_don(params));
      case Codec::H266: return H266Depacketizer(h26x_uses_don(params));
      case Codec::Vp8: return Vp8Depacketizer();
      case Codec::Vp9: return Vp9Depacketizer();
      case Codec::Av1: return Av1Depacketizer();
      case Codec::Rtx: fatal("Cant instantiate depacketizer for RTX codec");
      case Codec::Red: fatal("Cant instantiate depacketizer for RED codec");
      // Goes to the shared `fatal` below, which also catches a value outside the enumeration.
      case Codec::Unknown: break;
    }
    fatal("Cant instantiate depacketizer for unknown codec");
  }();
  // `Kind` may hold a `unique_ptr`, so it can only be moved.
  return Depacketizer(std::move(kind));
}

Depacketizer Depacketizer::boxed(Boxed depacketizer) {
  // Checked once here, because the other methods call through the pointer without a test.
  fatal_unless(depacketizer != nullptr, "boxed depacketizer must exist");
  return Depacketizer(std::move(depacketizer));
}

DepacketizeResult Depacketizer::depacketize(std::span<const uint8_t> payload, std::vector<uint8_t>& out,
                                            CodecExtra& extra) {
  // The lambdas with a named type win over the generic one, which takes the formats whose
  // `depacketize` also fills `extra`. AMR-WB is named because its method has no such argument. The
  // pass-through and comfort noise paths leave `extra` as it was.
  return std::visit(Overload{
                        [&](PassThrough&) { return depacketize_passthrough(payload, out); },
                        [&](Opus&) { return depacketize_passthrough(payload, out); },
                        [&](Null&) { return depacketize_passthrough(payload, out); },
                        [&](Cn&) { return depacketize_cn(payload, out); },
                        [&](AmrWbDepacketizer& d) { return d.depacketize(payload, out); },
                        [&](Boxed& d) { return d->depacketize(payload, out, extra); },
                        [&](auto& d) { return d.depacketize(payload, out, extra); },
                    },
                    kind_);
}

bool Depacketizer::is_start(std::span<const uint8_t> payload) const {
  // Formats without the static `is_start` and `is_end` pair count each packet as a whole frame, so
  // it is always a start.
  return std::visit(Overload{
                        [&](const Boxed& d) { return d->is_partition_head(payload); },
                        [&]<class T>(const T&) {
                          if constexpr (FrameAware<T>) return T::is_start(payload);
                          else return true;
                        },
                    },
                    kind_);
}

bool Depacketizer::is_end(bool marker, std::span<const uint8_t> payload) const {
  // For a format outside the concept the marker bit has no say: every packet ends its frame.
  return std::visit(Overload{
                        [&](const Boxed& d) { return d->is_partition_tail(marker, payload); },
                        [&]<class T>(const T&) {
                          if constexpr (FrameAware<T>) return T::is_end(marker, payload);
                          else return true;
                        },
                    },
                    kind_);
}

size_t Depacketizer::output_size(size_t payload_bytes) const {
  // The H.26x sizes allow 4 bytes per full 1200 payload bytes plus 4 more: 3000 bytes give 3000 +
  // 8 + 4 = 3012. This is an estimate for reserving, not a limit, since many small units can need
  // more start codes.
  return std::visit(Overload{
                        [&](const Boxed& d) { return d->output_size(payload_bytes); },
                        [&](const H264Depacketizer&) { return payload_bytes + 4 * (payload_bytes / 1200) + 4; },
                        [&](const H265Depacketizer&) { return payload_bytes + 4 * (payload_bytes / 1200) + 4; },
                        [&](const H266Depacketizer&) { return payload_bytes + 4 * (payload_bytes / 1200) + 4; },
                        [&](const TelephoneEventDepacketizer&) { return std::min<size_t>(payload_bytes, 4); },
                        [&](const auto&) { return payload_bytes; },
                    },
                    kind_);
}

}  // namespace telvo::media
