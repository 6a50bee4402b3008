#pragma once
// The value encodings of the known header-extension kinds.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/media/rtp/extension_values.h"
#include "engine/sdp/extension.h"

namespace telvo::media {

// Stores the value of `kind` read from `bytes` in `values`; a value of the
// wrong size is ignored. `kind` is never `UnknownUri` here.
void read_extension_value(sdp::Extension::Kind kind, std::span<const uint8_t> bytes, ExtensionValues& values);

// The bytes of `kind`'s value in `values`, or none when it holds none.
std::optional<std::vector<uint8_t>> write_extension_value(sdp::Extension::Kind kind, const ExtensionValues& values);

// abs-send-time's 6.18 fixed-point seconds of an instant's UNIX time.
uint32_t abs_send_time_value(Instant t);

// A received abs-send-time (parsed as beginning_of_time() plus its value
// within the 64 s cycle) placed in the cycle of the arrival `now`, so that
// it never lies after the arrival.
Instant unwrap_abs_send_time(Instant parsed, Instant now);

}  // namespace telvo::media
