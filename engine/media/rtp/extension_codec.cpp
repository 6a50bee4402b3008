/*
 * Translates RTP header extension values between wire bytes and the optional fields of
 * ExtensionValues, with one reader and one writer that switch on the extension kind. Input that is
 * too short leaves the field as it was, and the writer returns nullopt when a value it needs is
 * unset. Absolute send time takes an extra step: the wire carries only a position within a
 * 64-second cycle, so the reader stores a provisional instant that unwrap_abs_send_time must place
 * near the current time.
 */
#include "engine/media/rtp/extension_codec.h"

#include <algorithm>

#include "engine/common/byte_reader.h"
#include "engine/common/byte_writer.h"
#include "engine/common/fatal.h"
#include "engine/common/utf8.h"

namespace telvo::media {

namespace {

using Kind = sdp::Extension::Kind;

constexpr uint64_t kNtpUnixOffsetSeconds = 2'208'988'800ULL;

std::optional<std::string_view> utf8_text(std::span<const uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!utf8_valid(text)) return std::nullopt;
  return text;
}

// The upper 32 bits are seconds and the lower 32 a binary fraction, so a fraction of 0x80000000
// becomes 500,000,000 ns. Times before the Unix epoch become zero. The product stays below 2^62,
// so 64 bits suffice.
Duration ntp_to_unix(uint64_t ntp) {
  const uint64_t seconds = ntp >> 32;
  if (seconds < kNtpUnixOffsetSeconds) return Duration::zero();
  const uint64_t fraction_ns = ((ntp & 0xFFFFFFFFULL) * 1'000'000'000ULL) >> 32;
  return std::chrono::seconds(seconds - kNtpUnixOffsetSeconds) + Duration(fraction_ns);
}

uint64_t unix_to_ntp(Duration since_epoch) {
  // Negative times are clamped to the epoch, since the cast to unsigned would turn them into huge
  // values.
  const auto ns = static_cast<uint64_t>(std::max<int64_t>(since_epoch.count(), 0));
  const uint64_t seconds = ns / 1'000'000'000ULL + kNtpUnixOffsetSeconds;
  // The remainder is below 2^30, so shifting it by 32 cannot overflow.
  const uint64_t fraction = ((ns % 1'000'000'000ULL) << 32) / 1'000'000'000ULL;
  return (seconds << 32) | fraction;
}

// Rescales to hundredths of a second and keeps 12 bits: 250 at 1000 Hz gives 25, and a result of
// 4096 wraps to 0. The zero check guards the division.
uint16_t to_100hz(MediaTime t) {
  if (t.frequency.hz == 0) return 0;
  return static_cast<uint16_t>((t.value * 100 / t.frequency.hz) & 0x0FFF);
}

}  // namespace

// Expects the provisional instant from read_extension_value, an offset from beginning_of_time().
// It finds the 64 s cycle containing now and adds the offset. With now at Unix second 1000 and an
// offset of 50, the cycle starts at 960 and the candidate is 1010; that lies in the future, so the
// result is 946.
Instant unwrap_abs_send_time(Instant parsed, Instant now) {
  constexpr Duration kCycle = std::chrono::seconds(64);
  const Duration r = parsed.saturating_since(beginning_of_time());
  fatal_unless(r <= kCycle, "abs-send-time beyond its 64 s cycle");
  const Duration a = instant_to_unix_time(now);
  const auto a_us = std::chrono::duration_cast<std::chrono::microseconds>(a);
  // Cycles are aligned to Unix time, matching abs_send_time_value, so the remainder is taken from
  // the Unix time and not from the Instant.
  const Duration w =
      std::max(Duration::zero(), Duration(a - a_us % std::chrono::duration_cast<std::chrono::microseconds>(kCycle)));
  const Duration b = instant_to_unix_time(beginning_of_time());
  fatal_unless(b >= Duration::zero(), "beginning of time to be after epoch");
  // Expresses the cycle start as a distance from beginning_of_time(), clamped so that it does not
  // fall before that instant.
  Instant start = beginning_of_time() + std::max(Duration::zero(), Duration(w - b));
  Instant candidate = start + r;
  // The offset is at most one cycle, so a single step back is enough.
  if (candidate > now) {
    start = start - kCycle;
    candidate = start + r;
  }
  return candidate;
}

uint32_t abs_send_time_value(Instant t) {
  const uint64_t micros = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(instant_to_unix_time(t)).count());
  // (micros << 18) / 10^6 without 128-bit arithmetic: whole seconds shift
  // exactly, only the sub-second part is divided.
  const uint64_t scaled = ((micros / 1'000'000U) << 18) + ((micros % 1'000'000U) << 18) / 1'000'000U;
  // Keeps 6 bits of seconds and 18 of fraction. At 65.5 s the value wraps to 1.5 s, which is
  // 262144 + 131072 = 393216.
  return static_cast<uint32_t>(scaled) & 0xFFFFFF;
}

void read_extension_value(Kind kind, std::span<const uint8_t> bytes, ExtensionValues& values) {
  ByteReader r(bytes);
  switch (kind) {
    case Kind::AbsSendTime:
      if (auto v = r.u24()) {
        // The low 18 bits are a fraction of a second: 0x20000 gives 500,000 microseconds.
        const uint64_t micros = (uint64_t{*v & 0x3FFFF} * 1'000'000ULL) >> 18;
        values.abs_send_time =
            beginning_of_time() + std::chrono::seconds(*v >> 18) + std::chrono::microseconds(micros);
      }
      break;
    case Kind::AbsCaptureTime:
      if (auto ntp = r.u64()) {
        values.abs_capture_time = ntp_to_unix(*ntp);
        // The clock offset is optional on the wire; with just the 8-byte timestamp its field is
        // left untouched.
        if (auto offset = r.u64()) values.abs_capture_clock_offset = static_cast<int64_t>(*offset);
      }
      break;
    case Kind::SsrcAudioLevel:
      if (auto b = r.u8()) {
        // The wire holds a magnitude and the field its negative: 0x9E means voice activity at -30.
        values.audio_level = static_cast<int8_t>(-static_cast<int>(*b & 0x7F));
        values.voice_activity = (*b & 0x80) != 0;
      }
      break;
    case Kind::Toffset:
      if (auto v = r.u32()) values.toffset = *v;
      break;
    case Kind::VideoOrientation:
      if (auto b = r.u8()) values.video_orientation = *b & 3;
      break;
    case Kind::TransportWideCc:
      if (auto v = r.u16()) values.transport_cc = *v;
      break;
    case Kind::PlayoutDelay:
      if (auto v = r.u24()) {
        // Two 12-bit halves in hundredths of a second: 0x00A014 is a minimum of 10 (100 ms) and a
        // maximum of 20 (200 ms).
        values.playout_delay = PlayoutDelay{MediaTime{*v >> 12, Frequency{100}}, MediaTime{*v & 0xFFF, Frequency{100}}};
      }
      break;
    case Kind::VideoContentType:
      if (auto b = r.u8()) values.video_content_type = *b;
      break;
    case Kind::VideoTiming:
      // The size is tested first because the reads below dereference without checking.
      if (bytes.size() >= 9) {
        VideoTiming timing;
        timing.flags = *r.u8();
        for (auto& v : timing.values) v = *r.u16();
        values.video_timing = timing;
      }
      break;
    case Kind::RtpStreamId:
      if (auto text = utf8_text(bytes)) values.rid = Rid::from_text(*text);
      break;
    case Kind::RepairedRtpStreamId:
      if (auto text = utf8_text(bytes)) values.rid_repair = Rid::from_text(*text);
      break;
    case Kind::Mid:
      if (auto text = utf8_text(bytes)) values.mid = Mid::from_text(*text);
      break;
    case Kind::FrameMarking:
      if (auto v = r.u32()) values.frame_marking = *v;
      break;
    case Kind::ColorSpace:
      // Only two sizes are accepted: 4 bytes, or 28 when twelve 16-bit HDR values follow. Other
      // sizes leave color_space unchanged.
      if (bytes.size() == 4 || bytes.size() == 28) {
        ColorSpace cs;
        cs.primaries = bytes[0];
        cs.transfer = bytes[1];
        cs.matrix = bytes[2];
        // The fourth byte packs three 2-bit fields: 0x1A gives range 1, horizontal siting 2 and
        // vertical siting 2.
        cs.range = (bytes[3] >> 4) & 3;
        cs.horizontal_chroma_siting = (bytes[3] >> 2) & 3;
        cs.vertical_chroma_siting = bytes[3] & 3;
        if (bytes.size() == 28) {
          // The first four bytes were read by index, so the reader is still at the start.
          r.skip(4);
          std::array<uint16_t, 12> hdr;
          for (auto& v : hdr) v = *r.u16();
          cs.hdr_metadata = hdr;
        }
        values.color_space = cs;
      }
      break;
    case Kind::UnknownUri:
      break;
  }
}

// nullopt means there is nothing to send for this kind, which differs from a present but empty
// text, returned as an empty vector.
std::optional<std::vector<uint8_t>> write_extension_value(Kind kind, const ExtensionValues& values) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  switch (kind) {
    case Kind::AbsSendTime:
      if (!values.abs_send_time) return std::nullopt;
      w.u24(abs_send_time_value(*values.abs_send_time));
      break;
    case Kind::AbsCaptureTime:
      if (!values.abs_capture_time) return std::nullopt;
      w.u64(unix_to_ntp(*values.abs_capture_time));
      if (values.abs_capture_clock_offset) w.u64(static_cast<uint64_t>(*values.abs_capture_clock_offset));
      break;
    case Kind::SsrcAudioLevel:
      // Level and voice activity share one byte, so neither can be written alone.
      if (!values.audio_level || !values.voice_activity) return std::nullopt;
      w.u8(static_cast<uint8_t>((*values.voice_activity ? 0x80 : 0) | (std::abs(*values.audio_level) & 0x7F)));
      break;
    case Kind::Toffset:
      if (!values.toffset) return std::nullopt;
      w.u32(*values.toffset);
      break;
    case Kind::VideoOrientation:
      if (!values.video_orientation) return std::nullopt;
      w.u8(*values.video_orientation);
      break;
    case Kind::TransportWideCc:
      if (!values.transport_cc) return std::nullopt;
      w.u16(*values.transport_cc);
      break;
    case Kind::PlayoutDelay:
      if (!values.playout_delay) return std::nullopt;
      // to_100hz limits each half to 12 bits, so the maximum cannot spill into the minimum.
      w.u24((uint32_t{to_100hz(values.playout_delay->min)} << 12) | to_100hz(values.playout_delay->max));
      break;
    case Kind::VideoContentType:
      if (!values.video_content_type) return std::nullopt;
      w.u8(*values.video_content_type);
      break;
    case Kind::VideoTiming:
      if (!values.video_timing) return std::nullopt;
      w.u8(values.video_timing->flags);
      for (auto v : values.video_timing->values) w.u16(v);
      // Four zero bytes follow the stored values; the reader does not look at them.
      w.u32(0);
      break;
    case Kind::RtpStreamId:
      if (!values.rid) return std::nullopt;
      w.text(values.rid->text());
      break;
    case Kind::RepairedRtpStreamId:
      if (!values.rid_repair) return std::nullopt;
      w.text(values.rid_repair->text());
      break;
    case Kind::Mid:
      if (!values.mid) return std::nullopt;
      w.text(values.mid->text());
      break;
    case Kind::FrameMarking:
      if (!values.frame_marking) return std::nullopt;
      w.u32(*values.frame_marking);
      break;
    case Kind::ColorSpace: {
      if (!values.color_space) return std::nullopt;
      const auto& cs = *values.color_space;
      w.u8(cs.primaries);
      w.u8(cs.transfer);
      w.u8(cs.matrix);
      // The masks keep an oversized field from overwriting its neighbours.
      w.u8(static_cast<uint8_t>(((cs.range & 3) << 4) | ((cs.horizontal_chroma_siting & 3) << 2) |
                                (cs.vertical_chroma_siting & 3)));
      if (cs.hdr_metadata) {
        for (auto v : *cs.hdr_metadata) w.u16(v);
      }
      break;
    }
    case Kind::UnknownUri:
      return std::nullopt;
  }
  return out;
}

}  // namespace telvo::media
