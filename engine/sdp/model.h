#pragma once
// The SDP data model: one offer or answer as the session part and its
// m-sections, each a list of typed attribute lines in line order. Plain
// values that own their texts and lists; the writer turns them into text and
// the parser builds them from text.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "engine/common/candidate.h"
#include "engine/common/ids.h"
#include "engine/sdp/codec.h"
#include "engine/sdp/extension.h"
#include "engine/sdp/fmtp_params.h"

namespace telvo::sdp {

// One b= line: type and value kept as text, never interpreted.
struct Bandwidth {
  std::string typ;
  std::string val;
  bool operator==(const Bandwidth&) const = default;
};

// The media word of an m= line; `Unknown` keeps the word as read.
class MediaType {
 public:
  enum class Kind : uint8_t { Audio = 0, Video = 1, Application = 2, Unknown = 3 };
  static MediaType audio() { return MediaType(Kind::Audio); }
  static MediaType video() { return MediaType(Kind::Video); }
  static MediaType application() { return MediaType(Kind::Application); }
  static MediaType unknown(std::string text) { return MediaType(Kind::Unknown, std::move(text)); }

  Kind kind() const { return kind_; }
  // "audio", "video", "application", or the held word.
  std::string_view text() const;
  // For error messages: "Audio", ..., or Unknown("word") with the word
  // quoted and escaped.
  std::string debug_text() const;

  bool operator==(const MediaType&) const = default;

