#pragma once
// The engine session's one error type, `RtcError`, and the smaller errors it
// wraps. Every variant has a fixed Debug name and a fixed English Display
// text; wrapped errors print their own text in place of "{}". No error
// carries a numeric code, and none carries keying material.
#include <optional>
#include <string>
#include <variant>

#include "engine/common/crypto.h"
#include "engine/common/ids.h"
#include "engine/media/codec/packet_error.h"
#include "engine/media/rtcp/feedback_kind.h"
#include "engine/sctp/error.h"
#include "engine/sdp/model.h"
#include "engine/session/dtls/dtls_error.h"
#include "engine/session/ice/ice_error.h"
#include "engine/session/ice/stun_error.h"

namespace telvo::rtc {

// An operating-system style I/O condition: its kind and its own text.
struct IoError {
  enum class Kind : uint8_t { InvalidData, WouldBlock, Other };
  Kind kind = Kind::Other;
  std::string text;
  bool operator==(const IoError&) const = default;
};

// Errors of the RTP send and receive interfaces.
struct RtpError {
  enum class Kind : uint8_t { CryptoError, Io, ParseHeader };
  Kind kind = Kind::ParseHeader;
  std::string text;  // the crypto or I/O error's own text
  // The crypto error's text, the I/O error's text, or "Failed to parse RTP header".
  std::string display() const;
  bool operator==(const RtpError&) const = default;
};

// Errors met while reading network input: the socket layer's or STUN's.
struct NetError {
  enum class Kind : uint8_t { Io, Stun };
  Kind kind = Kind::Stun;
  IoError io;
  StunError stun;
  std::string display() const;
};

// The SCTP part's and the data channels' errors.
struct RtcSctpError {
  enum class Kind : uint8_t {
    Proto,
    WriteBeforeEstablished,
    DcepOpenTooSmall,
    DcepIncorrectMessageType,
    DcepBadUtf8,
    InvalidSnap,
  };
  Kind kind = Kind::Proto;
  std::optional<sctp::SctpError> proto;  // set for Proto

  static RtcSctpError of(sctp::SctpError error) { return {Kind::Proto, std::move(error)}; }
  static RtcSctpError of(Kind kind) { return {kind, std::nullopt}; }
  // The association error's own text, or the variant's fixed text.
  std::string display() const;
  std::string debug() const;
  bool operator==(const RtcSctpError&) const = default;
};

// The engine session's error.
class RtcError {
 public:
  enum class Kind : uint8_t {
    RemoteSdp = 0,
    Sdp,
    Rtp,
    Io,
    Dtls,
    Packet,
    UnknownPt,
    UnknownRid,
    NoSenderSource,
    ResendRequiresRtxPt,
    NotSendingDirection,
    NotReceivingDirection,
    NoReceiverSource,
    FeedbackNotEnabled,
    Net,
    Ice,
    Sctp,
    ChangesOutOfOrder,
    WriteWithoutPoll,
  };

  // The media line, payload type and payload-format error of `Packet`.
  struct PacketFailure {
    Mid mid;
    Pt pt;
    media::PacketError error;
  };

  static RtcError remote_sdp(std::string text) { return RtcError(Kind::RemoteSdp, std::move(text)); }
  static RtcError sdp(sdp::SdpError error) { return RtcError(Kind::Sdp, std::move(error)); }
  static RtcError rtp(RtpError error) { return RtcError(Kind::Rtp, std::move(error)); }
  static RtcError io(IoError error) { return RtcError(Kind::Io, std::move(error)); }
  static RtcError dtls(DtlsError error) { return RtcError(Kind::Dtls, std::move(error)); }
  static RtcError packet(Mid mid, Pt pt, media::PacketError error) {
    return RtcError(Kind::Packet, PacketFailure{mid, pt, std::move(error)});
  }
  static RtcError unknown_pt(Pt pt) { return RtcError(Kind::UnknownPt, pt); }
  static RtcError unknown_rid(Rid rid) { return RtcError(Kind::UnknownRid, rid); }
  static RtcError not_sending_direction(sdp::Direction direction) {
    return RtcError(Kind::NotSendingDirection, direction);
  }
  static RtcError no_receiver_source(std::optional<Rid> rid) { return RtcError(Kind::NoReceiverSource, rid); }
  static RtcError feedback_not_enabled(media::FeedbackKind kind) { return RtcError(Kind::FeedbackNotEnabled, kind); }
  static RtcError net(NetError error) { return RtcError(Kind::Net, std::move(error)); }
  static RtcError ice(IceError error) { return RtcError(Kind::Ice, std::move(error)); }
  static RtcError sctp(RtcSctpError error) { return RtcError(Kind::Sctp, std::move(error)); }
  static RtcError sctp(sctp::SctpError error) { return sctp(RtcSctpError::of(std::move(error))); }
  // The variants without data: NoSenderSource, ResendRequiresRtxPt,
  // NotReceivingDirection, ChangesOutOfOrder, WriteWithoutPoll.
  static RtcError of(Kind kind) { return RtcError(kind, std::monostate{}); }

  Kind kind() const { return kind_; }
  // The payloads; each is valid only for its kinds.
  const std::string& remote_sdp_text() const { return std::get<std::string>(payload_); }
  const sdp::SdpError& sdp_error() const { return std::get<sdp::SdpError>(payload_); }
  const DtlsError& dtls_error() const { return std::get<DtlsError>(payload_); }
  const IoError& io_error() const { return std::get<IoError>(payload_); }
  const NetError& net_error() const { return std::get<NetError>(payload_); }
  const RtcSctpError& sctp_error() const { return std::get<RtcSctpError>(payload_); }

  // The fixed English text ("remote sdp: {}", "Changes made out of order", ...).
  std::string display() const;
  // The variant name with its data in parentheses ("ChangesOutOfOrder",
  // "FeedbackNotEnabled(Fir)", "RemoteSdp(\"missing a=fingerprint\")").
  std::string debug() const;

 private:
  using Payload = std::variant<std::monostate, std::string, sdp::SdpError, RtpError, IoError, DtlsError, PacketFailure,
                               Pt, Rid, sdp::Direction, std::optional<Rid>, media::FeedbackKind, NetError, IceError,
                               RtcSctpError>;
  RtcError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

// The Debug name of a kind ("RemoteSdp", "Sdp", ...).
std::string_view debug_name(RtcError::Kind kind);

}  // namespace telvo::rtc
