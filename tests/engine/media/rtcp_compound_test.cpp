/*
 * Checks how queued RTCP items are packed into one compound packet. Small makers build the items,
 * build_rtcp_compound takes them from a deque, and the bytes it returns are parsed again, so the
 * expectations speak of items and not of raw bytes. What stays in the deque matters as much as the
 * output, because it shows what waits for the next packet and what was dropped. The last test
 * sends such a queue through SRTCP protection and back.
 */
#include "engine/media/rtcp/rtcp_compound.h"

#include <gtest/gtest.h>

#include <numeric>

#include "tests/engine/media/test_crypto.h"

namespace telvo::media {
namespace {

using Bytes = std::vector<uint8_t>;

// Only the SSRC varies, because these tests count blocks. A block takes 24 bytes, or 6 words, on
// the wire.
ReceptionReport block(uint32_t ssrc) { return ReceptionReport{Ssrc{ssrc}, 0, 0, 0, 0, 0, 0}; }

Rtcp rr(std::initializer_list<uint32_t> blocks) {
  ReceiverReport r{Ssrc{1}, {}};
  for (auto b : blocks) r.reports.push(block(b));
  return Rtcp{r};
}
Rtcp sr(std::initializer_list<uint32_t> blocks) {
  SenderReport r{SenderInfo{Ssrc{1}, UnixTime(0), MediaTime{0, Frequency{1}}, 0, 0}, {}};
  for (auto b : blocks) r.reports.push(block(b));
  return Rtcp{r};
}
Rtcp pli(uint32_t media = 2) { return Rtcp{Pli{Ssrc{1}, Ssrc{media}}}; }
Rtcp nack(uint32_t media, uint16_t pid) { return Rtcp{Nack{Ssrc{1}, Ssrc{media}, {{pid, 0}}}}; }
Rtcp bye(uint32_t ssrc) { return Rtcp{Goodbye{{Ssrc{ssrc}}}}; }

std::vector<Rtcp> parse(const Bytes& b) { return Rtcp::parse_compound(SharedBytes::copy_of(b)); }

std::vector<size_t> kinds(const std::vector<Rtcp>& items) {
  std::vector<size_t> out;
  for (const auto& i : items) out.push_back(i.item.index());
  return out;
}

// Positions of the alternatives in the item variant. They must follow that variant if its order
// changes.
constexpr size_t kSr = 0, kRr = 1, kBye = 4, kNack = 5, kPli = 6;

TEST(RtcpCompound, OrdersMergesAndRemovesEmptyItems) {
  const struct {
    const char* name;
    std::vector<Rtcp> queue;
    std::vector<size_t> written;
    std::vector<size_t> list_sizes;  // of the written items with lists
  } cases[] = {
      {"receiver reports fold into the sender report",
       {rr({1, 2, 3}), sr({}), rr({4, 5}), bye(9), pli()},
       {kSr, kPli, kBye},
       {5, 0, 1}},
      {"NACKs for different sources stay apart", {nack(7, 1), nack(8, 2)}, {kNack, kNack}, {1, 1}},
      {"NACKs for one source merge", {nack(7, 1), pli(), nack(7, 2)}, {kNack, kPli}, {2, 0}},
      {"goodbyes merge", {bye(1), bye(2), bye(3)}, {kBye}, {3}},
      {"a lone empty RR is sent", {rr({})}, {kRr}, {0}},
      {"an empty RR beside a PLI goes", {rr({}), pli()}, {kPli}, {0}},
      {"a sender report keeps its blocks", {sr({1}), sr({2})}, {kSr, kSr}, {1, 1}},
  };
  for (const auto& c : cases) {
    // The builder uses up its queue, so it gets a copy of the row and the empty deque afterwards
    // proves that nothing was left behind.
    std::deque<Rtcp> queue(c.queue.begin(), c.queue.end());
    auto out = build_rtcp_compound(queue, 1200);
    ASSERT_TRUE(out.has_value()) << c.name;
    EXPECT_TRUE(queue.empty()) << c.name;
    const auto items = parse(*out);
    EXPECT_EQ(kinds(items), c.written) << c.name;
    std::vector<size_t> sizes;
    for (const auto& i : items) {
      std::visit(
          [&](const auto& v) {
            // Items without a reports list count as 0, which keeps the sizes in step with the
            // kinds: SR, PLI, BYE gives 5, 0, 1 in the first row.
            if constexpr (requires { v.reports.size(); }) {
              sizes.push_back(v.reports.size());
            } else {
              sizes.push_back(0);
            }
          },
          i.item);
    }
    EXPECT_EQ(sizes, c.list_sizes) << c.name;
  }
}

TEST(RtcpCompound, MergingStaysWithinThePacket) {
  // A buffer of 19 words: the empty SR (7) takes two blocks (12), the third
  // stays in the RR, which waits for the next packet.
  std::deque<Rtcp> queue{sr({}), rr({1, 2, 3})};
  // 20 bytes of the MTU are held back, which leaves 76 bytes or 19 words. The RR alone would need
  // 2 + 3 * 6 = 20 words.
  auto out = build_rtcp_compound(queue, 20 + 76);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->size(), 76u);
  EXPECT_EQ(std::get<SenderReport>(parse(*out)[0].item).reports.size(), 2u);
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(std::get<ReceiverReport>(queue[0].item).reports.size(), 1u);
}

TEST(RtcpCompound, FillsPacketsAndCarriesTheRestOver) {
  // 1150 bytes of MTU leave 1128 bytes: 70 NACKs of 16 bytes make 1120.
  std::deque<Rtcp> queue;
  // Every NACK names a different source, so none of them merge and each costs its full 16 bytes.
  for (uint32_t i = 0; i < 100; ++i) queue.push_back(nack(i, static_cast<uint16_t>(i)));
  // 1150 - 20 = 1130, rounded down to whole words is 1128. A 71st NACK would need 1136.
  auto out = build_rtcp_compound(queue, 1150);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->size(), 1120u);
  EXPECT_EQ(queue.size(), 30u);
  // Sources 0 to 69 went out, so the rest keeps its queue order.
  EXPECT_EQ(std::get<Nack>(queue.front().item).ssrc, Ssrc{70});
  out = build_rtcp_compound(queue, 1150);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(parse(*out).size(), 30u);
  EXPECT_FALSE(build_rtcp_compound(queue, 1150).has_value());
}

