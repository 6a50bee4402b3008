// The SDP writer: every line ends with CR LF, nothing is folded or trimmed,
// and the same model always gives the same text.
#include <string>

#include "engine/common/fatal.h"
#include "engine/sdp/model.h"

namespace telvo::sdp {

namespace {

// The two write_text methods spell the same line end inside their fixed literals, so a change here
// alone would not reach those lines.
constexpr std::string_view kCrLf = "\r\n";
// The origin line's user name and version text.
constexpr std::string_view kOriginUser = "velmo-0.26.0";

// Merges several lambdas into one object whose call operators overload each other, so std::visit
// picks the lambda by the type of the alternative held. The visitors below have no catch-all
// lambda, so an alternative that none of their lambdas accepts is a compile error, not a line
// silently left out.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Lets Overloaded{...} deduce its bases from the lambdas, whose types cannot be spelled out.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Taking the number as 64 bits matters for narrow types: a one-byte integer added straight to the
// string would go in as a character, while here 96 becomes the two digits "96".
void append_number(std::string& out, uint64_t n) { out += std::to_string(n); }

// Shared by the session and media visitors, so the attribute reads the same at both levels. The
// hash name is copied as the model holds it; bytes 0x0A 0xFF under sha-256 give
// "a=fingerprint:sha-256 0A:FF".
void write_fingerprint(const Fingerprint& fp, std::string& out) {
  out += "a=fingerprint:";
  out += fp.hash_func;
  out += ' ';
  fp.hex_text(out);
  out += kCrLf;
}

// An absent bandwidth writes no line at all, so callers pass the optional on without testing it.
void write_bandwidth(const std::optional<Bandwidth>& bandwidth, std::string& out) {
  if (!bandwidth) return;
  out += "b=";
  out += bandwidth->typ;
  out += ':';
  out += bandwidth->val;
  out += kCrLf;
}

// Flag attributes pass an empty text. Callers that have already appended the start of a line pass
// an empty head, and the call then only adds the last part and the line end.
void write_text_line(std::string_view head, std::string_view text, std::string& out) {
  out += head;
  out += text;
  out += kCrLf;
}

void write_fmtp(const MediaAttribute::Fmtp& fmtp, std::string& out) {
  // Parameters that write nothing are left out entirely, so the line never
  // holds an empty parameter or a trailing ';'; a line left with no
  // parameter at all is not written.
  std::string params;
  for (const auto& param : fmtp.params) {
    const size_t before = params.size();
    if (before > 0) params += ';';
    param.write_text(params);
    // A parameter that wrote nothing leaves just the separator added for it, which is cut off
    // again. With "a=1" collected, before is 3 and the ';' makes 4; a size still at 3 + 1 shrinks
    // back to 3. The first parameter has no separator, so its size is compared with 0.
    if (params.size() == before + (before > 0 ? 1 : 0)) params.resize(before);
  }
  if (params.empty()) return;
  out += "a=fmtp:";
  append_number(out, fmtp.pt.value);
  out += ' ';
  out += params;
  out += kCrLf;
}

// Both the payload types and the restrictions are optional. Id "hi", direction "send", types 96
// and 97 and one restriction give "a=rid:hi send pt=96,97;max-width=1280"; with neither list the
// line ends after the direction.
void write_rid(const MediaAttribute::Rid& rid, std::string& out) {
  out += "a=rid:";
  out += rid.id;
  out += ' ';
  out += rid.direction;
  if (!rid.pts.empty()) {
    out += " pt=";
    for (size_t i = 0; i < rid.pts.size(); ++i) {
      if (i > 0) out += ',';
      append_number(out, rid.pts[i].value);
    }
  }
  if (!rid.restrictions.empty()) {
    // The payload type list counts as the first parameter, so restrictions continue it with ';'.
    // Without it they open the parameter part themselves and need the space instead: "a=rid:hi
    // send max-width=1280".
    out += rid.pts.empty() ? ' ' : ';';
    for (size_t i = 0; i < rid.restrictions.size(); ++i) {
      if (i > 0) out += ';';
      out += rid.restrictions[i].first;
      out += '=';
      out += rid.restrictions[i].second;
    }
  }
  out += kCrLf;
}

// Sending "hi" and a paused "lo" while receiving "x" gives "a=simulcast:send hi;~lo recv x". A
// direction without layers is left out together with its keyword.
void write_simulcast(const MediaAttribute::Simulcast& simulcast, std::string& out) {
  // Tested ahead of the suppressed flag, so even an attribute that will not be written must name a
  // layer in some direction.
  fatal_unless(!simulcast.send.empty() || !simulcast.recv.empty(), "Empty a=simulcast");
  if (simulcast.suppressed) return;
  out += "a=simulcast:";
  if (!simulcast.send.empty()) {
    out += "send ";
    write_simulcast_list(simulcast.send, out);
  }
  if (!simulcast.send.empty() && !simulcast.recv.empty()) out += ' ';
  if (!simulcast.recv.empty()) {
    out += "recv ";
    write_simulcast_list(simulcast.recv, out);
  }
  out += kCrLf;
}

}  // namespace

// Appends to out without clearing it, which lets write_fingerprint build its line in place. Each
// byte becomes two upper-case digits with colons only in between; an empty fingerprint appends
// nothing.
void Fingerprint::hex_text(std::string& out) const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ':';
    // The high half goes first: 0xAB gives index 10, 'A', then index 11, 'B'. Small values keep
    // their leading zero, so 0x05 is "05".
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
}

