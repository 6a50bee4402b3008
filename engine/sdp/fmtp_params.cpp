/*
 * Reads the key and value pairs of format parameters into typed values and writes them back as
 * text. Each parameter is a kind with one 32-bit number, into which flags, mode sets and
 * profile-tier-level triples are all packed. A list is first checked for the keys of a triple,
 * since those pairs only have meaning together; other pairs go one by one through the rule table
 * and the special cases after it. A pair that cannot be read becomes `Unknown`, which writes
 * nothing.
 */
#include "engine/sdp/fmtp_params.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

#include "engine/common/fatal.h"
#include "engine/common/text.h"
#include "engine/common/utf8.h"

namespace telvo::sdp {

namespace {

using Kind = FormatParam::Kind;

constexpr std::array<uint8_t, 11> kH265Profiles{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::array<uint8_t, 13> kH265Levels{30, 60, 63, 90, 93, 120, 123, 150, 153, 156, 180, 183, 186};
constexpr std::array<uint8_t, 8> kH266Profiles{1, 17, 33, 49, 65, 81, 97, 113};
constexpr std::array<uint8_t, 15> kH266Levels{16, 32, 35, 48, 51, 64, 67, 80, 83, 86, 96, 99, 102, 105, 255};

template <size_t N>
bool listed(const std::array<uint8_t, N>& values, uint8_t v) {
  return std::find(values.begin(), values.end(), v) != values.end();
}

int digit_value(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hex) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An optional single "+", then one or more digits, the value at most `max`.
std::optional<uint32_t> parse_number(std::string_view text, uint32_t max, bool hex = false) {
  // A lone "+" leaves nothing and fails, and in "++5" the second sign is not a digit.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  const uint64_t base = hex ? 16 : 10;
  uint64_t value = 0;
  for (char c : text) {
    const int d = digit_value(c, hex);
    if (d < 0) return std::nullopt;
    value = value * base + static_cast<uint64_t>(d);
    // Tested after each digit, so the 64-bit value cannot overflow however long the text is, and
    // leading zeros do no harm.
    if (value > max) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

constexpr uint32_t kU8 = 0xFF;
constexpr uint32_t kU32 = 0xFFFFFFFF;

std::string_view trim_white_space(std::string_view text) {
  // Unicode White_Space, stepping whole characters from each end.
  size_t begin = 0;
  // Stops at the first character that is not white space or does not decode. A text of white space
  // alone moves `begin` to the end and gives an empty view.
  while (begin < text.size()) {
    auto c = utf8_decode(text, begin);
    if (!c || !is_unicode_white_space(c->code_point)) break;
    begin += c->length;
  }
  size_t end = text.size();
  while (end > begin) {
    // Find the start of the last character.
    size_t start = end - 1;
    while (start > begin && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    auto c = utf8_decode(text, start);
    // A character that does not reach exactly to `end` means malformed bytes at the tail, which
    // are kept.
    if (!c || start + c->length != end || !is_unicode_white_space(c->code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// The kind named by a folded key, for keys whose value is a number or flag.
struct KeyRule {
  std::string_view key;
  Kind kind;
  uint32_t max;  // 0 marks a flag
};

constexpr std::array<KeyRule, 14> kKeyRules{{
    {"minptime", Kind::MinPtime, kU8},
    {"stereo", Kind::Stereo, 0},
    {"sprop-stereo", Kind::SpropStereo, 0},
    {"useinbandfec", Kind::UseInbandFec, 0},
    {"usedtx", Kind::UseDtx, 0},
    {"level-asymmetry-allowed", Kind::LevelAsymmetryAllowed, 0},
    {"packetization-mode", Kind::PacketizationMode, kU8},
    {"profile-id", Kind::ProfileId, kU32},
    {"profile", Kind::Profile, kU8},
    {"level-idx", Kind::LevelIdx, kU8},
    {"tier", Kind::Tier, kU8},
    {"sprop-max-don-diff", Kind::SpropMaxDonDiff, 32767},
    {"octet-align", Kind::OctetAlign, 0},
    {"apt", Kind::Apt, kU8},
}};

FormatParam parse_folded(std::string_view key, std::string_view value) {
  const auto unknown = FormatParam::of(Kind::Unknown);
  for (const auto& rule : kKeyRules) {
    if (rule.key != key) continue;
    // A flag is set by "1" alone; another value, even "true", reads as 0 rather than `Unknown`.
    if (rule.max == 0) return FormatParam::of(rule.kind, value == "1" ? 1 : 0);
    auto n = parse_number(value, rule.max);
    // A number past the limit of its rule is not clamped: "packetization-mode" with 300 is above
    // 255 and becomes `Unknown`.
    return n ? FormatParam::of(rule.kind, *n) : unknown;
  }
  if (key == "profile-level-id") {
    // Hex comes first, so "420010" means 0x420010 though it has only decimal digits. Decimal is
    // the fallback when hex fails: "4294967295" is too large as hex but fits 32 bits as decimal.
    auto n = parse_number(value, kU32, /*hex=*/true);
    if (!n) n = parse_number(value, kU32);
    return n ? FormatParam::of(Kind::ProfileLevelId, *n) : unknown;
  }
  if (key == "mode-set") {
    auto set = parse_mode_set(value);
    return set ? FormatParam::of(Kind::ModeSet, *set) : unknown;
  }
  // AMR-WB options that the engine does not implement (RFC 4867 section 8.1).
  const auto unsupported = FormatParam::of(Kind::AmrWbUnsupported);
  // These count as unsupported only with the value that is tested here, so "crc" with "0" is
  // `Unknown`; "interleaving" counts with whatever value it has.
  if (key == "crc" || key == "robust-sorting") return value == "1" ? unsupported : unknown;
  if (key == "mode-change-period") return value == "2" ? unsupported : unknown;
  if (key == "interleaving") return unsupported;
  return unknown;
}

// Profile 1, tier 0, level 93 become 0x01005D. The accessors and write_text take the number apart
// by the same shifts, so the layout has to change in all of them together.
uint32_t pack(uint8_t profile_id, uint8_t tier, uint8_t level_id) {
  return static_cast<uint32_t>(profile_id) << 16 | static_cast<uint32_t>(tier) << 8 | level_id;
}

}  // namespace

std::optional<H265Ptl> H265Ptl::from_values(uint8_t profile_id, uint8_t tier, uint8_t level_id) {
  if (!listed(kH265Profiles, profile_id) || tier > 1 || !listed(kH265Levels, level_id)) return std::nullopt;
  return H265Ptl{profile_id, tier, level_id};
}

std::optional<H266Ptl> H266Ptl::from_values(uint8_t profile_id, uint8_t tier, uint8_t level_id) {
  if (!listed(kH266Profiles, profile_id) || tier > 1 || !listed(kH266Levels, level_id)) return std::nullopt;
  return H266Ptl{profile_id, tier, level_id};
}

FormatParam FormatParam::of(Kind kind, uint32_t value) {
  // A triple must come through h265 or h266, which pack its three values; a bare number here would
  // be unpacked as if it were one.
  fatal_unless(kind != Kind::H265Ptl && kind != Kind::H266Ptl, "FormatParam triple without its values");
  return FormatParam(kind, value);
}

FormatParam FormatParam::h265(H265Ptl ptl) {
  return FormatParam(Kind::H265Ptl, pack(ptl.profile_id, ptl.tier, ptl.level_id));
}

FormatParam FormatParam::h266(H266Ptl ptl) {
  return FormatParam(Kind::H266Ptl, pack(ptl.profile_id, ptl.tier, ptl.level_id));
}

std::optional<H265Ptl> FormatParam::h265_ptl() const {
  if (kind_ != Kind::H265Ptl) return std::nullopt;
  // Each cast keeps the low 8 bits, which cuts off the fields above: 0x01005D shifted by 8 is
  // 0x0100, and its low byte is tier 0.
  return H265Ptl{static_cast<uint8_t>(value_ >> 16), static_cast<uint8_t>(value_ >> 8),
                 static_cast<uint8_t>(value_)};
}

std::optional<H266Ptl> FormatParam::h266_ptl() const {
  if (kind_ != Kind::H266Ptl) return std::nullopt;
  return H266Ptl{static_cast<uint8_t>(value_ >> 16), static_cast<uint8_t>(value_ >> 8),
                 static_cast<uint8_t>(value_)};
}

FormatParam FormatParam::parse(std::string_view key, std::string_view value) {
  // Only the key is folded. A single pair cannot form a triple, so "profile-id" gives a plain
  // number here and "level-id" gives `Unknown`.
  return parse_folded(ascii_lower(key), value);
}

std::optional<uint16_t> parse_mode_set(std::string_view value) {
  uint16_t set = 0;
  size_t start = 0;
  while (true) {
    const size_t comma = value.find(',', start);
    // After the last comma the count is npos, which takes the rest of the text.
    const auto piece = trim_white_space(value.substr(start, comma == std::string_view::npos ? comma : comma - start));
    const auto mode = parse_number(piece, kU8);
    // An empty piece is not a number, so an empty value or "0,,2" refuses the whole set.
    if (!mode || *mode > 8) return std::nullopt;
    // Mode n is bit n: "0,2,8" gives 1 + 4 + 256 = 261, and a repeated mode changes nothing.
    set = static_cast<uint16_t>(set | 1u << *mode);
    if (comma == std::string_view::npos) return set;
    start = comma + 1;
  }
}

void FormatParam::write_text(std::string& out) const {
  auto number = [&](std::string_view key, uint32_t n) {
    out += key;
    out += '=';
    out += std::to_string(n);
  };
  auto triple = [&] {
    out += format("profile-id={};tier-flag={};level-id={}", value_ >> 16, (value_ >> 8) & 0xFF, value_ & 0xFF);
  };
  switch (kind_) {
    case Kind::MinPtime: return number("minptime", value_);
    case Kind::Stereo: return number("stereo", value_);
    case Kind::SpropStereo: return number("sprop-stereo", value_);
    case Kind::UseInbandFec: return number("useinbandfec", value_);
    case Kind::UseDtx: return number("usedtx", value_);
    case Kind::LevelAsymmetryAllowed: return number("level-asymmetry-allowed", value_);
    case Kind::PacketizationMode: return number("packetization-mode", value_);
    case Kind::ProfileLevelId: {
      char hex[16];
      // Pads to six digits, so 0x0B is written as "00000b". A 32-bit value has at most eight hex
      // digits and fits the buffer.
      const auto len = std::snprintf(hex, sizeof hex, "%06x", value_);
      out += "profile-level-id=";
      out.append(hex, static_cast<size_t>(len));
      return;
    }
    case Kind::ProfileId: return number("profile-id", value_);
    case Kind::Profile: return number("profile", value_);
    case Kind::LevelIdx: return number("level-idx", value_);
    case Kind::Tier: return number("tier", value_);
    case Kind::H265Ptl:
    case Kind::H266Ptl: return triple();
    case Kind::SpropMaxDonDiff: return number("sprop-max-don-diff", value_);
    case Kind::EventRange:
      // The value is the upper end of the range: 15 is written as "0-15".
      out += "0-";
      out += std::to_string(value_);
      return;
    case Kind::RedPt:
      // The one number is written on both sides of the slash, so 111 gives "111/111".
      out += std::to_string(value_);
      out += '/';
      out += std::to_string(value_);
      return;
    case Kind::OctetAlign: return number("octet-align", value_);
    case Kind::ModeSet: {
      out += "mode-set=";
      bool first = true;
      for (unsigned mode = 0; mode <= 8; ++mode) {
        // Walking the bits upwards writes the modes in ascending order, whatever order they were
        // read in: 261 gives "0,2,8".
        if (!(value_ & 1u << mode)) continue;
        if (!first) out += ',';
        out += std::to_string(mode);
        first = false;
      }
      return;
    }
    case Kind::Apt: return number("apt", value_);
    case Kind::AmrWbUnsupported:
    case Kind::Unknown: return;
  }
}

std::string FormatParam::text() const {
  std::string out;
  write_text(out);
  return out;
}

std::vector<FormatParam> parse_fmtp_params(std::vector<std::pair<std::string, std::string>> pairs) {
  // Folded before anything else, because the comparisons below and parse_folded expect lower-case
  // keys.
  for (auto& [key, value] : pairs) key = ascii_lower(key);
  // "profile-id" alone does not select this form, since it is also a parameter of its own with a
  // plain number.
  const bool ptl_form = std::any_of(pairs.begin(), pairs.end(), [](const auto& p) {
    return p.first == "level-id" || p.first == "tier-flag";
  });
  std::vector<FormatParam> out;
  if (!ptl_form) {
    out.reserve(pairs.size());
    // Gives one entry per pair in the order read, `Unknown` ones included.
    for (const auto& [key, value] : pairs) out.push_back(parse_folded(key, value));
    return out;
  }
  // An ordered map keeps the output independent of hashing; later pairs win.
  std::map<std::string, std::string, std::less<>> by_key;
  for (auto& [key, value] : pairs) by_key[std::move(key)] = std::move(value);
  auto number = [&](std::string_view key) -> std::optional<uint8_t> {
    auto it = by_key.find(key);
    if (it == by_key.end()) return std::nullopt;
    auto n = parse_number(it->second, kU8);
    if (!n) return std::nullopt;
    return static_cast<uint8_t>(*n);
  };
  const auto profile = number("profile-id"), tier = number("tier-flag"), level = number("level-id");
  if (profile && tier && level) {
    // The two level lists share no value, so at most one of the tries can succeed: 1, 0, 93 is
    // H.265 and 1, 0, 51 is H.266.
    if (auto h265 = H265Ptl::from_values(*profile, *tier, *level)) {
      out.push_back(FormatParam::h265(*h265));
    } else if (auto h266 = H266Ptl::from_values(*profile, *tier, *level)) {
      out.push_back(FormatParam::h266(*h266));
    }
  }
  for (const auto& [key, value] : by_key) {
    // The three keys are left out even when they formed no valid triple, so an incomplete one
    // leaves no entry. The others follow the triple in key order.
    if (key == "profile-id" || key == "tier-flag" || key == "level-id") continue;
    out.push_back(parse_folded(key, value));
  }
  return out;
}

}  // namespace telvo::sdp