 private:
  explicit MediaType(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// The transport of an m-section. Read "DTLS/SCTP" is still `Sctp`.
enum class Proto : uint8_t { Srtp = 0, Sctp = 1 };
// "UDP/TLS/RTP/SAVPF" or "UDP/DTLS/SCTP".
std::string_view proto_text(Proto proto);

// The DTLS role of an a=setup line (RFC 5763 section 5).
enum class Setup : uint8_t { ActPass = 0, Active = 1, Passive = 2 };
// "actpass", "active" or "passive".
std::string_view setup_text(Setup setup);

// A media direction; selects its attribute kind (see `direction_attribute`).
enum class Direction : uint8_t { SendOnly = 0, RecvOnly = 1, SendRecv = 2, Inactive = 3 };

// The media kind that chooses payload parameters for a local m-line.
enum class MediaKind : uint8_t { Audio = 0, Video = 1 };

// A certificate fingerprint (RFC 8122): hash function name as written and
// the digest bytes. Also what the DTLS check compares the peer's certificate
// against.
struct Fingerprint {
  std::string hash_func;
  std::vector<uint8_t> bytes;

  // Appends the digest as upper-case hex pairs joined by ':' ("AB:01:FF");
  // an empty digest appends nothing.
  void hex_text(std::string& out) const;
  std::string fmt_hex() const;
  bool operator==(const Fingerprint&) const = default;
};

// How strongly a hash name is preferred: "sha-256" 0, "sha-1" 1, any other
// 2 (ASCII case-insensitive). Lower is stronger.
int fingerprint_hash_kind(std::string_view hash_name);

// One stream of an a=simulcast direction list (RFC 8853).
struct SimulcastLayer {
  std::string rid;
  bool active = true;  // false: paused, written with a leading '~'
  // Only local media fill these; they become the a=rid restrictions.
  std::optional<std::vector<std::pair<std::string, std::string>>> attributes;
  bool operator==(const SimulcastLayer&) const = default;
};

// Appends one direction list of an a=simulcast line: the layers joined by
// ';', each paused one with a leading '~'.
void write_simulcast_list(const std::vector<SimulcastLayer>& layers, std::string& out);

// One session-level a= line.
struct SessionAttribute {
  struct Group {
    std::string semantics;
    std::vector<Mid> mids;
    bool operator==(const Group&) const = default;
  };
  struct MsidSemantic {
    std::string semantic;
    std::vector<std::string> stream_ids;
    bool operator==(const MsidSemantic&) const = default;
  };
  struct ExtmapAllowMixed {
    bool operator==(const ExtmapAllowMixed&) const = default;
  };
  struct IceLite {
    bool operator==(const IceLite&) const = default;
  };
  struct IceUfrag {
    std::string value;
    bool operator==(const IceUfrag&) const = default;
  };
  struct IcePwd {
    std::string value;
    bool operator==(const IcePwd&) const = default;
  };
  struct IceOptions {
    std::string value;
    bool operator==(const IceOptions&) const = default;
  };
  struct Fingerprint {
    sdp::Fingerprint value;
    bool operator==(const Fingerprint&) const = default;
  };
  struct Setup {
    sdp::Setup value;
    bool operator==(const Setup&) const = default;
  };
  struct Candidate {
    telvo::Candidate value;
    bool operator==(const Candidate&) const = default;
  };
  struct EndOfCandidates {
    bool operator==(const EndOfCandidates&) const = default;
  };
  // Any other line: everything after "a=" up to the line end.
  struct Unrecognised {
    std::string text;
    bool operator==(const Unrecognised&) const = default;
  };

  // The kinds in their declared order; `value.index()` is the kind number.
  using Value = std::variant<Group, MsidSemantic, ExtmapAllowMixed, IceLite, IceUfrag, IcePwd, IceOptions,
                             Fingerprint, Setup, Candidate, EndOfCandidates, Unrecognised>;

  template <class T>
    requires std::is_constructible_v<Value, T&&>
  SessionAttribute(T&& v) : value(std::forward<T>(v)) {}  // NOLINT: every kind converts

  // Appends the line with its CR LF.
  void write_line(std::string& out) const;

  Value value;
  bool operator==(const SessionAttribute&) const = default;
};

// One media-level a= line.
struct MediaAttribute {
  struct Rtcp {
    std::string value;
    bool operator==(const Rtcp&) const = default;
  };
  struct IceUfrag {
    std::string value;
    bool operator==(const IceUfrag&) const = default;
  };
  struct IcePwd {
    std::string value;
    bool operator==(const IcePwd&) const = default;
  };
  struct IceOptions {
    std::string value;
    bool operator==(const IceOptions&) const = default;
  };
  struct Fingerprint {
    sdp::Fingerprint value;
    bool operator==(const Fingerprint&) const = default;
  };
  struct Setup {
    sdp::Setup value;
    bool operator==(const Setup&) const = default;
  };
  struct Mid {
    telvo::Mid value;
    bool operator==(const Mid&) const = default;
  };
  struct SctpPort {
    uint16_t value;
    bool operator==(const SctpPort&) const = default;
  };
  struct MaxMessageSize {
    uint64_t value;
    bool operator==(const MaxMessageSize&) const = default;
  };
  // Standard Base64 of an SCTP INIT chunk (SNAP).
  struct SctpInit {
    std::string value;
    bool operator==(const SctpInit&) const = default;
  };
  // The direction an a=extmap line may carry is not kept.
  struct ExtMap {
    // As read, 0 to 255: check it before it selects anything (the media
    // extension map has slots 1 to 16 only).
    uint8_t id;
    Extension ext;
    bool operator==(const ExtMap&) const = default;
  };
  struct RecvOnly {
    bool operator==(const RecvOnly&) const = default;
  };
  struct SendRecv {
    bool operator==(const SendRecv&) const = default;
  };
  struct SendOnly {
    bool operator==(const SendOnly&) const = default;
  };
  struct Inactive {
    bool operator==(const Inactive&) const = default;
  };
  struct Msid {
    std::string stream_id;
    std::string track_id;
    bool operator==(const Msid&) const = default;
  };
  struct RtcpMux {
    bool operator==(const RtcpMux&) const = default;
  };
  struct RtcpMuxOnly {
    bool operator==(const RtcpMuxOnly&) const = default;
  };
  struct RtcpRsize {
    bool operator==(const RtcpRsize&) const = default;
  };
  struct Candidate {
    telvo::Candidate value;
    bool operator==(const Candidate&) const = default;
  };
  struct EndOfCandidates {
    bool operator==(const EndOfCandidates&) const = default;
  };
  struct RtpMap {
    Pt pt;
    Codec codec;
    uint32_t clock_rate;
    std::optional<uint8_t> channels;
    bool operator==(const RtpMap&) const = default;
  };
  struct RtcpFb {
    Pt pt;
    std::string value;  // e.g. "nack pli"
    bool operator==(const RtcpFb&) const = default;
  };
  struct Fmtp {
    Pt pt;
    std::vector<FormatParam> params;
    bool operator==(const Fmtp&) const = default;
  };
  struct Rid {
    std::string id;
    std::vector<Pt> pts;
    std::vector<std::pair<std::string, std::string>> restrictions;
    std::string direction;  // "send" or "recv"
    bool operator==(const Rid&) const = default;
  };
  // At least one list is non-empty; a suppressed one is kept but not written.
  struct Simulcast {
    std::vector<SimulcastLayer> send;
    std::vector<SimulcastLayer> recv;
    bool suppressed = false;
    bool operator==(const Simulcast&) const = default;
  };
  struct SsrcGroup {
    std::string semantics;
    std::vector<telvo::Ssrc> ssrcs;
    bool operator==(const SsrcGroup&) const = default;
  };
  struct Ssrc {
    telvo::Ssrc ssrc;
    std::string attr;
    std::string value;
    bool operator==(const Ssrc&) const = default;
  };
  // Any other line: everything after "a=" up to the line end.
  struct Unrecognised {
    std::string text;
    bool operator==(const Unrecognised&) const = default;
  };

  // The kinds in their declared order; `value.index()` is the kind number.
  using Value = std::variant<Rtcp, IceUfrag, IcePwd, IceOptions, Fingerprint, Setup, Mid, SctpPort, MaxMessageSize,
                             SctpInit, ExtMap, RecvOnly, SendRecv, SendOnly, Inactive, Msid, RtcpMux, RtcpMuxOnly,
                             RtcpRsize, Candidate, EndOfCandidates, RtpMap, RtcpFb, Fmtp, Rid, Simulcast, SsrcGroup,
                             Ssrc, Unrecognised>;

  template <class T>
    requires std::is_constructible_v<Value, T&&>
  MediaAttribute(T&& v) : value(std::forward<T>(v)) {}  // NOLINT: every kind converts

  // Whether this is one of the four direction lines.
  bool is_direction() const;

  // Appends the line with its CR LF; an fmtp line whose parameters write
  // nothing and a suppressed simulcast line append nothing.
  void write_line(std::string& out) const;

  Value value;
  bool operator==(const MediaAttribute&) const = default;
};

// The attribute line a direction is written as.
MediaAttribute direction_attribute(Direction direction);

// The session part of a document.
struct SdpSession {
  std::vector<SessionAttribute> attrs;
  std::optional<Bandwidth> bandwidth;
  uint64_t id = 0;  // the origin line's session id

  // Appends the "v=" line through the last session attribute line.
  void write_text(std::string& out) const;
  bool operator==(const SdpSession&) const = default;
};

// One m-section.
struct MediaLine {
  std::vector<Pt> pts;  // the m= line's format list
  std::vector<MediaAttribute> attrs;
  std::optional<Bandwidth> bandwidth;
  MediaType typ = MediaType::application();
  bool disabled = false;  // written with port 0 instead of 9
  Proto proto = Proto::Sctp;

  // The first a=mid of the line; stops the process when there is none
  // (parsed and locally built lines always hold one).
  Mid mid() const;

  // Appends the "m=" line through the last attribute line.
  void write_text(std::string& out) const;
  // The m-section consistency rules, in order; the message of the first
  // that fails, or none. Shared by the parser and answer acceptance.
  std::optional<std::string> check() const;
  bool operator==(const MediaLine&) const = default;
};

struct SdpError;

// One SDP document.
struct Sdp {
  SdpSession session;
  std::vector<MediaLine> media_lines;

  // The whole document: the session part, then every m-section in order.
  std::string to_text() const;
  // Reads a remote description; a refused text gives a parse error whose
  // text is the parse report (where and why reading stopped).
  static std::expected<Sdp, SdpError> parse(std::string_view text);
  bool operator==(const Sdp&) const = default;
};

// An error of SDP handling, displayed "SDP parse: {}" or
// "SDP inconsistent: {}".
struct SdpError {
  enum class Kind : uint8_t { ParseError, Inconsistent };
  Kind kind;
  std::string text;

  static SdpError parse_error(std::string text) { return {Kind::ParseError, std::move(text)}; }
  static SdpError inconsistent(std::string text) { return {Kind::Inconsistent, std::move(text)}; }
  std::string display() const;
  bool operator==(const SdpError&) const = default;
};

}  // namespace telvo::sdp