std::string Fingerprint::fmt_hex() const {
  std::string out;
  hex_text(out);
  return out;
}

// A '~' in front of the rid marks a layer that is not active. An empty list appends nothing, so
// write_simulcast tests for that before it writes the direction keyword.
void write_simulcast_list(const std::vector<SimulcastLayer>& layers, std::string& out) {
  for (size_t i = 0; i < layers.size(); ++i) {
    if (i > 0) out += ';';
    if (!layers[i].active) out += '~';
    out += layers[i].rid;
  }
}

// Each alternative appends exactly one complete line, so the order of lines in the text is simply
// the order of the attributes in the list.
void SessionAttribute::write_line(std::string& out) const {
  using A = SessionAttribute;
  std::visit(Overloaded{
                 [&](const A::Group& g) {
                   out += "a=group:";
                   out += g.semantics;
                   // The space goes before each mid, so a group without mids ends right after its
                   // semantics: "a=group:BUNDLE 0 1" against "a=group:BUNDLE".
                   for (const auto& mid : g.mids) {
                     out += ' ';
                     out += mid.text();
                   }
                   out += kCrLf;
                 },
                 [&](const A::MsidSemantic& m) {
                   out += "a=msid-semantic: ";
                   out += m.semantic;
                   // Written whether or not stream ids follow, so with an empty list the line ends
                   // in this space.
                   out += ' ';
                   for (size_t i = 0; i < m.stream_ids.size(); ++i) {
                     if (i > 0) out += ' ';
                     out += m.stream_ids[i];
                   }
                   out += kCrLf;
                 },
                 [&](const A::ExtmapAllowMixed&) { write_text_line("a=extmap-allow-mixed", "", out); },
                 [&](const A::IceLite&) { write_text_line("a=ice-lite", "", out); },
                 [&](const A::IceUfrag& v) { write_text_line("a=ice-ufrag:", v.value, out); },
                 [&](const A::IcePwd& v) { write_text_line("a=ice-pwd:", v.value, out); },
                 [&](const A::IceOptions& v) { write_text_line("a=ice-options:", v.value, out); },
                 [&](const A::Fingerprint& v) { write_fingerprint(v.value, out); },
                 [&](const A::Setup& v) { write_text_line("a=setup:", setup_text(v.value), out); },
                 [&](const A::Candidate& v) { write_text_line("a=", v.value.to_sdp_string(), out); },
                 [&](const A::EndOfCandidates&) { write_text_line("a=end-of-candidates", "", out); },
                 [&](const A::Unrecognised& v) { write_text_line("a=", v.text, out); },
             },
             value);
}

