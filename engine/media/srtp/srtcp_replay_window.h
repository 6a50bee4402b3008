#pragma once
// SRTCP replay protection on the receiving side (RFC 3711 section 3.3.2):
// per sender SSRC, the highest authenticated 31-bit index and a window of
// the 128 indices below it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace telvo::media {

class SrtcpReplayWindow {
 public:
  // Whether `index` from `ssrc` is new; nothing is recorded.
  bool is_new(uint32_t ssrc, uint32_t index) const;
  // Records an authenticated `index`.
  void accept(uint32_t ssrc, uint32_t index);

 private:
  struct Window {
    uint32_t highest = 0;
    std::array<uint64_t, 2> seen{};  // bit k: highest - k was accepted
  };
  // Only authenticated senders get an entry; a generous bound keeps a
  // misbehaving peer from growing it without end.
  static constexpr size_t kMaxSenders = 4096;
  std::unordered_map<uint32_t, Window> windows_;
};

}  // namespace telvo::media
