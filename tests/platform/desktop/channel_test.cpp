/*
 * Checks the queue between code that sends byte messages on a channel and the page that collects
 * them in batches. Sending appends a whole message; taking a batch removes messages from the front
 * up to a byte limit and a count limit and lists their sizes in a header. A page owns one state
 * per channel number, and closing the page makes sends on old and new channels fail.
 */
#include "platform/desktop/ipc/channel.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/desktop/page_session.h"

namespace telvo::desktop {
namespace {

// The batch's messages, checked against its lengths header.
std::vector<std::vector<uint8_t>> unframe(const ChannelBatch& batch) {
  std::string lengths;
  for (const auto& message : batch.messages) {
    // This also works after an empty message, whose length adds "0", so the text is never empty
    // once one message was counted.
    if (!lengths.empty()) lengths += ',';
    lengths += std::to_string(message.size());
  }
  EXPECT_EQ(batch.lengths, lengths);
  return batch.messages;
}

TEST(ChannelState, FramesWholeMessagesInOrderWithinTheBatchLimit) {
  auto state = std::make_shared<ChannelState>(1);
  Channel channel(state);
  EXPECT_TRUE(channel.send(std::vector<uint8_t>{}));
  EXPECT_TRUE(channel.send(std::vector<uint8_t>(10, 1)));
  EXPECT_TRUE(channel.send(std::vector<uint8_t>(300, 2)));
  // A limit that only the first two fit under: the third waits for the next
  // batch, and a single message above the limit still goes alone.
  auto first = unframe(state->take_batch(20, 10));
  // The sizes 0 and 10 fit under 20 bytes; adding 300 would make 310. The empty message takes its
  // own place in the batch.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_TRUE(first[0].empty());
  EXPECT_EQ(first[1], std::vector<uint8_t>(10, 1));
  auto second = unframe(state->take_batch(20, 10));
  // If the limit were strict, a 300-byte message could never leave and would block everything
  // behind it.
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0], std::vector<uint8_t>(300, 2));
  EXPECT_TRUE(state->take_batch(20, 10).messages.empty());
  EXPECT_TRUE(channel.send(std::vector<uint8_t>{1}));
  EXPECT_TRUE(channel.send(std::vector<uint8_t>{2}));
  EXPECT_TRUE(channel.send(std::vector<uint8_t>{3}));
  EXPECT_EQ(unframe(state->take_batch(100, 2)), (std::vector<std::vector<uint8_t>>{{1}, {2}})) << "count limit";
  // The third message was left over by the count limit; the header holds its size, 1, not its
  // content.
  EXPECT_EQ(state->take_batch(100, 2).lengths, "1");
}

TEST(ChannelState, KeepsOrderAcrossThreads) {
  auto state = std::make_shared<ChannelState>(1);
  Channel channel(state);
  std::thread sender([&] {
    // One byte could number only 256 messages, so the index is split with the high byte first: 999
    // becomes 3 and 231, and 3 * 256 + 231 gives 999 again.
    for (uint32_t i = 0; i < 1000; ++i) channel.send(std::vector<uint8_t>{uint8_t(i >> 8), uint8_t(i)});
  });
  sender.join();
  // With both limits at their maximum one batch takes everything. The sender has been joined, so
  // all 1000 messages are queued by now.
  auto messages = unframe(state->take_batch(SIZE_MAX, SIZE_MAX));
  ASSERT_EQ(messages.size(), 1000u);
  for (uint32_t i = 0; i < 1000; ++i) EXPECT_EQ((messages[i][0] << 8) | messages[i][1], static_cast<int>(i));
}

TEST(PageSession, ClosingFailsEveryChannelOfThePageAndForgetsListeners) {
  auto page = std::make_shared<PageSession>("main");
  Channel before(page->channel(1));
  EXPECT_TRUE(before.send(std::vector<uint8_t>{1}));
  EXPECT_EQ(page->channel(1).get(), page->channel(1).get()) << "one state per channel number";
  page->listen("remote-link", 1);
  EXPECT_TRUE(page->listens("remote-link"));
  // Listener id 2 was never registered, so removing it must leave listener 1 in place.
  page->unlisten("remote-link", 2);
  EXPECT_TRUE(page->listens("remote-link"));

  page->close();
  // The channel was made before closing and still holds its state, so the refusal must come from
  // that state.
  EXPECT_FALSE(before.send(std::vector<uint8_t>{2}));
  EXPECT_TRUE(before.send(std::vector<uint8_t>{}) == false);
  EXPECT_FALSE(Channel(page->channel(2)).send(std::vector<uint8_t>{3})) << "a channel named after the page left";
  EXPECT_FALSE(page->listens("remote-link"));
}

}  // namespace
}  // namespace telvo::desktop
