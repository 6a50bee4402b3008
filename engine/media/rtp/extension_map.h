#pragma once
// The per-media map from header-extension id (1 to 16) to kind, and the
// RFC 8285 extension block read and written through it.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/media/rtp/extension_serializer.h"
#include "engine/media/rtp/extension_values.h"
#include "engine/sdp/extension.h"

namespace telvo::media {

// The one-byte and two-byte block profiles.
inline constexpr uint16_t kOneByteProfile = 0xBEDE;
inline constexpr uint16_t kTwoByteProfile = 0x1000;

class ExtensionMap {
 public:
  struct Slot {
    sdp::Extension extension;
    // For unknown-URI kinds; an SDP-made one gets the no-op serializer.
    std::shared_ptr<const ExtensionSerializer> serializer;
    uint8_t flags = 0;
    // Set once an answer has settled the extension's id.
    bool locked = false;
  };

  // Maps `id` (1 to 16) to `extension`; other ids are ignored, since ids
  // from SDP may lie outside the sixteen slots.
  void set(uint8_t id, sdp::Extension extension, std::shared_ptr<const ExtensionSerializer> serializer = nullptr,
           uint8_t flags = 0);
  // The slot of `id`, or null (also for ids outside 1 to 16).
  const Slot* slot(uint8_t id) const;
  // Copies the slot of `id` from `other`.
  void clone_slot(uint8_t id, const ExtensionMap& other);
  // The first id whose slot holds an extension equal to `extension`.
  std::optional<uint8_t> id_of(const sdp::Extension& extension) const;
  bool is_locked(uint8_t id) const;
  void lock(uint8_t id);
  // Exchanges two slots (ids 1 to 16), empty ones included.
  void swap_slots(uint8_t a, uint8_t b);

  bool contains(const sdp::Extension& extension) const;

  // Whether packets of this media need the two-byte form: any slot at id 15
  // or 16, any color-space slot, or an unknown kind whose serializer asks.
  bool needs_two_byte_form(const ExtensionValues& values) const;

  // The mapped (id, extension) pairs that a media line of this kind may
  // carry, in id order.
  std::vector<std::pair<uint8_t, const sdp::Extension*>> iter_filtered(bool audio) const;

  // Fills `values` from a received block (the bytes after its 4-byte head).
  // Parsing stops at the first element that does not fit; other profiles
  // are skipped.
  void parse(std::span<const uint8_t> block, uint16_t profile, ExtensionValues& values) const;

  // Appends the whole block (profile, length, elements, zero padding), or
  // nothing when no mapped value is present.
  void write(const ExtensionValues& values, bool two_byte, std::vector<uint8_t>& out) const;

 private:
  std::array<std::optional<Slot>, 16> slots_;
};

}  // namespace telvo::media
