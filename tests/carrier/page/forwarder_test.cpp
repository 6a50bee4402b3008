/*
 * Feeds scripted events to `forward_events` and checks which messages reach the page, how their
 * frames are grouped, and what is left in the registry afterwards. A test emits events on a
 * `FakeCarrier`, lets the forwarder drain them into a `FakePage`, then compares the recorded
 * messages frame by frame. Events queued before the forwarder starts give a predictable grouping,
 * so tests of batching run it on their own thread. Tests that must watch a change midway run it on
 * a second thread and have to end the carrier before joining. The last two tests leave the fixture
 * and use threads to cover closing several carriers at once and the detached start.
 */
#include "carrier/page/forwarder.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

#include "tests/carrier/page/fakes.h"

namespace telvo::carrier {
namespace {

using testing::eventually;
using testing::FakeCarrier;
using testing::FakePage;
using testing::Frame;
using testing::frames_of;
using testing::json_frame;

SharedBytes bytes_of(std::string_view text) {
  return SharedBytes::copy_of({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

std::string buffered(uint64_t amount, int lane) {
  // The keys stand in alphabetical order, as in the other expected texts here: amount 105 on lane
  // 1 gives {"amount":105,"channel":1,"t":"buffered"}.
  return "{\"amount\":" + std::to_string(amount) + ",\"channel\":" + std::to_string(lane) + ",\"t\":\"buffered\"}";
}

const std::string kClosedState = R"({"state":"closed","t":"state"})";
const std::string kFailedState = R"({"state":"failed","t":"state"})";

// One registered carrier, its page, and its forwarder run either to the end
// on the test's thread (every event queued beforehand) or on a thread.
struct Forwarding : ::testing::Test {
  void SetUp() override { carriers->insert(kId, carrier); }
  // A failed ASSERT can leave a test between `start` and `join`. Destroying a thread that is still
  // joinable terminates the process, so the carrier is closed first to let the forwarder finish,
  // and then the thread is joined.
  void TearDown() override {
    if (thread.joinable()) {
      carrier->close();
      thread.join();
    }
  }
  // Returns when forwarding ends, so each test that calls it first queues a `Closed` event or
  // drops the sender.
  void run_to_end() { forward_events(carrier, kId, carriers, page.channel()); }
  void start() {
    thread = std::thread([this] { forward_events(carrier, kId, carriers, page.channel()); });
  }
  void join() { thread.join(); }
  // Keeps the message boundaries: {{x, y}} is one message with two frames, while {{x}, {y}} is two
  // messages. Comparing this shape checks the batching together with the content.
  std::vector<std::vector<Frame>> delivered() const {
    std::vector<std::vector<Frame>> out;
    for (const auto& message : page.messages()) out.push_back(frames_of(message));
    return out;
  }

  static constexpr uint32_t kId = 5;
  std::shared_ptr<Carriers> carriers = std::make_shared<Carriers>();
  std::shared_ptr<FakeCarrier> carrier = std::make_shared<FakeCarrier>();
  FakePage page;
  std::thread thread;
};

TEST_F(Forwarding, QueuedEventsGoOutAsOneMessageWithTheExactJsonTexts) {
  // The quote marks and the backslash are there for the escaping: "q\b" has to arrive inside the
  // JSON string as \"q\\b\".
  carrier->emit(event::Candidate{R"(candidate:1 1 udp 2122260223 "q\b" 5000 typ host)", "0"});
  // The end of candidates has no kind of its own; it goes out as a "candidate" event with "end"
  // set and no candidate text.
  carrier->emit(event::CandidatesEnd{});
  carrier->emit(event::Open{});
  carrier->emit(event::Data{Lane::ctl, {}});
  carrier->emit(event::Data{Lane::vid, bytes_of("ab")});
  carrier->emit(event::Closed{"closed here"});
  run_to_end();

  ASSERT_EQ(page.messages().size(), 1u);
  EXPECT_EQ(frames_of(page.messages()[0]),
            (std::vector<Frame>{
                json_frame(
                    R"({"candidate":"candidate:1 1 udp 2122260223 \"q\\b\" 5000 typ host","mid":"0","t":"candidate"})"),
                json_frame(R"({"end":true,"t":"candidate"})"), json_frame(R"({"t":"open"})"), Frame{0, ""},
                Frame{3, "ab"}, json_frame(kClosedState)}));
  // The lane frames byte for byte: an empty message is the bare header.
  const std::vector<uint8_t> lane_bytes{0, 0, 0, 0, 0, 3, 0, 0, 0, 2, 'a', 'b'};
  const auto message = page.messages().at(0);
  // Finds where the lane frames start by counting back from the end. The closing frame is a 5-byte
  // header plus 30 bytes of text and the lane frames take 12, so they begin 47 bytes before the
  // end.
  const size_t json_bytes = message.size() - lane_bytes.size() - 5 - kClosedState.size();
  EXPECT_EQ(std::vector<uint8_t>(message.begin() + static_cast<long>(json_bytes),
                                 message.begin() + static_cast<long>(json_bytes + lane_bytes.size())),
            lane_bytes);
}

TEST_F(Forwarding, ABatchAbove262143BytesGoesOutAtOnce) {
  struct Case {
    size_t payload;
    size_t first_message_frames;
  };
  // 262,138 bytes make a batch of exactly 262,143, which keeps collecting:
  // the "open" behind it joins it (and then the batch is over the limit).
  for (const Case c : {Case{262'138, 2}, Case{262'139, 1}, Case{300'000, 1}}) {
    SCOPED_TRACE(c.payload);
    auto one = std::make_shared<FakeCarrier>();
    FakePage page_of_one;
    // Each frame adds a 5-byte header, so a payload of 262,139 makes 262,144 bytes, one over the
    // limit, and leaves alone.
    one->emit(event::Data{Lane::vid, SharedBytes(std::vector<uint8_t>(c.payload, 7))});
    one->emit(event::Open{});
    one->emit(event::Closed{"closed here"});
    // Id 9 is not registered, so this also runs the forwarder's end with no entry to remove.
    forward_events(one, 9, carriers, page_of_one.channel());
    const auto messages = page_of_one.messages();
    ASSERT_EQ(messages.size(), 2u);
    const auto first = frames_of(messages[0]);
    ASSERT_EQ(first.size(), c.first_message_frames);
    EXPECT_EQ(first[0], (Frame{3, std::string(c.payload, 7)}));
    // With the data sent alone, "open" and the final state share the second message. Otherwise
    // "open" has already left with the data and the final state travels by itself.
    if (c.first_message_frames == 1) {
      EXPECT_EQ(messages[0].size(), c.payload + 5);
      EXPECT_EQ(frames_of(messages[1]), (std::vector<Frame>{json_frame(R"({"t":"open"})"), json_frame(kClosedState)}));
    } else {
      EXPECT_EQ(frames_of(messages[1]), std::vector<Frame>{json_frame(kClosedState)});
    }
  }
}

TEST_F(Forwarding, APathEventSetsTheSlotAndDeliversNothing) {
  start();
  carrier->emit(event::Path{true});
  // Waits for the first value before emitting the second; otherwise the slot could already hold
  // `Direct` by the time the test looks.
  ASSERT_TRUE(eventually([&] { return carrier->path_slot.get() == Path::Relay; }));
  carrier->emit(event::Path{false});
  ASSERT_TRUE(eventually([&] { return carrier->path_slot.get() == Path::Direct; }));
  carrier->close();
  join();
  EXPECT_EQ(delivered(), (std::vector<std::vector<Frame>>{{json_frame(kClosedState)}}));
}

TEST_F(Forwarding, FinalStateIsClosedOnlyForAnOrderlyCloseThenTheIdIsGone) {
  struct Case {
    const char* reason;
    const std::string& state;
  };
  // The reason is matched with regard to case: "closed here" is orderly, but "Closed here" ends as
  // failed. An unknown reason such as "ended" counts as a failure too.
  for (const Case c :
       {Case{"channel closed", kClosedState}, Case{"closed here", kClosedState}, Case{"ICE disconnected", kFailedState},
        Case{"ended", kFailedState}, Case{"Closed here", kFailedState}, Case{"WebRTC: SCTP: aborted", kFailedState}}) {
    SCOPED_TRACE(c.reason);
    auto one = std::make_shared<FakeCarrier>();
    FakePage page_of_one;
    // Takes over id 5 from the fixture's carrier and, on later rounds, registers it afresh, since
    // each round ends with the id removed.
    carriers->insert(kId, one);
    one->emit(event::Closed{c.reason});
    forward_events(one, kId, carriers, page_of_one.channel());
    ASSERT_EQ(page_of_one.messages().size(), 1u);
    EXPECT_EQ(frames_of(page_of_one.messages()[0]), std::vector<Frame>{json_frame(c.state)});
    EXPECT_FALSE(carriers->get(kId));
    EXPECT_EQ(one.use_count(), 1);  // the forwarder let go of its handle
  }
}

TEST_F(Forwarding, AChannelWithoutSendersEndsAsFailed) {
  carrier->emit(event::Open{});
  // The "open" queued before the sender went away is still delivered, in the same message as the
  // failed state.
  carrier->drop_sender();
  run_to_end();
  EXPECT_EQ(delivered(), (std::vector<std::vector<Frame>>{{json_frame(R"({"t":"open"})"), json_frame(kFailedState)}}));
  EXPECT_FALSE(carriers->get(kId));
}

TEST_F(Forwarding, TheEndRemovesOnlyTheCarrierItForwardsFor) {
  // The id was closed by the page and, after the counter wrapped, taken by
  // another carrier: this forwarder's end must leave that one alone.
  auto successor = std::make_shared<FakeCarrier>();
  carriers->insert(kId, successor);
  carrier->emit(event::Closed{"closed here"});
  run_to_end();
  auto still = carriers->get(kId);
  ASSERT_TRUE(still);
  // The removal has to compare the carrier itself and not just the id, or the successor under id 5
  // would vanish from the registry while still in use.
  EXPECT_EQ(still->get(), successor.get());
}

TEST_F(Forwarding, AFailedDeliveryClosesTheCarrierAndTheStateIsStillAttempted) {
  // Set before the forwarder starts, so that the very first delivery is refused. The page still
  // records refused messages, which is how both attempts can be compared below.
  page.refuse();
  start();
  carrier->emit(event::Open{});
  join();  // the refused "open" closed the carrier, so the forwarder ends
  EXPECT_EQ(delivered(),
            (std::vector<std::vector<Frame>>{{json_frame(R"({"t":"open"})")}, {json_frame(kClosedState)}}));
  EXPECT_EQ(carrier->close_calls(), 2);  // once per failed delivery; the second does nothing
  EXPECT_FALSE(carriers->get(kId));
}

TEST_F(Forwarding, BufferedAmountsGiveFiveBufferedEventsInLaneOrder) {
  // The position in the list is the lane number, so 105 belongs to lane 1. Lanes with nothing
  // buffered are reported as well, with amount 0.
  carrier->emit(event::Buffered{{0, 105, 0, 1, 7}});
  carrier->emit(event::Closed{"closed here"});
  run_to_end();
  EXPECT_EQ(delivered(), (std::vector<std::vector<Frame>>{{json_frame(buffered(0, 0)), json_frame(buffered(105, 1)),
                                                           json_frame(buffered(0, 2)), json_frame(buffered(1, 3)),
                                                           json_frame(buffered(7, 4)), json_frame(kClosedState)}}));
}

TEST(PageLoad, ClosesEveryCarrierAndEachForwarderReportsClosedAndEnds) {
  auto carriers = std::make_shared<Carriers>();
  std::array<std::shared_ptr<FakeCarrier>, 2> opened{std::make_shared<FakeCarrier>(), std::make_shared<FakeCarrier>()};
  std::array<FakePage, 2> pages;
  std::vector<std::thread> forwarders;
  for (uint32_t id = 0; id < opened.size(); ++id) {
    carriers->insert(id, opened[id]);
    // The id is captured by value because the loop changes it while earlier threads run. The rest
    // is captured by reference, which holds because the threads are joined before these locals go.
    forwarders.emplace_back([&, id] { forward_events(opened[id], id, carriers, pages[id].channel()); });
  }
  // A forwarder may not have begun when its carrier is closed; the checks below expect the same
  // single message either way.
  close_all_carriers(*carriers);
  for (auto& forwarder : forwarders) forwarder.join();
  for (const auto& page : pages) {
    ASSERT_EQ(page.messages().size(), 1u);
    EXPECT_EQ(frames_of(page.messages()[0]), std::vector<Frame>{json_frame(kClosedState)});
  }
  EXPECT_FALSE(carriers->get(0));
  EXPECT_FALSE(carriers->get(1));
}

TEST(StartForwarder, RunsOnAThreadNamedRemoteCarrierThatEndsWithTheCarrier) {
  auto carriers = std::make_shared<Carriers>();
  auto carrier = std::make_shared<FakeCarrier>();
  carriers->insert(1, carrier);
  // The names are written on the forwarder's thread and read on the test's thread.
  std::mutex mutex;
  std::vector<std::string> names;
  PageChannel page = [&](std::vector<uint8_t>) {
    // Linux limits a thread name to 16 bytes with its terminator; "remote-carrier" needs 15.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard lock(mutex);
    names.emplace_back(name);
    return true;
  };
  ASSERT_TRUE(start_forwarder(carrier, 1, carriers, page));
  carrier->emit(event::Open{});
  carrier->close();
  // Nothing joins this thread, and its page callback refers to `names` and `mutex` on this stack.
  // A count of 1 means that both the registry and the forwarder have let go.
  ASSERT_TRUE(eventually([&] { return carrier.use_count() == 1; }));  // handle released: the thread is done
  std::lock_guard lock(mutex);
  EXPECT_FALSE(names.empty());
  // "open" and the final state may arrive in one batch or in two, so the number of names is left
  // open and each one is checked.
  for (const auto& name : names) EXPECT_EQ(name, "remote-carrier");
  EXPECT_FALSE(carriers->get(1));
}

}  // namespace
}  // namespace telvo::carrier
