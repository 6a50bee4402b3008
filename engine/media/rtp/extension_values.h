/*
 * Holds what the header extensions of one packet say, as plain optionals for the known kinds plus
 * an open set of application values keyed by C++ type. An absent optional means no such value, so
 * a real 0 stays distinct from none. The application values are shared constant objects, so
 * copying a packet's values copies only pointers to them, and a later set on one copy does not
 * show in another.
 */
#pragma once
// The header-extension values of one RTP packet; every item is optional.
#include <any>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <typeindex>

#include "engine/common/ids.h"
#include "engine/common/time.h"

namespace telvo::media {

// Values the application attaches to a packet, one per value type. The map
// exists only while it holds an entry.
class UserExtensionValues {
 public:
  // Null when no T is stored; otherwise the pointer lasts while some copy still holds that entry.
  template <class T>
  const T* get() const {
    if (!values_) return nullptr;
    auto it = values_->find(std::type_index(typeid(T)));
    // set files each value under its own type's index, so the untyped pointer found here does
    // point to a T.
    return it == values_->end() ? nullptr : static_cast<const T*>(it->second.get());
  }
  template <class T>
  void set(T value) {
    if (!values_) values_ = std::make_unique<Map>();
    (*values_)[std::type_index(typeid(T))] = std::make_shared<const T>(std::move(value));
  }
  template <class T>
  void remove() {
    if (!values_) return;
    values_->erase(std::type_index(typeid(T)));
    // empty looks only at the pointer, so removing the last entry has to drop the map as well.
    if (values_->empty()) values_.reset();
  }
  bool empty() const { return !values_; }

  // Copies share the values themselves.
  UserExtensionValues() = default;
  UserExtensionValues(const UserExtensionValues& other)
      : values_(other.values_ ? std::make_unique<Map>(*other.values_) : nullptr) {}
  UserExtensionValues& operator=(const UserExtensionValues& other) {
    values_ = other.values_ ? std::make_unique<Map>(*other.values_) : nullptr;
    return *this;
  }
  // A moved-from unique_ptr is null, so the source is left empty.
  UserExtensionValues(UserExtensionValues&&) = default;
  UserExtensionValues& operator=(UserExtensionValues&&) = default;

 private:
  using Map = std::map<std::type_index, std::shared_ptr<const void>>;
  std::unique_ptr<Map> values_;
};

struct ColorSpace {
  uint8_t primaries = 0;
  uint8_t transfer = 0;
  uint8_t matrix = 0;
  uint8_t range = 0;                     // 2 bits
  uint8_t horizontal_chroma_siting = 0;  // 2 bits
  uint8_t vertical_chroma_siting = 0;    // 2 bits
  std::optional<std::array<uint16_t, 12>> hdr_metadata;
  bool operator==(const ColorSpace&) const = default;
};

struct VideoTiming {
  uint8_t flags = 0;
  std::array<uint16_t, 4> values{};
  bool operator==(const VideoTiming&) const = default;
};

struct PlayoutDelay {
  MediaTime min;  // at 100 Hz on receipt
  MediaTime max;
  bool operator==(const PlayoutDelay&) const = default;
};

struct ExtensionValues {
  std::optional<Duration> abs_capture_time;  // since the UNIX epoch
  std::optional<int64_t> abs_capture_clock_offset;
  std::optional<uint32_t> toffset;
  std::optional<uint32_t> frame_marking;
  // The wire value repeats every 64 s, so a received one needs unwrap_abs_send_time before it can
  // be compared with other instants.
  std::optional<Instant> abs_send_time;
  std::optional<ColorSpace> color_space;
  std::optional<PlayoutDelay> playout_delay;
  std::optional<uint16_t> transport_cc;
  std::optional<VideoTiming> video_timing;
  std::optional<int8_t> audio_level;  // 0 to -127 dBov
  std::optional<bool> voice_activity;
  std::optional<uint8_t> video_content_type;
  std::optional<uint8_t> video_orientation;  // 0 to 3
  std::optional<Rid> rid;
  std::optional<Rid> rid_repair;
  std::optional<Mid> mid;
  UserExtensionValues user_values;
};

}  // namespace telvo::media
