/*
 * Keeps sixteen optional slots, slot i serving id i + 1, and uses them to turn an RTP extension
 * block into ExtensionValues and back. Known kinds go through the codec functions, while an
 * UnknownUri slot hands its bytes to its own serializer. set makes sure such a slot has one,
 * because parsing, writing and filtering dereference it without a check. A writer first asks
 * needs_two_byte_form for the form and passes the answer to write with the same values.
 */
#include "engine/media/rtp/extension_map.h"

#include "engine/common/byte_writer.h"
#include "engine/common/fatal.h"
#include "engine/media/rtp/extension_codec.h"

namespace telvo::media {

namespace {

using Kind = sdp::Extension::Kind;

// A kind not listed counts as audio, so a new video-only kind must be added here. UnknownUri never
// arrives, since iter_filtered asks its serializer instead.
bool kind_is_audio(Kind kind) {
  switch (kind) {
    case Kind::VideoOrientation:
    case Kind::VideoContentType:
    case Kind::VideoTiming:
    case Kind::FrameMarking:
    case Kind::ColorSpace:
      return false;
    default:
      return true;
  }
}

bool kind_is_video(Kind kind) { return kind != Kind::SsrcAudioLevel; }

const std::shared_ptr<const ExtensionSerializer>& no_op_serializer() {
  static const std::shared_ptr<const ExtensionSerializer> serializer = std::make_shared<SdpUnknownUri>();
  return serializer;
}

}  // namespace

void ExtensionMap::set(uint8_t id, sdp::Extension extension, std::shared_ptr<const ExtensionSerializer> serializer,
                       uint8_t flags) {
  if (id < 1 || id > 16) return;
  if (extension.kind() == Kind::UnknownUri && !serializer) serializer = no_op_serializer();
  // The new Slot starts unlocked, so remapping an id also drops an earlier lock.
  slots_[id - 1] = Slot{std::move(extension), std::move(serializer), flags};
}

const ExtensionMap::Slot* ExtensionMap::slot(uint8_t id) const {
  if (id < 1 || id > 16 || !slots_[id - 1]) return nullptr;
  return &*slots_[id - 1];
}

void ExtensionMap::clone_slot(uint8_t id, const ExtensionMap& other) {
  if (id < 1 || id > 16) return;
  // An empty slot in `other` empties this one, and the flags and the lock come along.
  slots_[id - 1] = other.slots_[id - 1];
}

std::optional<uint8_t> ExtensionMap::id_of(const sdp::Extension& extension) const {
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i] && slots_[i]->extension == extension) return static_cast<uint8_t>(i + 1);
  }
  return std::nullopt;
}

bool ExtensionMap::is_locked(uint8_t id) const {
  const Slot* s = slot(id);
  return s && s->locked;
}

void ExtensionMap::lock(uint8_t id) {
  if (id >= 1 && id <= 16 && slots_[id - 1]) slots_[id - 1]->locked = true;
}

void ExtensionMap::swap_slots(uint8_t a, uint8_t b) {
  if (a < 1 || a > 16 || b < 1 || b > 16) return;
  std::swap(slots_[a - 1], slots_[b - 1]);
}

bool ExtensionMap::contains(const sdp::Extension& extension) const {
  for (const auto& s : slots_) {
    if (s && s->extension == extension) return true;
  }
  return false;
}

bool ExtensionMap::needs_two_byte_form(const ExtensionValues& values) const {
  for (size_t i = 0; i < slots_.size(); ++i) {
    const auto& s = slots_[i];
    if (!s) continue;
    // The mapping alone decides here, whether or not a value is present: the one-byte form keeps
    // id 15 for its end marker and cannot express 16 in four bits.
    if (i + 1 >= 15 || s->extension.kind() == Kind::ColorSpace) return true;
    if (s->extension.kind() == Kind::UnknownUri && s->serializer->requires_two_byte_form(values)) return true;
  }
  return false;
}

