#pragma once
// The payload-format errors of the packetizers and depacketizers, each with
// its fixed text.
#include <cstdint>
#include <string>

namespace telvo::media {

// One packetizer or depacketizer failure. `kind` decides the text; the size
// fields are filled for `StapASizeLargerThanBuffer`, `nalu_type` for
// `NaluTypeIsNotHandled` and `detail` for `InvalidTelephoneEvent`.
struct PacketError {
  enum class Kind : uint8_t {
    ErrShortPacket,
    ErrPayloadTooLarge,
    ErrTooManySpatialLayers,
    ErrTooManyPDiff,
    ErrH265CorruptedPacket,
    ErrH266CorruptedPacket,
    ErrInvalidH265PacketType,
    ErrH265PACIPHESTooLong,
    StapASizeLargerThanBuffer,
    NaluTypeIsNotHandled,
    ErrVP8CorruptedPacket,
    ErrVP9CorruptedPacket,
    ErrAv1CorruptedPacket,
    ErrRedCorruptedPacket,
    InvalidTelephoneEvent,
    ErrAmrWbCorruptedPacket,
  };

  Kind kind = Kind::ErrShortPacket;
  size_t size = 0;
  size_t available = 0;
  uint8_t nalu_type = 0;
  std::string detail;

  static PacketError of(Kind kind) {
    PacketError e;
    e.kind = kind;
    return e;
  }
  static PacketError stap_a_size(size_t size, size_t available) {
    PacketError e = of(Kind::StapASizeLargerThanBuffer);
    e.size = size;
    e.available = available;
    return e;
  }
  static PacketError nalu_not_handled(uint8_t type) {
    PacketError e = of(Kind::NaluTypeIsNotHandled);
    e.nalu_type = type;
    return e;
  }
  static PacketError telephone_event(std::string detail) {
    PacketError e = of(Kind::InvalidTelephoneEvent);
    e.detail = std::move(detail);
    return e;
  }

  // The display text ("Packet is too short", "H264 StapA size larger than
  // buffer: 9 > 4", ...).
  std::string text() const;
  // The variant's name ("ErrShortPacket", ...).
  std::string_view debug_name() const;

  bool operator==(const PacketError&) const = default;
};

}  // namespace telvo::media