// Appends one line for the alternative held, with two exceptions that can append nothing: an fmtp
// whose parameters are all empty, and a suppressed simulcast.
void MediaAttribute::write_line(std::string& out) const {
  using A = MediaAttribute;
  std::visit(Overloaded{
                 [&](const A::Rtcp& v) { write_text_line("a=rtcp:", v.value, out); },
                 [&](const A::IceUfrag& v) { write_text_line("a=ice-ufrag:", v.value, out); },
                 [&](const A::IcePwd& v) { write_text_line("a=ice-pwd:", v.value, out); },
                 [&](const A::IceOptions& v) { write_text_line("a=ice-options:", v.value, out); },
                 [&](const A::Fingerprint& v) { write_fingerprint(v.value, out); },
                 [&](const A::Setup& v) { write_text_line("a=setup:", setup_text(v.value), out); },
                 [&](const A::Mid& v) { write_text_line("a=mid:", v.value.text(), out); },
                 [&](const A::SctpPort& v) { write_text_line("a=sctp-port:", std::to_string(v.value), out); },
                 [&](const A::MaxMessageSize& v) {
                   write_text_line("a=max-message-size:", std::to_string(v.value), out);
                 },
                 [&](const A::SctpInit& v) { write_text_line("a=sctp-init:", v.value, out); },
                 [&](const A::ExtMap& v) {
                   out += "a=extmap:";
                   append_number(out, v.id);
                   out += ' ';
                   write_text_line("", v.ext.as_uri(), out);
                 },
                 [&](const A::RecvOnly&) { write_text_line("a=recvonly", "", out); },
                 [&](const A::SendRecv&) { write_text_line("a=sendrecv", "", out); },
                 [&](const A::SendOnly&) { write_text_line("a=sendonly", "", out); },
                 [&](const A::Inactive&) { write_text_line("a=inactive", "", out); },
                 [&](const A::Msid& v) {
                   out += "a=msid:";
                   out += v.stream_id;
                   out += ' ';
                   write_text_line("", v.track_id, out);
                 },
                 [&](const A::RtcpMux&) { write_text_line("a=rtcp-mux", "", out); },
                 [&](const A::RtcpMuxOnly&) { write_text_line("a=rtcp-mux-only", "", out); },
                 [&](const A::RtcpRsize&) { write_text_line("a=rtcp-rsize", "", out); },
                 [&](const A::Candidate& v) { write_text_line("a=", v.value.to_sdp_string(), out); },
                 [&](const A::EndOfCandidates&) { write_text_line("a=end-of-candidates", "", out); },
                 [&](const A::RtpMap& v) {
                   out += "a=rtpmap:";
                   append_number(out, v.pt.value);
                   out += ' ';
                   out += codec_name(v.codec);
                   out += '/';
                   append_number(out, v.clock_rate);
                   // Only a codec with a channel count gets the third part: "a=rtpmap:111
                   // opus/48000/2" against "a=rtpmap:96 VP8/90000".
                   if (v.channels) {
                     out += '/';
                     append_number(out, *v.channels);
                   }
                   out += kCrLf;
                 },
                 [&](const A::RtcpFb& v) {
                   out += "a=rtcp-fb:";
                   append_number(out, v.pt.value);
                   out += ' ';
                   write_text_line("", v.value, out);
                 },
                 [&](const A::Fmtp& v) { write_fmtp(v, out); },
                 [&](const A::Rid& v) { write_rid(v, out); },
                 [&](const A::Simulcast& v) { write_simulcast(v, out); },
                 [&](const A::SsrcGroup& v) {
                   out += "a=ssrc-group:";
                   out += v.semantics;
                   for (const auto ssrc : v.ssrcs) {
                     out += ' ';
                     append_number(out, ssrc.value);
                   }
                   out += kCrLf;
                 },
                 [&](const A::Ssrc& v) {
                   out += "a=ssrc:";
                   append_number(out, v.ssrc.value);
                   out += ' ';
                   out += v.attr;
                   // The colon is written even when the value is empty, so attr and value cannot
                   // be told apart from a bare attribute by its absence.
                   out += ':';
                   write_text_line("", v.value, out);
                 },
                 [&](const A::Unrecognised& v) { write_text_line("a=", v.text, out); },
             },
             value);
}

void SdpSession::write_text(std::string& out) const {
  out += "v=0\r\no=";
  out += kOriginUser;
  out += ' ';
  append_number(out, id);
  out += " 2 IN IP4 0.0.0.0\r\ns=-\r\n";
  write_bandwidth(bandwidth, out);
  out += "t=0 0\r\n";
  for (const auto& attr : attrs) attr.write_line(out);
}

void MediaLine::write_text(std::string& out) const {
  out += "m=";
  out += typ.text();
  // Port 0 is how SDP marks a media section as rejected or switched off. Port 9 is the customary
  // placeholder when the real addresses come from ICE candidates.
  out += disabled ? " 0 " : " 9 ";
  out += proto_text(proto);
  out += ' ';
  // A data channel section names a fixed format and has no payload types, so pts is not looked at
  // here.
  if (typ.kind() == MediaType::Kind::Application) {
    out += "webrtc-datachannel";
  } else if (pts.empty()) {
    out += '0';
  } else {
    for (size_t i = 0; i < pts.size(); ++i) {
      if (i > 0) out += ' ';
      append_number(out, pts[i].value);
    }
  }
  // Ends the m= line and adds the connection line, which SDP places before the bandwidth and the
  // attributes.
  out += "\r\nc=IN IP4 0.0.0.0\r\n";
  write_bandwidth(bandwidth, out);
  for (const auto& attr : attrs) attr.write_line(out);
}

std::string Sdp::to_text() const {
  std::string out;
  // Only an estimate to save regrowth: two media lines reserve 512 + 2 * 256 = 1024 bytes, and
  // longer text still fits by growing.
  out.reserve(512 + 256 * media_lines.size());
  // The session part must come first, because attributes after an m= line belong to that media
  // section.
  session.write_text(out);
  for (const auto& line : media_lines) line.write_text(out);
  return out;
}

}  // namespace telvo::sdp
