#pragma once
// The depacketizer of one received payload type: turns the RTP payloads of
// one frame back into the codec's frame and tells where frames start and
// end.
#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "engine/media/codec/amr_wb.h"
#include "engine/media/codec/audio.h"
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
class PayloadDepacketizer {
 public:
  virtual ~PayloadDepacketizer() = default;
  virtual bool is_partition_head(std::span<const uint8_t> payload) const = 0;
  virtual bool is_partition_tail(bool marker, std::span<const uint8_t> payload) const = 0;
  virtual size_t output_size(size_t payload_bytes) const = 0;
  virtual DepacketizeResult depacketize(std::span<const uint8_t> payload, std::vector<uint8_t>& out,
                                        CodecExtra& extra) = 0;
};

class Depacketizer {
 public:
  // Formats that append the payload as it is, or keep nothing between
  // packets.
  struct PassThrough {};
  struct Opus {};
  struct Cn {};
  struct Null {};
  using Boxed = std::unique_ptr<PayloadDepacketizer>;
  using Kind = std::variant<PassThrough, Opus, Cn, Null, TelephoneEventDepacketizer, AmrWbDepacketizer,
                            H264Depacketizer, H265Depacketizer, H266Depacketizer, Vp8Depacketizer, Vp9Depacketizer,
                            Av1Depacketizer, Boxed>;

  // The depacketizer for `params`. RTX and RED payloads are unwrapped before
  // they get here and unknown codecs are never negotiated, so asking for one
  // of these stops the process.
  static Depacketizer make(const sdp::PayloadParams& params);
  static Depacketizer boxed(Boxed depacketizer);

  // Appends what `payload` holds of the frame to `out` and updates `extra`.
  // Malformed payloads give an error and may leave partial bytes in `out`;
  // the caller drops the whole frame then.
  DepacketizeResult depacketize(std::span<const uint8_t> payload, std::vector<uint8_t>& out, CodecExtra& extra);

  // Whether a packet begins a frame and whether it ends one.
  bool is_start(std::span<const uint8_t> payload) const;
  bool is_end(bool marker, std::span<const uint8_t> payload) const;

  // The output room to reserve for a frame of `payload_bytes` payload bytes
  // (start codes added for the H.26x formats; one report for telephone
  // events).
  size_t output_size(size_t payload_bytes) const;

  const Kind& kind() const { return kind_; }

 private:
  explicit Depacketizer(Kind kind) : kind_(std::move(kind)) {}
  Kind kind_;
};

}  // namespace telvo::media
