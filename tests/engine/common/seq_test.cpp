#include "engine/common/seq.h"

#include <gtest/gtest.h>

namespace telvo {
namespace {

constexpr uint64_t kTop = (uint64_t{1} << 48) - 1;

TEST(ExtendU16Seq, RollOverTable) {
  struct Case {
    std::optional<uint64_t> previous;
    uint16_t seq;
    std::optional<uint64_t> expected;
  } cases[] = {
      {std::nullopt, 5, 5},
      {65535, 2, 65538},                    // forward over the wrap
      {65538, 65535, 65535},                // back over the wrap
      {5, 65535, std::nullopt},             // before roll-over 0: no place, never the top
      {100, 200, 200},
      {0x8000, 0, 0},                       // exactly half: same roll-over
      {0x7FFF, 0xFFFF, 0xFFFF},             // exactly half below: same roll-over
      {0x7FFE, 0xFFFF, std::nullopt},
      {(kTop << 16) | 0x9000, 0xFFFF, (kTop << 16) | 0xFFFF},
      {(kTop << 16) | 0xFFF0, 3, std::nullopt},  // past the last roll-over: no wrap to 0
      {(uint64_t{7} << 16) | 0x9000, 0x1000, (uint64_t{7} << 16) | 0x1000},
      {(uint64_t{7} << 16) | 0xF000, 0x1000, (uint64_t{8} << 16) | 0x1000},
      {(uint64_t{7} << 16) | 0x1000, 0xF000, (uint64_t{6} << 16) | 0xF000},
  };
  for (const auto& c : cases) {
    const auto got = extend_u16_seq(c.previous, c.seq);
    EXPECT_EQ(got ? std::optional(got->value) : std::nullopt, c.expected)
        << (c.previous ? std::to_string(*c.previous) : "none") << " then " << c.seq;
  }
}

TEST(SeqWindow, IsUnseen) {
  EXPECT_TRUE(SeqWindow::is_unseen(std::nullopt, SeqNo{3}));
  SeqWindow w(4);
  EXPECT_TRUE(SeqWindow::is_unseen(w, SeqNo{3}));
  w.mark_seen(SeqNo{10});
  w.mark_seen(SeqNo{12});
  EXPECT_FALSE(SeqWindow::is_unseen(w, SeqNo{10}));
  EXPECT_TRUE(SeqWindow::is_unseen(w, SeqNo{11}));
  EXPECT_FALSE(SeqWindow::is_unseen(w, SeqNo{9}));   // below the start
  EXPECT_TRUE(SeqWindow::is_unseen(w, SeqNo{13}));   // above the end
  w.mark_seen(SeqNo{20});                            // slides past the ring
  EXPECT_FALSE(SeqWindow::is_unseen(w, SeqNo{12}));  // now below the start
  EXPECT_TRUE(SeqWindow::is_unseen(w, SeqNo{19}));
  EXPECT_EQ(w.start().value, 17u);
}

// A window at the very top of the extended space slides without its index
// wrapping past the end.
TEST(SeqWindow, SlidesUpToTheLastNumber) {
  SeqWindow w(4);
  const uint64_t top = ~uint64_t{0};
  w.mark_seen(SeqNo{top - 2});
  w.mark_seen(SeqNo{top});
  EXPECT_EQ(w.end().value, top);
  EXPECT_FALSE(SeqWindow::is_unseen(w, SeqNo{top - 2}));
  EXPECT_TRUE(SeqWindow::is_unseen(w, SeqNo{top - 1}));
}

}  // namespace
}  // namespace telvo
