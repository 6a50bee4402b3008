#pragma once
// The per-packet dependency descriptors (the AV1 RTP payload format's
// header extension) of a frame that the application wrote with its full
// and its short descriptor form.
#include <cstddef>
#include <vector>

#include "engine/common/shared_bytes.h"

namespace telvo::media {

// The two forms an application gives with a frame: the full one (with the
// template structure) for its first packet, the short one for the others.
struct DescriptorForms {
  SharedBytes full;
  SharedBytes short_form;
};

// `bytes` with start_of_frame (bit 7) and end_of_frame (bit 6) of its first
// byte set as asked; unchanged when they already are, or when it is empty.
SharedBytes set_descriptor_frame_flags(const SharedBytes& bytes, bool start, bool end);

// The descriptors of a frame sent as `n` packets: the full form starting
// the frame on the first, the short form on the others, the last one ending
// it.
std::vector<SharedBytes> dependency_descriptor_variants(const DescriptorForms& forms, size_t n);

}  // namespace telvo::media
