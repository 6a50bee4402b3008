#pragma once
// Randomness is injected: production code draws from the operating system's
// source (or a generator seeded from it), tests from a seeded generator, so
// every test run is repeatable.
#include <cstdint>
#include <span>
#include <string>

namespace telvo {

// A source of random bytes. Implementations need not be thread-safe.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual void fill(std::span<uint8_t> out) = 0;
  // The next four bytes of `fill`, big-endian; a source may give them
  // without a fill of its own, but never a different sequence.
  virtual uint32_t next_u32();
  uint64_t next_u64();
};

// The operating system's cryptographically secure source (getrandom).
class OsRandom final : public RandomSource {
 public:
  void fill(std::span<uint8_t> out) override;
};

// Fills `out` from the operating system's source; stops the process if the
// kernel refuses, since nothing secure can be made without it.
void os_random_bytes(std::span<uint8_t> out);

// A deterministic, seedable generator (SplitMix64) for tests and for
// non-secret choices; never for keys or credentials.
class SeededRandom final : public RandomSource {
 public:
  explicit SeededRandom(uint64_t seed) : state_(seed) {}
  void fill(std::span<uint8_t> out) override;
  // One draw, as `fill` of four bytes takes it: a test wire draws twice a
  // datagram, and a fill per draw weighed on the throughput benchmark.
  uint32_t next_u32() override;

 private:
  uint64_t next();
  uint64_t state_;
};

// A random text of `length` characters from the engine's 60-character
// alphabet: a-z and A-Z without "w" and "W", and 0-9.
std::string random_id_text(RandomSource& random, size_t length);

}  // namespace telvo
