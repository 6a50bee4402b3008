#pragma once
// The RTP header-extension kinds as SDP names them in a=extmap lines
// (RFC 8285): the fixed kinds the engine knows by URI, and a kind that keeps
// any other URI read from SDP.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace telvo::sdp {

// One header-extension kind. The fixed kinds compare by kind; an extension
// known only by its URI compares by that URI text.
class Extension {
 public:
  enum class Kind : uint8_t {
    AbsSendTime,
    AbsCaptureTime,
    SsrcAudioLevel,
    Toffset,
    VideoOrientation,
    TransportWideCc,
    PlayoutDelay,
    VideoContentType,
    VideoTiming,
    RtpStreamId,
    RepairedRtpStreamId,
    Mid,
    FrameMarking,
    ColorSpace,
    UnknownUri,
  };

  // A fixed kind (not `UnknownUri`).
  explicit Extension(Kind kind);
  // The kind whose URI is exactly `uri` (case-sensitive), else an
  // `UnknownUri` extension holding the text.
  static Extension from_uri(std::string_view uri);

  Kind kind() const { return kind_; }
  // The URI written in a=extmap lines: the table's for a fixed kind, the
  // held text for `UnknownUri`. Valid as long as this extension is.
  std::string_view as_uri() const;

  bool operator==(const Extension& other) const;

 private:
  Extension(Kind kind, std::string uri) : kind_(kind), uri_(std::move(uri)) {}
  Kind kind_;
  std::string uri_;  // only for `UnknownUri`
};

}  // namespace telvo::sdp