TEST(RtcpCompound, ItemTooBigForAnyPacketIsDropped) {
  // Too big for an empty packet: it must not hold back what follows.
  std::deque<Rtcp> queue{Rtcp{AppSpecificFeedback{Ssrc{1}, Ssrc{2}, SharedBytes(Bytes(2000, 7))}}, pli()};
  std::vector<size_t> logged;
  // The callback sees the items that are written; the dropped feedback is not passed to it.
  auto out = build_rtcp_compound(queue, 1200, [&](const Rtcp& r) { logged.push_back(r.item.index()); });
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(kinds(parse(*out)), (std::vector<size_t>{kPli}));
  EXPECT_EQ(logged, (std::vector<size_t>{kPli}));
  EXPECT_TRUE(queue.empty());
  // So is an MTU that leaves no room at all, and an item too short to
  // protect.
  queue = {pli()};
  EXPECT_FALSE(build_rtcp_compound(queue, 20).has_value());
  EXPECT_TRUE(queue.empty());
  // A goodbye without sources is a bare 4-byte header, while SRTCP needs the first 8 bytes of a
  // packet, which hold the sender's SSRC.
  queue = {Rtcp{Goodbye{}}};
  EXPECT_FALSE(build_rtcp_compound(queue, 1200).has_value());
  EXPECT_TRUE(queue.empty());
}

TEST(RtcpCompound, ProtectsWithSrtcp) {
  const auto crypto = test_crypto();
  for (auto profile : {SrtpProfile::Aes128CmSha1_80, SrtpProfile::AeadAes128Gcm}) {
    std::vector<uint8_t> material(keying_material_length(profile));
    // Both contexts get the same key material, so what one protects the other can open.
    std::iota(material.begin(), material.end(), uint8_t{3});
    SrtpContext tx(crypto, profile, material, true);
    SrtpContext rx(crypto, profile, material, true);
    // A queue that fills the 1180 bytes of a 1200-byte MTU exactly: the
    // protected datagram is then exactly the MTU.
    std::deque<Rtcp> queue;
    for (uint32_t i = 0; i < 73; ++i) queue.push_back(nack(i, 0));
    queue.push_back(pli());
    std::deque<Rtcp> copy = queue;
    // Built from the copy, because the queue itself is still needed for the protected run: 73 * 16
    // + 12 = 1180 bytes.
    const auto plain = build_rtcp_compound(copy, 1200);
    ASSERT_EQ(plain->size(), 1180u);
    auto datagram = write_rtcp_compound(queue, 1200, &tx);
    ASSERT_TRUE(datagram.has_value());
    // An upper bound, since the overhead depends on the profile: GCM adds a 16-byte tag and a
    // 4-byte index, SHA1-80 a 10-byte tag and the same index.
    EXPECT_LE(datagram->size(), 1200u);
    EXPECT_EQ(tx.srtcp_index(), 1u);
    EXPECT_EQ(rx.unprotect_rtcp(*datagram), plain);

    // Without a context the items are used up and nothing is sent.
    queue = {pli()};
    EXPECT_FALSE(write_rtcp_compound(queue, 1200, nullptr).has_value());
    EXPECT_TRUE(queue.empty());
  }
}

}  // namespace
}  // namespace telvo::media