// The returned pointers lead into slots_, so they hold only until those slots are changed or the
// map is destroyed.
std::vector<std::pair<uint8_t, const sdp::Extension*>> ExtensionMap::iter_filtered(bool audio) const {
  std::vector<std::pair<uint8_t, const sdp::Extension*>> out;
  for (size_t i = 0; i < slots_.size(); ++i) {
    const auto& s = slots_[i];
    if (!s) continue;
    const Kind kind = s->extension.kind();
    const bool fits = kind == Kind::UnknownUri ? (audio ? s->serializer->is_audio() : s->serializer->is_video())
                                               : (audio ? kind_is_audio(kind) : kind_is_video(kind));
    if (fits) out.emplace_back(static_cast<uint8_t>(i + 1), &s->extension);
  }
  return out;
}

void ExtensionMap::parse(std::span<const uint8_t> block, uint16_t profile, ExtensionValues& values) const {
  const bool one_byte = profile == kOneByteProfile;
  if (!one_byte && (profile & 0xFFF0) != kTwoByteProfile) return;
  size_t at = 0;
  while (at < block.size()) {
    const uint8_t b = block[at];
    if (b == 0) {  // padding between elements
      ++at;
      continue;
    }
    size_t id, length;
    if (one_byte) {
      if (b >= 240) return;  // id 15 ends the block
      // A byte of 0x32 gives id 3 and length 3, since the low four bits hold the length less one.
      id = b >> 4;
      length = (b & 0x0F) + 1u;
      at += 1;
    } else {
      if (at + 1 >= block.size()) return;
      id = b;
      // This form stores the length as it is, so 0 stands for an empty value, which still reaches
      // the reader.
      length = block[at + 1];
      at += 2;
    }
    // Values read from earlier elements stay in `values` when a truncated one ends the loop.
    if (block.size() - at < length) return;
    const auto value = block.subspan(at, length);
    // Moving past the value before the lookup lets unmapped ids be skipped without losing the
    // element boundary.
    at += length;
    const Slot* s = id <= 16 ? slot(static_cast<uint8_t>(id)) : nullptr;
    if (!s) continue;
    if (s->extension.kind() == Kind::UnknownUri) {
      s->serializer->parse_value(value, values);
    } else {
      read_extension_value(s->extension.kind(), value, values);
    }
  }
}

void ExtensionMap::write(const ExtensionValues& values, bool two_byte, std::vector<uint8_t>& out) const {
  std::vector<uint8_t> elements;
  for (size_t i = 0; i < slots_.size(); ++i) {
    const auto& s = slots_[i];
    if (!s) continue;
    std::optional<std::vector<uint8_t>> value;
    if (s->extension.kind() == Kind::UnknownUri) {
      std::vector<uint8_t> buffer(255);
      const size_t n = s->serializer->write_to(buffer, values);
      if (n > 0) value = std::vector<uint8_t>(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(n));
    } else {
      value = write_extension_value(s->extension.kind(), values);
    }
    if (!value) continue;
    const auto id = static_cast<uint8_t>(i + 1);
    if (two_byte) {
      fatal_unless(value->size() <= 255, "two-byte extension value too long");
      elements.push_back(id);
      elements.push_back(static_cast<uint8_t>(value->size()));
    } else {
      // The one-byte form cannot carry an empty value (an unset mid or rid
      // text): such a value is left out rather than written.
      if (value->empty()) continue;
      fatal_unless(value->size() <= 16, "assertion failed: n <= 16");
      fatal_unless(id <= 14, "one-byte extension ids end at 14");
      elements.push_back(static_cast<uint8_t>((id << 4) | (value->size() - 1)));
    }
    elements.insert(elements.end(), value->begin(), value->end());
  }
  // Leaving `out` untouched lets RtpHeader::write_to clear the extension bit when it finds the
  // block empty.
  if (elements.empty()) return;
  // The head counts 32-bit words without itself: five element bytes grow to eight, and the length
  // field says 2.
  elements.resize((elements.size() + 3) / 4 * 4, 0);
  ByteWriter w(out);
  w.u16(two_byte ? kTwoByteProfile : kOneByteProfile);
  w.u16(static_cast<uint16_t>(elements.size() / 4));
  w.bytes(elements);
}

}  // namespace telvo::media
