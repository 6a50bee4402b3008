#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string_view>

#include "engine/sctp/packet/crc32c.h"
#include "engine/sctp/packet/packet.h"
#include "tests/engine/sctp/test_bytes.h"

namespace telvo::sctp {
namespace {

using testing::hex;

std::vector<uint8_t> iota_bytes(size_t n, uint8_t first, int step) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(first + step * static_cast<int>(i));
  return out;
}

// RFC 3720 appendix B.4 vectors and the common check value.
TEST(Crc32c, PublishedVectors) {
  const std::string_view check = "123456789";
  const struct {
    std::vector<uint8_t> data;
    uint32_t crc;
  } cases[] = {
      {{}, 0},
      {std::vector<uint8_t>(check.begin(), check.end()), 0xE3069283},
      {std::vector<uint8_t>(32, 0x00), 0x8A9136AA},
      {std::vector<uint8_t>(32, 0xFF), 0x62A8AB43},
      {iota_bytes(32, 0, 1), 0x46DD794E},
      {iota_bytes(32, 31, -1), 0x113FDB5C},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crc32c_extend_portable(0, c.data), c.crc);
    EXPECT_EQ(crc32c(c.data), c.crc);
    if (crc32c_hardware_available()) {
      EXPECT_EQ(crc32c_extend_hardware(0, c.data), c.crc);
    }
  }
}

// The hardware path switches between long, short and single-stream code at
// block boundaries; every length around them and every misalignment must give
// the table's answer, whole or split in two.
TEST(Crc32c, HardwareMatchesPortableAtEveryBoundary) {
  if (!crc32c_hardware_available()) GTEST_SKIP() << "no CRC instruction";
  std::mt19937 rng(7);
  std::vector<uint8_t> buf(3 * 2048 * 3 + 64);
  for (auto& b : buf) b = static_cast<uint8_t>(rng());
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 800; ++n) lengths.push_back(n);
  for (size_t base : {3 * 2048, 2 * 3 * 2048}) {
    for (size_t n = base - 20; n <= base + 20; ++n) lengths.push_back(n);
  }
  lengths.push_back(buf.size() - 8);
  for (size_t n : lengths) {
    for (size_t align = 0; align < 8; align += 3) {
      const std::span<const uint8_t> data(buf.data() + align, n);
      const uint32_t want = crc32c_extend_portable(0, data);
      ASSERT_EQ(crc32c_extend_hardware(0, data), want) << "length " << n << " align " << align;
      const size_t cut = n / 3;
      ASSERT_EQ(crc32c_extend_hardware(crc32c_extend_hardware(0, data.first(cut)), data.subspan(cut)), want);
    }
  }
}

// Below the long blocks the hardware path splits what it has into three
// equal blocks of any multiple of 8 bytes: every packet size must agree.
TEST(Crc32c, HardwareMatchesPortableForEveryPacketSize) {
  if (!crc32c_hardware_available()) GTEST_SKIP() << "no CRC instruction";
  std::mt19937 rng(11);
  std::vector<uint8_t> buf(3 * 2048 + 8);
  for (auto& b : buf) b = static_cast<uint8_t>(rng());
  for (size_t n = 0; n + 8 <= buf.size(); n += n < 1600 ? 1 : 7) {
    const std::span<const uint8_t> data(buf.data() + n % 8, n);
    ASSERT_EQ(crc32c_extend_hardware(0x12345678, data), crc32c_extend_portable(0x12345678, data)) << "length " << n;
  }
}

// The 512-bit folding steps by 256, 64 and 16 bytes and hands the rest to
// the CRC instruction: every length across those steps, and long runs.
TEST(Crc32c, WideMatchesPortableAtEveryLength) {
  if (!crc32c_wide_available()) GTEST_SKIP() << "no 512-bit carry-less multiply";
  std::mt19937 rng(13);
  std::vector<uint8_t> buf(64 * 1024 + 8);
  for (auto& b : buf) b = static_cast<uint8_t>(rng());
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 2200; ++n) lengths.push_back(n);
  for (size_t n : {size_t{4095}, size_t{4096}, size_t{4097}, size_t{60000}, buf.size() - 8}) lengths.push_back(n);
  for (size_t n : lengths) {
    const std::span<const uint8_t> data(buf.data() + n % 8, n);
    const uint32_t want = crc32c_extend_portable(0xA5A5A5A5, data);
    ASSERT_EQ(crc32c_extend_wide(0xA5A5A5A5, data), want) << "length " << n;
    ASSERT_EQ(crc32c_extend(0xA5A5A5A5, data), want) << "length " << n;
  }
}

TEST(Crc32c, ExtendingInStepsEqualsOneRun) {
  const auto data = iota_bytes(1000, 3, 7);
  const std::span<const uint8_t> all(data);
  for (size_t cut : {size_t{0}, size_t{1}, size_t{13}, size_t{999}, size_t{1000}})
    EXPECT_EQ(crc32c_extend_portable(crc32c_extend_portable(0, all.first(cut)), all.subspan(cut)), crc32c(all));
}

// The COOKIE-ACK packet from port 5000 to 5000 with tag 1: its checksum bytes
// are C8 F9 C8 CD, least significant byte first.
TEST(Crc32c, PacketChecksumIgnoresItsOwnBytes) {
  auto packet = hex("13 88 13 88 00 00 00 01 C8 F9 C8 CD 0B 00 00 04");
  EXPECT_EQ(packet_checksum(packet), 0xCDC8F9C8u);
  packet[8] = packet[9] = packet[10] = packet[11] = 0;
  EXPECT_EQ(crc32c(packet), 0xCDC8F9C8u);
}

}  // namespace
}  // namespace telvo::sctp
