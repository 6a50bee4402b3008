/*
 * Turns session errors into two kinds of string: a Display sentence, and a Debug form giving the
 * variant name with its data. RtcError chooses the text by `kind_` and reads the matching
 * alternative of `payload_` with std::get, which throws on a mismatch, so the two must be paired
 * the way the factory functions pair them. The smaller wrapped errors render themselves and are
 * called from there. Debug names come from tables indexed by enum value, so table order and enum
 * order must agree.
 */
#include "engine/session/rtc_error.h"

#include <array>

#include "engine/common/text.h"

namespace telvo::rtc {

namespace {

// The lowercase spelling goes into display(); direction_name gives debug() the enum spelling of
// the same value.
std::string_view direction_word(sdp::Direction direction) {
  switch (direction) {
    case sdp::Direction::SendOnly: return "sendonly";
    case sdp::Direction::RecvOnly: return "recvonly";
    case sdp::Direction::SendRecv: return "sendrecv";
    case sdp::Direction::Inactive: return "inactive";
  }
  // Reached only for a value outside the enum. The switch has no default, so a compiler can warn
  // when a new enumerator lacks a case.
  return "inactive";
}

std::string_view direction_name(sdp::Direction direction) {
  switch (direction) {
    case sdp::Direction::SendOnly: return "SendOnly";
    case sdp::Direction::RecvOnly: return "RecvOnly";
    case sdp::Direction::SendRecv: return "SendRecv";
    case sdp::Direction::Inactive: return "Inactive";
  }
  return "Inactive";
}

// Used by both display() and debug(). Whatever is not Pli reads as Fir, so a third kind would need
// its own branch.
std::string_view feedback_name(media::FeedbackKind kind) { return kind == media::FeedbackKind::Pli ? "Pli" : "Fir"; }

// An absent rid prints as None, which keeps it distinct from a rid in both forms of
// NoReceiverSource.
std::string optional_rid_debug(const std::optional<Rid>& rid) {
  return rid ? "Some(" + rid->debug_string() + ")" : "None";
}

// A text in double quotes with quotes and backslashes escaped.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // The backslash goes in ahead of the character it escapes, so a"b comes out as "a\"b". Other
    // characters, newlines included, pass through unchanged.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string RtpError::display() const { return kind == Kind::ParseHeader ? "Failed to parse RTP header" : text; }

std::string NetError::display() const { return kind == Kind::Io ? io.text : stun.display(); }

std::string RtcSctpError::display() const {
  switch (kind) {
    // `proto` is optional: a Proto error built without one gives an empty text here, and debug()
    // then prints the bare name.
    case Kind::Proto: return proto ? proto->to_string() : std::string();
    case Kind::WriteBeforeEstablished: return "Write on a stream before it was established";
    case Kind::DcepOpenTooSmall: return "DCEP open message too small";
    case Kind::DcepIncorrectMessageType: return "DCEP incorrect message type";
    case Kind::DcepBadUtf8: return "DCEP bad UTF-8 string";
    case Kind::InvalidSnap: return "Invalid SNAP token";
  }
  return {};
}

std::string RtcSctpError::debug() const {
  // Must follow the order of RtcSctpError::Kind. If the size is raised but a name is forgotten,
  // the array still compiles and the last entry is an empty string.
  static constexpr std::array<std::string_view, 6> kNames = {
      "Proto", "WriteBeforeEstablished", "DcepOpenTooSmall", "DcepIncorrectMessageType", "DcepBadUtf8", "InvalidSnap"};
  std::string name(kNames[static_cast<size_t>(kind)]);
  if (kind == Kind::Proto && proto) return name + "(" + proto->debug_string() + ")";
  return name;
}

std::string_view debug_name(RtcError::Kind kind) {
  // Indexed by the numeric value of the kind, counted from RemoteSdp = 0: Packet is 5 and Net is
  // 14. A kind inserted in the middle needs its name at the same place, or the later names shift
  // by one.
  static constexpr std::array<std::string_view, 19> kNames = {
      "RemoteSdp",           "Sdp",           "Rtp",
      "Io",                  "Dtls",          "Packet",
      "UnknownPt",           "UnknownRid",    "NoSenderSource",
      "ResendRequiresRtxPt", "NotSendingDirection", "NotReceivingDirection",
      "NoReceiverSource",    "FeedbackNotEnabled",  "Net",
      "Ice",                 "Sctp",          "ChangesOutOfOrder",
      "WriteWithoutPoll"};
  return kNames[static_cast<size_t>(kind)];
}

std::string RtcError::display() const {
  switch (kind_) {
    case Kind::RemoteSdp: return "remote sdp: " + remote_sdp_text();
    case Kind::Sdp: return sdp_error().display();
    case Kind::Rtp: return std::get<RtpError>(payload_).display();
    case Kind::Io: return io_error().text;
    case Kind::Dtls: return dtls_error().display();
    case Kind::Packet: {
      const auto& p = std::get<PacketFailure>(payload_);
      return format("{} {} {}", p.mid.text(), static_cast<int>(p.pt.value), p.error.text());
    }
    case Kind::UnknownPt: return format("PT is unknown {}", static_cast<int>(std::get<Pt>(payload_).value));
    case Kind::UnknownRid: return "RID is unknown " + std::get<Rid>(payload_).text();
    case Kind::NoSenderSource: return "No sender source";
    case Kind::ResendRequiresRtxPt: return "When outgoing stream has RTX, write_rtp must be called with rtp_pt set";
    case Kind::NotSendingDirection:
      return "Direction does not allow sending: " + std::string(direction_word(std::get<sdp::Direction>(payload_)));
    case Kind::NotReceivingDirection: return "Direction does not allow receiving";
    case Kind::NoReceiverSource:
      // With no rid this reads "No receiver source (rid: None)".
      return "No receiver source (rid: " + optional_rid_debug(std::get<std::optional<Rid>>(payload_)) + ")";
    case Kind::FeedbackNotEnabled:
      return "Requested feedback is not enabled: " + std::string(feedback_name(std::get<media::FeedbackKind>(payload_)));
    case Kind::Net: return net_error().display();
    case Kind::Ice: return std::get<IceError>(payload_).display();
    case Kind::Sctp: return sctp_error().display();
    case Kind::ChangesOutOfOrder: return "Changes made out of order";
    case Kind::WriteWithoutPoll: return "Consecutive calls to write() without poll_output() in between";
  }
  return {};
}

std::string RtcError::debug() const {
  std::string name(debug_name(kind_));
  // `name` is captured by reference and not changed, so Sctp holding InvalidSnap becomes
  // "Sctp(InvalidSnap)".
  auto wrap = [&](const std::string& inner) { return name + "(" + inner + ")"; };
  switch (kind_) {
    case Kind::RemoteSdp: return wrap(quoted(remote_sdp_text()));
    case Kind::Sdp:
      // Two levels of parentheses: the inner one is opened and closed here and wrap adds the
      // outer, giving Sdp(ParseError("...")).
      return wrap(std::string(sdp_error().kind == sdp::SdpError::Kind::ParseError ? "ParseError(" : "Inconsistent(") +
                  quoted(sdp_error().text) + ")");
    case Kind::Packet: {
      const auto& p = std::get<PacketFailure>(payload_);
      // Only the name of the packet error appears here; its full text is in display().
      return wrap(p.mid.debug_string() + ", " + p.pt.debug_string() + ", " + std::string(p.error.debug_name()));
    }
    case Kind::UnknownPt: return wrap(std::get<Pt>(payload_).debug_string());
    case Kind::UnknownRid: return wrap(std::get<Rid>(payload_).debug_string());
    case Kind::NotSendingDirection: return wrap(std::string(direction_name(std::get<sdp::Direction>(payload_))));
    case Kind::NoReceiverSource: return wrap(optional_rid_debug(std::get<std::optional<Rid>>(payload_)));
    case Kind::FeedbackNotEnabled: return wrap(std::string(feedback_name(std::get<media::FeedbackKind>(payload_))));
    case Kind::Sctp: return wrap(sctp_error().debug());
    // The wrapped errors' debug forms are their texts; none holds a secret.
    case Kind::Rtp:
    case Kind::Io:
    case Kind::Dtls:
    case Kind::Net:
    // display() picks the wrapped error's text by the same `kind_`, so an Rtp error of kind
    // ParseHeader prints as Rtp("Failed to parse RTP header").
    case Kind::Ice: return wrap(quoted(display()));
    case Kind::NoSenderSource:
    case Kind::ResendRequiresRtxPt:
    case Kind::NotReceivingDirection:
    case Kind::ChangesOutOfOrder:
    case Kind::WriteWithoutPoll: return name;
  }
  return name;
}

}  // namespace telvo::rtc
