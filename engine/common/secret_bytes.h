#pragma once
// Key material (private keys, exported SRTP keying material) is held in
// buffers that are wiped when released, so a freed heap block never keeps a
// secret for a later allocation or a core dump to find.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <vector>

namespace telvo {

// An allocator that overwrites every block with zeros before freeing it.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  constexpr WipingAllocator(const WipingAllocator<U>&) noexcept {}

  T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept {
    // explicit_bzero is not optimised away even though the block dies here.
    explicit_bzero(p, n * sizeof(T));
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

// Bytes of a secret; growing the vector wipes the old block as well.
using SecretBytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;

inline SecretBytes secret_copy_of(std::span<const uint8_t> bytes) { return SecretBytes(bytes.begin(), bytes.end()); }

// Compares every byte, so the time taken tells nothing of where they differ.
inline bool constant_time_equal(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size()) return false;
  uint8_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff = static_cast<uint8_t>(diff | (a[i] ^ b[i]));
  // Keep the compiler from turning the loop into an early exit.
  __asm__ volatile("" : "+r"(diff));
  return diff == 0;
}

}  // namespace telvo
