/*
 * Turns the model's enums into SDP words or attribute kinds, ranks fingerprint hashes and searches
 * attribute lists. Nothing here changes the object it is asked about. Most texts come back as
 * views, while the escaped and error texts are built as new strings.
 */
#include "engine/sdp/model.h"

#include <cstdio>

#include "engine/common/fatal.h"
#include "engine/common/text.h"

namespace telvo::sdp {

std::string_view MediaType::text() const {
  switch (kind_) {
    case Kind::Audio: return "audio";
    case Kind::Video: return "video";
    case Kind::Application: return "application";
    case Kind::Unknown: break;
  }
  // Borrows from this object, so the view must not outlive it.
  return text_;
}

std::string MediaType::debug_text() const {
  switch (kind_) {
    case Kind::Audio: return "Audio";
    case Kind::Video: return "Video";
    case Kind::Application: return "Application";
    case Kind::Unknown: break;
  }
  std::string out = "Unknown(\"";
  for (char c : text_) {
    // A plain char may be negative, and a UTF-8 byte such as 0xC3 would then pass the control test
    // below; unsigned, it is kept as is.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\0') {
      out += "\\0";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7F) {
      char esc[12];
      std::snprintf(esc, sizeof esc, "\\u{%x}", u);
      out += esc;
    } else {
      out += c;
    }
  }
  out += "\")";
  return out;
}

// A third enumerator would silently get the SCTP text.
std::string_view proto_text(Proto proto) { return proto == Proto::Srtp ? "UDP/TLS/RTP/SAVPF" : "UDP/DTLS/SCTP"; }

std::string_view setup_text(Setup setup) {
  switch (setup) {
    case Setup::ActPass: return "actpass";
    case Setup::Active: return "active";
    case Setup::Passive: return "passive";
  }
  // Reached only by a value outside the three enumerators.
  return "actpass";
}

int fingerprint_hash_kind(std::string_view hash_name) {
  if (ascii_iequals(hash_name, "sha-256")) return 0;
  if (ascii_iequals(hash_name, "sha-1")) return 1;
  return 2;
}

bool MediaAttribute::is_direction() const {
  // The same four kinds that direction_attribute produces, so the two must change together.
  return std::holds_alternative<RecvOnly>(value) || std::holds_alternative<SendRecv>(value) ||
         std::holds_alternative<SendOnly>(value) || std::holds_alternative<Inactive>(value);
}

MediaAttribute direction_attribute(Direction direction) {
  switch (direction) {
    case Direction::SendOnly: return MediaAttribute::SendOnly{};
    case Direction::RecvOnly: return MediaAttribute::RecvOnly{};
    case Direction::SendRecv: return MediaAttribute::SendRecv{};
    case Direction::Inactive: return MediaAttribute::Inactive{};
  }
  return MediaAttribute::Inactive{};
}

Mid MediaLine::mid() const {
  for (const auto& attr : attrs) {
    if (const auto* mid = std::get_if<MediaAttribute::Mid>(&attr.value)) return mid->value;
  }
  // No return follows, so fatal must not come back.
  fatal("missing a=mid");
}

std::string SdpError::display() const {
  // Only the prefix depends on kind: Inconsistent with "x" gives "SDP inconsistent: x".
  return (kind == Kind::ParseError ? "SDP parse: " : "SDP inconsistent: ") + text;
}

}  // namespace telvo::sdp
