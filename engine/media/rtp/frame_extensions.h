#pragma once
// The header-extension values a received frame carries as a whole, from
// those of its packets, and the per-packet AV1 dependency descriptors that
// the application keeps among the user extension values.
#include <span>

#include "engine/common/shared_bytes.h"
#include "engine/media/rtp/extension_values.h"
#include "engine/media/streams/depacketizing_buffer.h"

namespace telvo::media {

// The dependency descriptor of one packet (the AV1 RTP payload format's
// header extension), kept as its bytes: byte 0 holds start_of_frame (bit 7),
// end_of_frame (bit 6) and the template id, bytes 1 and 2 the frame number.
struct DependencyDescriptorBytes {
  SharedBytes bytes;
};

// The descriptor value that only the first packet of a frame keeps (the
// structure the full form announces).
struct DependencyDescriptorFrameValue {
  SharedBytes bytes;
};

// Whether the packets' descriptors describe one whole frame: the first
// starts it, the last ends it, every packet names the first one's frame
// number. A packet without a descriptor, or one too short to hold those
// fields, fails the check.
bool descriptors_form_one_frame(std::span<const FramePacket> packets);

// The last packet's values, with the first packet's abs-capture-time and
// frame-level descriptor value, and the first packet's descriptor bytes
// only when the descriptors form one frame. `packets` is never empty.
ExtensionValues frame_extension_values(std::span<const FramePacket> packets);

}  // namespace telvo::media
