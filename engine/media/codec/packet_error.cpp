/*
 * Maps an error's kind to a readable message and to its identifier. Both lookups are switches over
 * the same enumerators, so a new kind needs a case in each. Most messages are fixed, while a few
 * insert values that the factory functions of PacketError stored beside the kind.
 */
#include "engine/media/codec/packet_error.h"

#include "engine/common/text.h"

namespace telvo::media {

// Returns an owned string because some texts are built on the spot. The fields those texts use
// have meaning only for their own kind; for other kinds they keep their defaults and are not read.
std::string PacketError::text() const {
  switch (kind) {
    case Kind::ErrShortPacket: return "Packet is too short";
    case Kind::ErrPayloadTooLarge: return "Payload exceeds the MTU";
    case Kind::ErrTooManySpatialLayers: return "Too many spatial layers";
    case Kind::ErrTooManyPDiff: return "Too many P-Diff";
    case Kind::ErrH265CorruptedPacket: return "H265 corrupted packet";
    case Kind::ErrH266CorruptedPacket: return "H266 corrupted packet";
    case Kind::ErrInvalidH265PacketType: return "H265 invalid packet type";
    case Kind::ErrH265PACIPHESTooLong: return "H265 PACI PHES field exceeds maximum size of 31 bytes";
    case Kind::StapASizeLargerThanBuffer: return format("H264 StapA size larger than buffer: {} > {}", size, available);
    // Widened to unsigned so the formatter receives a plain integer and not a character type.
    case Kind::NaluTypeIsNotHandled: return format("H264 NALU type is not handled: {}", unsigned{nalu_type});
    case Kind::ErrVP8CorruptedPacket: return "VP8 corrupted packet";
    case Kind::ErrVP9CorruptedPacket: return "VP9 corrupted packet";
    case Kind::ErrAv1CorruptedPacket: return "AV1 corrupted packet";
    case Kind::ErrRedCorruptedPacket: return "RED corrupted packet";
    case Kind::InvalidTelephoneEvent: return format("Invalid telephone event: {}", detail);
    case Kind::ErrAmrWbCorruptedPacket: return "AMR-WB corrupted packet";
  }
  // Reached only if kind holds a value outside the enumerators; the result is then empty. With no
  // default case above, compilers can warn about a missing enumerator.
  return {};
}

// The views point at string literals, so they stay valid after the error object is gone.
std::string_view PacketError::debug_name() const {
  switch (kind) {
    case Kind::ErrShortPacket: return "ErrShortPacket";
    case Kind::ErrPayloadTooLarge: return "ErrPayloadTooLarge";
    case Kind::ErrTooManySpatialLayers: return "ErrTooManySpatialLayers";
    case Kind::ErrTooManyPDiff: return "ErrTooManyPDiff";
    case Kind::ErrH265CorruptedPacket: return "ErrH265CorruptedPacket";
    case Kind::ErrH266CorruptedPacket: return "ErrH266CorruptedPacket";
    case Kind::ErrInvalidH265PacketType: return "ErrInvalidH265PacketType";
    case Kind::ErrH265PACIPHESTooLong: return "ErrH265PACIPHESTooLong";
    case Kind::StapASizeLargerThanBuffer: return "StapASizeLargerThanBuffer";
    case Kind::NaluTypeIsNotHandled: return "NaluTypeIsNotHandled";
    case Kind::ErrVP8CorruptedPacket: return "ErrVP8CorruptedPacket";
    case Kind::ErrVP9CorruptedPacket: return "ErrVP9CorruptedPacket";
    case Kind::ErrAv1CorruptedPacket: return "ErrAv1CorruptedPacket";
    case Kind::ErrRedCorruptedPacket: return "ErrRedCorruptedPacket";
    case Kind::InvalidTelephoneEvent: return "InvalidTelephoneEvent";
    case Kind::ErrAmrWbCorruptedPacket: return "ErrAmrWbCorruptedPacket";
  }
  return {};
}

}  // namespace telvo::media
