#include "engine/sdp/grammar/candidate_line.h"

#include <cstring>

namespace telvo::sdp {

Candidate candidate_from(const CandidateFields& fields) {
  Candidate candidate;
  candidate.explicit_foundation = std::string(fields.foundation);
  candidate.component = fields.component;
  candidate.protocol = fields.protocol;
  candidate.explicit_priority = fields.priority;
  candidate.address = SocketAddr(fields.ip, fields.port);
  candidate.kind = fields.kind;
  candidate.local = candidate.kind == CandidateKind::Host ? candidate.address
                                                          : SocketAddr(IpAddr::unspecified(fields.ip.family()), 0);
  candidate.related_address = fields.related_address;
  candidate.tcptype = fields.tcptype;
  if (fields.ufrag) candidate.ufrag = std::string(*fields.ufrag);
  return candidate;
}

namespace {

// A reading position over the line for the quick read.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  size_t offset() const { return offset_; }
  // The keyword if it is next.
  [[gnu::always_inline]] bool take(std::string_view keyword) {
    if (text_.size() - offset_ < keyword.size()) return false;
    if (std::memcmp(text_.data() + offset_, keyword.data(), keyword.size()) != 0) return false;
    offset_ += keyword.size();
    return true;
  }
  // One or more bytes other than space, CR and LF: a non-space token, since
  // no byte of a longer UTF-8 character is one of those three.
  [[gnu::always_inline]] std::optional<std::string_view> token() {
    const char* const start = text_.data() + offset_;
    const char* const end = text_.data() + text_.size();
    const char* at = start;
    while (at < end && takes(static_cast<unsigned char>(*at))) ++at;
    if (at == start) return std::nullopt;
    offset_ += static_cast<size_t>(at - start);
    return std::string_view(start, static_cast<size_t>(at - start));
  }
  // A token converted as the grammar converts it.
  template <class Conversion>
  auto converted(Conversion conversion) -> std::optional<typename decltype(conversion(std::string_view{}))::value_type> {
    const auto text = token();
    if (!text) return std::nullopt;
    auto value = conversion(*text);
    if (!value) return std::nullopt;
    return std::move(*value);
  }
  // A token into `out`, then the keyword `after`.
  bool field(std::string_view& out, std::string_view after) {
    const auto text = token();
    if (!text || !take(after)) return false;
    out = *text;
    return true;
  }
  // A token converted into `out`, then the keyword `after`.
  template <class T, class Conversion>
  bool field(T& out, Conversion conversion, std::string_view after) {
    auto value = converted(conversion);
    if (!value || !take(after)) return false;
    out = std::move(*value);
    return true;
  }
  // CR LF, LF or the end of the text.
  bool line_end() {
    if (take("\r\n") || take("\n")) return true;
    return offset_ == text_.size();
  }

 private:
  // Space, CR and LF are all at or below 0x20, so most bytes need one
  // comparison.
  static bool takes(unsigned char byte) { return byte > ' ' || (byte != ' ' && byte != '\r' && byte != '\n'); }

  std::string_view text_;
  size_t offset_ = 0;
};

std::optional<CandidateKind> kind_word(LineReader& line) {
  if (line.take("host")) return CandidateKind::Host;
  if (line.take("prflx")) return CandidateKind::PeerReflexive;
  if (line.take("srflx")) return CandidateKind::ServerReflexive;
  if (line.take("relay")) return CandidateKind::Relayed;
  return std::nullopt;
}

}  // namespace

std::optional<QuickTake<Candidate>> QuickCandidateLine::operator()(std::string_view rest) const {
  LineReader line(rest);
  CandidateFields fields;
  if (!line.take("a=candidate:") || !line.field(fields.foundation, " ") ||
      !line.field(fields.component, ToUnsigned<uint16_t>{}, " ") || !line.field(fields.protocol, ToTransport{}, " ") ||
      !line.field(fields.priority, ToUnsigned<uint32_t>{}, " ") || !line.field(fields.ip, ToIpAddr{}, " ") ||
      !line.field(fields.port, ToUnsigned<uint16_t>{}, " typ ")) {
    return std::nullopt;
  }
  const auto kind = kind_word(line);
  if (!kind) return std::nullopt;
  fields.kind = *kind;
  // Each group is there when its whole keyword is; then its values must be.
  if (line.take(" raddr ")) {
    const auto related = line.converted(ToIpAddr{});
    if (!related || !line.take(" rport ")) return std::nullopt;
    const auto related_port = line.converted(ToUnsigned<uint16_t>{});
    if (!related_port) return std::nullopt;
    fields.related_address = SocketAddr(*related, *related_port);
  }
  // The extension groups in any order, each with its value.
  while (!line.line_end()) {
    if (line.take(" tcptype ")) {
      fields.tcptype = line.converted(ToTcpType{});
      if (!fields.tcptype) return std::nullopt;
    } else if (line.take(" ufrag ")) {
      fields.ufrag = line.token();
      if (!fields.ufrag) return std::nullopt;
    } else if (!(line.take(" generation ") || line.take(" network-id ") || line.take(" network-cost ")) ||
               !line.token()) {
      return std::nullopt;
    }
  }
  return QuickTake<Candidate>{line.offset(), candidate_from(fields)};
}

}  // namespace telvo::sdp
