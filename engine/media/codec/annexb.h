#pragma once
// Splitting of an Annex B byte stream into its NAL units.
#include <cstdint>
#include <span>
#include <vector>

namespace telvo::media {

// Which start codes a stream uses: H.264 and H.265 take any run of two or
// more zero bytes followed by 0x01, H.266 only 00 00 01 and 00 00 00 01.
enum class StartCodes : uint8_t { AnyZeroRun, ThreeOrFour };

// The NAL units of `frame` in order, as views into it. Bytes before the
// first start code are ignored; a frame without any start code is one NAL
// unit. NAL units may be empty (two start codes in a row).
std::vector<std::span<const uint8_t>> split_annexb(std::span<const uint8_t> frame, StartCodes codes);

// Appends the 4-byte start code 00 00 00 01 to `out`.
void append_start_code(std::vector<uint8_t>& out);

// Appends the 4-byte start code and `nal` to `out`.
void append_annexb(std::vector<uint8_t>& out, std::span<const uint8_t> nal);

}  // namespace telvo::media
