#pragma once
// The codec kinds an a=rtpmap line names, with the names they are read by and
// written as.
#include <cstdint>
#include <string_view>

namespace telvo::sdp {

// The codec of one payload type. Kinds Opus..AmrWb are the audio codecs,
// H264..Av1 the video codecs; `Null` is never read, `Unknown` keeps nothing
// of the name it came from.
enum class Codec : uint8_t {
  Opus = 0,
  Pcmu,
  Pcma,
  G722,
  Cn,
  AmrWb,
  H264,
  H265,
  H266,
  Vp8,
  Vp9,
  Av1,
  TelephoneEvent,
  Rtx,
  Red,
  Null,
  Unknown,
};

// The codec an rtpmap encoding name stands for: the whole name compared
// ASCII case-insensitively, nothing trimmed; anything else is `Unknown`.
Codec codec_from_name(std::string_view name);

// The name written in a=rtpmap lines ("opus", "PCMU", "VP8", ..., "unknown").
std::string_view codec_name(Codec codec);

// Audio codecs (Opus to AMR-WB) and video codecs (H.264 to AV1).
constexpr bool is_audio(Codec codec) { return codec <= Codec::AmrWb; }
constexpr bool is_video(Codec codec) { return codec >= Codec::H264 && codec <= Codec::Av1; }

}  // namespace telvo::sdp
