#pragma once
// The packetizer of one payload type (and rid) of a send stream: picks the
// payload format from the codec and keeps its state between frames.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "engine/common/ids.h"
#include "engine/common/random.h"
#include "engine/media/codec/amr_wb.h"
#include "engine/media/codec/av1.h"
#include "engine/media/codec/codec_frame.h"
#include "engine/media/codec/h264.h"
#include "engine/media/codec/h265.h"
#include "engine/media/codec/h266.h"
#include "engine/media/codec/vp8.h"
#include "engine/media/codec/vp9.h"
#include "engine/sdp/payload_params.h"

namespace telvo::media {

// A payload format supplied by the application instead of a built-in one.
class PayloadPacketizer {
 public:
  virtual ~PayloadPacketizer() = default;
  virtual PacketizeResult packetize(size_t budget, std::span<const uint8_t> frame) = 0;
};

class Packetizer {
 public:
  // Formats without state between frames.
  struct G711 {};
  struct G722 {};
  struct Opus {};
  struct Cn {};
  struct TelephoneEvent {};
  struct Null {};
  using Boxed = std::unique_ptr<PayloadPacketizer>;
  using Kind = std::variant<G711, G722, Opus, Cn, TelephoneEvent, Null, AmrWbPacketizer, H264Packetizer,
                            H265Packetizer, H266Packetizer, Vp8Packetizer, Vp9Packetizer, Av1Packetizer, Boxed>;

  // The packetizer for `params`; `vp9_layered` is the session's VP9 setting
  // and `random` draws the first VP9 picture id. RTX, RED and unknown codecs
  // have none: asking for one is a misuse that stops the process.
  static Packetizer make(const sdp::PayloadParams& params, std::optional<Rid> rid, bool vp9_layered,
                         RandomSource& random);
  // A packetizer that hands every frame to the application's own format.
  static Packetizer boxed(Pt pt, std::optional<Rid> rid, uint32_t clock_rate, Boxed packetizer);

  // The payloads of one frame, each at most `budget` bytes (but see the
  // format notes). An empty frame or a zero budget gives none, except for
  // the null format.
  PacketizeResult packetize(size_t budget, std::span<const uint8_t> frame);

  Pt pt() const { return pt_; }
  const std::optional<Rid>& rid() const { return rid_; }
  // The RTP clock rate: the payload type's, but 8000 for G.722 (RFC 3551).
  uint32_t clock_rate() const { return clock_rate_; }
  const Kind& kind() const { return kind_; }

 private:
  Packetizer(Pt pt, std::optional<Rid> rid, uint32_t clock_rate, Kind kind)
      : pt_(pt), rid_(rid), clock_rate_(clock_rate), kind_(std::move(kind)) {}
  Pt pt_;
  std::optional<Rid> rid_;
  uint32_t clock_rate_;
  Kind kind_;
};

}  // namespace telvo::media
