/*
 * Checks the queue that carries a carrier's events to its single reader. Senders can be copied and
 * moved, and the reader gets the queued events first and then an "ended" close once no sender is
 * left. The channel also adds up the lane data still queued and the bytes the page has not taken,
 * which is the backlog a sender can ask for.
 */
#include "carrier/page/event_channel.h"

#include <gtest/gtest.h>

#include <thread>

namespace telvo::carrier {
namespace {

using std::chrono::milliseconds;

// Turns each possible result into text, so a failed comparison tells a time-out from an event of
// another kind.
std::string closed_reason(const std::optional<CarrierEvent>& event) {
  if (!event) return "<nothing>";
  auto* closed = std::get_if<event::Closed>(&*event);
  return closed ? closed->reason : "<other event>";
}

TEST(EventChannel, QueuedEventsComeFirstThenEndedOnceEverySenderIsGone) {
  auto [sender, receiver] = make_event_channel();
  EXPECT_FALSE(receiver.recv(Duration::zero()));
  EXPECT_FALSE(receiver.recv(milliseconds(5)));  // a time-out gives nothing
  {
    EventSender second = sender;
    second.send(event::Open{});
    sender = std::move(second);  // the moved-to sender stays, the old one goes
  }
  sender.send(event::Path{true});
  { [[maybe_unused]] EventSender gone = std::move(sender); }
  auto first = receiver.recv(Duration::zero());
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::holds_alternative<event::Open>(*first));
  auto second = receiver.recv(Duration::zero());
  ASSERT_TRUE(second);
  EXPECT_TRUE(std::holds_alternative<event::Path>(*second));
  // With the queue empty and no sender left, this must return at once; if it waited for its time
  // limit, the test would hang for an hour.
  EXPECT_EQ(closed_reason(receiver.recv(std::chrono::hours(1))), "ended");  // no waiting for nobody
  // A receiver made without a channel has no sender either, so it reports the same end.
  EXPECT_EQ(closed_reason(EventReceiver().recv(std::chrono::hours(1))), "ended");
}

TEST(EventChannel, TheBacklogIsTheQueuedLaneDataAndWhatThePageHasNotTaken) {
  auto [sender, receiver] = make_event_channel();
  const auto data = [](size_t size) { return event::Data{Lane::file, SharedBytes(std::vector<uint8_t>(size))}; };
  sender.send(data(300));
  sender.send(event::Open{});
  sender.send(data(200));
  EXPECT_EQ(sender.backlog(false), 500u);

  uint64_t page_holds = 7000;
  // The callback reads the variable by reference, so later assignments change what the page is
  // said to hold.
  receiver.watch_page([&] { return page_holds; });
  ASSERT_TRUE(receiver.recv(Duration::zero()));  // 300 bytes handed on
  receiver.page_unread(1000);                    // as the forwarder saw it after delivering
  // The page's last reported 1000 bytes plus the 200 still queued; the 300 handed on no longer
  // count as queued.
  EXPECT_EQ(sender.backlog(false), 1200u);
  EXPECT_EQ(sender.backlog(true), 7200u);  // the page asked now
  page_holds = 0;
  // Without asking, the figure from the last question is used: 7000 + 200, although the page now
  // holds nothing. Asking again brings it down to the 200 queued.
  EXPECT_EQ(sender.backlog(false), 7200u);
  EXPECT_EQ(sender.backlog(true), 200u);
}

TEST(EventChannel, SendingAfterTheReceiverWentIsRefused) {
  auto channel = make_event_channel();
  EventSender sender = std::move(channel.first);
  { [[maybe_unused]] EventReceiver gone = std::move(channel.second); }
  // The result tells the sender that nobody will read the event.
  EXPECT_FALSE(sender.send(event::Open{}));
}

TEST(EventChannel, ManyProducersOneConsumerKeepEachProducersOrder) {
  constexpr int kProducers = 4, kEach = 2000;
  auto [sender, receiver] = make_event_channel();
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    // Each thread owns a copy of the sender, which goes when the thread's function is destroyed.
    // The test gives up its own sender below, since the end is reported only after the last one
    // has gone.
    producers.emplace_back([p, s = sender] {
      for (int i = 0; i < kEach; ++i) s.send(event::Closed{std::to_string(p) + ":" + std::to_string(i)});
    });
  }
  { [[maybe_unused]] EventSender gone = std::move(sender); }
  std::vector<int> next(kProducers, 0);
  for (;;) {
    auto event = receiver.recv(std::chrono::seconds(10));
    ASSERT_TRUE(event);
    const std::string reason = std::get<event::Closed>(*event).reason;
    if (reason == "ended") break;
    const int p = std::stoi(reason.substr(0, reason.find(':')));
    // Events of different producers may mix freely, but the numbers of one producer must rise by
    // one without gaps.
    EXPECT_EQ(reason, std::to_string(p) + ":" + std::to_string(next[p]));
    ++next[p];
  }
  for (auto& t : producers) t.join();
  // The end came only after all 2000 events of each producer, so nothing queued was lost when the
  // senders went.
  EXPECT_EQ(next, std::vector<int>(kProducers, kEach));
}

}  // namespace
}  // namespace telvo::carrier
