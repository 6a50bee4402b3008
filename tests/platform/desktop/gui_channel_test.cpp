// Byte channels in real WebKitGTK: fed from a non-GUI thread, delivered whole
// and in order, and failing once the page has gone.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <random>

#include "gui_fixture.h"
#include "platform/desktop/ipc/args.h"

namespace telvo::desktop::testing {
namespace {

using nlohmann::json;

// What the sending side recorded, for comparison with what the page received. The worker writes it
// and the test thread reads it, both under `mutex`.
struct Sent {
  std::mutex mutex;
  std::optional<Channel> channel;
  std::vector<size_t> lengths;
  uint32_t hash = kFnvStart;
  bool all_accepted = true;
};

TEST(Channels, CarryOneMebibyteFromAWorkerThreadWholeAndInOrder) {
  Sent sent;
  // Set once `test_app` exists, and before the main loop first runs, so the command handler finds
  // a valid pointer when the page calls it.
  TestApp* owner = nullptr;
  TestApp test_app([&](AppBuilder& builder) {
    builder.async_command("stream", [&](const Invocation& call) -> CommandResult {
      auto channel = channel_arg(call, "data");
      if (!channel) return std::unexpected(channel.error());
      auto total = arg<uint32_t>(call, "total");
      if (!total) return std::unexpected(total.error());
      {
        std::lock_guard lock(sent.mutex);
        sent.channel = *channel;
      }
      // The command answers at once while this thread goes on sending, so channel and total are
      // captured by value. `sent` can be a reference because it is declared before `test_app`,
      // whose destructor joins the thread.
      owner->keep_thread(std::thread([&sent, channel = *channel, total = *total] {
        // A fixed seed gives the same sizes and bytes on every run.
        std::mt19937 random(7);
        size_t left = total;
        while (left > 0) {
          // Sizes run from 1 to 6000 and are capped by what is left, so the last message ends
          // exactly at the total and `left` cannot wrap below zero.
          size_t size = std::min<size_t>(left, 1 + random() % 6000);
          std::vector<uint8_t> message(size);
          for (auto& byte : message) byte = static_cast<uint8_t>(random());
          std::lock_guard lock(sent.mutex);
          sent.lengths.push_back(size);
          // Hash before the move; afterwards the vector no longer holds the message.
          sent.hash = fnv1a(sent.hash, message.data(), message.size());
          sent.all_accepted &= channel.send(std::move(message));
          left -= size;
        }
      }));
      return nullptr;
    });
  });
  owner = &test_app;
  ASSERT_TRUE(test_app.wait_for_loads("main", 1));

  // `Math.imul` keeps the multiplication to 32 bits and `>>> 0` makes the result unsigned, to
  // match the native `uint32_t`. The script awaits `finished` as well as the command, because the
  // answer does not mean that all bytes have arrived.
  auto got = test_app.js_json(R"JS(
    const expected = 1048576;
    const lengths = [];
    let hash = 0x811c9dc5, total = 0, done;
    const finished = new Promise((resolve) => { done = resolve; });
    const channel = new window.__TELVO__.Channel((buffer) => {
      const bytes = new Uint8Array(buffer);
      lengths.push(bytes.length);
      for (let i = 0; i < bytes.length; i++) { hash ^= bytes[i]; hash = Math.imul(hash, 16777619); }
      total += bytes.length;
      if (total >= expected) done();
    });
    const serialised = JSON.stringify({data: channel});
    await window.__TELVO__.invoke('stream', {data: channel, total: expected});
    await finished;
    return {serialised, lengths, total, hash: hash >>> 0};
  )JS");
  // The page can report the last message while the worker is still inside `send`. The worker holds
  // the mutex until it has recorded the result, so taking it here waits for that.
  std::lock_guard lock(sent.mutex);
  EXPECT_TRUE(sent.all_accepted);
  // Guards against a run with too few messages to say anything about order. The cap of 6000 allows
  // as few as 175, while the average of about 3000 gives roughly 350.
  EXPECT_GE(sent.lengths.size(), 200u);
  EXPECT_EQ(got["serialised"], "{\"data\":\"__CHANNEL__:1\"}");
  EXPECT_EQ(got["total"], 1048576);
  EXPECT_EQ(got["lengths"], json(sent.lengths));
  EXPECT_EQ(got["hash"], sent.hash);
}

TEST(Channels, FailOnceThePageNavigatedAway) {
  std::optional<Channel> kept;
  TestApp test_app([&](AppBuilder& builder) {
    builder.command("keep", [&](const Invocation& call) -> CommandResult {
      auto channel = channel_arg(call, "data");
      if (!channel) return std::unexpected(channel.error());
      kept = *channel;
      return nullptr;
    });
  });
  ASSERT_TRUE(test_app.wait_for_loads("main", 1));
  // Returns without awaiting the command; the wait below watches `kept` instead. The first byte
  // the channel delivers resolves `window.first`.
  ASSERT_EQ(test_app.js(R"JS(
    window.first = new Promise((resolve) => {
      const channel = new window.__TELVO__.Channel((b) => resolve(new Uint8Array(b)[0]));
      window.__TELVO__.invoke('keep', {data: channel});
    });
    return 0;
  )JS"), "0");
  ASSERT_TRUE(test_app.wait_until([&] { return kept.has_value(); }));
  EXPECT_TRUE(kept->send(std::vector<uint8_t>{42}));
  EXPECT_EQ(test_app.js("return await window.first;"), "42");

  test_app.app().with_webview("main", [](WebKitWebView* view) { webkit_web_view_reload(view); });
  ASSERT_TRUE(test_app.wait_for_loads("main", 2));
  // The reload brings back the same address, but the channel belonged to the previous document, so
  // `send` must report failure on the GUI thread and on another thread alike.
  EXPECT_FALSE(kept->send(std::vector<uint8_t>{43}));
  std::thread([&] { EXPECT_FALSE(kept->send(std::vector<uint8_t>{44})); }).join();
}

}  // namespace
}  // namespace telvo::desktop::testing
