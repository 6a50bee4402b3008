/*
 * Drives the page-facing carrier commands against a real registry filled with mock carriers, so no
 * network is involved. Commands find a carrier by its numeric id and answer with JSON on success
 * or an error text on failure; the tests pin both exactly. Sends also pass through the per-lane
 * queues kept on the carrier, which the tests inspect and edit directly to play the part of the
 * forwarder. Opening takes its carrier factory and forwarder start as callables, which lets the
 * tests make either step fail.
 */
#include "app/carrier_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/carrier_open.h"

namespace telvo::app {
namespace {

using carrier::CarrierError;
using carrier::Lane;
using carrier::SendOutcome;
using ::testing::_;
using ::testing::Return;

// Only the engine calls are mocked; the offer slot, path slot and lane queues come from the base
// class and keep their real behaviour.
class FakeCarrier : public carrier::Carrier {
 public:
  MOCK_METHOD((std::expected<SendOutcome, CarrierError>), try_send, (Lane, std::span<const uint8_t>), (override));
  MOCK_METHOD((std::expected<void, CarrierError>), apply_answer, (std::string_view), (override));
  MOCK_METHOD((std::expected<void, CarrierError>), add_remote_candidate, (std::string_view), (override));
  MOCK_METHOD(void, close, (), (override));
};

// Builds the wire form of a send: four id bytes, highest first, then one lane byte, then the
// message. Id 7 on lane 0 with "m" gives 00 00 00 07 00 6D.
std::vector<uint8_t> send_body(uint32_t id, uint8_t lane, std::string_view message) {
  std::vector<uint8_t> body{static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16),
                            static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), lane};
  for (char ch : message) body.push_back(static_cast<uint8_t>(ch));
  return body;
}

struct Registry : ::testing::Test {
  // Registers a mock directly, without carrier_open. The registry is new for each test, so the
  // first call gets id 0 and the second id 1, which the tests use as literals.
  std::shared_ptr<FakeCarrier> open() {
    auto c = std::make_shared<FakeCarrier>();
    const uint32_t id = carriers.take_next_id();
    carriers.insert(id, c);
    return c;
  }
  carrier::Carriers carriers;
};

TEST_F(Registry, OfferIsTakenOnceAndUnknownIdsAreClosed) {
  auto c = open();
  c->offer_slot.put("v=0\r\n");
  EXPECT_EQ(carrier_offer(carriers, 0), nlohmann::json("v=0\r\n"));
  // An offer already taken is told apart from an id that is not registered, which reads "closed".
  EXPECT_EQ(carrier_offer(carriers, 0), std::unexpected(std::string("offered")));
  EXPECT_EQ(carrier_offer(carriers, 7), std::unexpected(std::string("closed")));
  EXPECT_EQ(carrier_answer(carriers, 7, "x"), std::unexpected(std::string("closed")));
  EXPECT_EQ(carrier_candidate(carriers, 7, "x"), std::unexpected(std::string("closed")));
  EXPECT_EQ(carrier_send(carriers, send_body(7, 0, "m")), std::unexpected(std::string("closed")));
  // For an unknown id, asking the path and closing are not errors: the path is empty text and the
  // close succeeds with null.
  EXPECT_EQ(carrier_path(carriers, 7), nlohmann::json(""));
  EXPECT_EQ(carrier_close(carriers, 7), nlohmann::json(nullptr));
}

TEST_F(Registry, AnswerAndCandidatePassThroughWithErrorTexts) {
  auto c = open();
  EXPECT_CALL(*c, apply_answer(std::string_view("sdp")))
      .WillOnce(Return(std::expected<void, CarrierError>()))
      .WillOnce(Return(std::unexpected(CarrierError::protocol("answer without an offer"))));
  EXPECT_EQ(carrier_answer(carriers, 0, "sdp"), nlohmann::json(nullptr));
  EXPECT_EQ(carrier_answer(carriers, 0, "sdp"), std::unexpected(std::string("protocol: answer without an offer")));
  // Without an action the mock returns a default-constructed std::expected<void, ...>, which
  // counts as success.
  EXPECT_CALL(*c, add_remote_candidate(std::string_view("cand")));
  EXPECT_EQ(carrier_candidate(carriers, 0, "cand"), nlohmann::json(nullptr));
}

TEST_F(Registry, SendBodyShapes) {
  auto c = open();
  EXPECT_CALL(*c, try_send(Lane::file, _)).WillOnce([](Lane, std::span<const uint8_t> m) {
    EXPECT_TRUE(m.empty());
    return SendOutcome::Sent;
  });
  EXPECT_EQ(carrier_send(carriers, send_body(0, 4, "")), nlohmann::json(nullptr));  // exactly 5 bytes
  // Four bytes lack the lane byte, and lanes 5 and 255 lie past the last lane, 4. All must be
  // turned away before the engine is asked.
  for (auto bad : {std::vector<uint8_t>{}, std::vector<uint8_t>{0, 0, 0, 0}, send_body(0, 5, "m"),
                   send_body(0, 255, "m")}) {
    EXPECT_EQ(carrier_send(carriers, bad), std::unexpected(std::string("malformed")));
  }
}

TEST_F(Registry, RefusedMessagesQueueExceptOnMv) {
  auto c = open();
  // A refusal on this lane still reports success to the page, though the message is not kept.
  EXPECT_CALL(*c, try_send(Lane::mv, _)).WillOnce(Return(SendOutcome::Refused));
  EXPECT_EQ(carrier_send(carriers, send_body(0, 2, "move")), nlohmann::json(nullptr));
  EXPECT_TRUE(c->lane_queues.lanes[2].empty());  // dropped

  // A refused "ctl" message waits, and later ones queue behind it untried.
  EXPECT_CALL(*c, try_send(Lane::ctl, _)).WillOnce(Return(SendOutcome::Refused));
  EXPECT_EQ(carrier_send(carriers, send_body(0, 0, "first")), nlohmann::json(nullptr));
  EXPECT_EQ(carrier_send(carriers, send_body(0, 0, "second")), nlohmann::json(nullptr));
  const auto& ctl = c->lane_queues.lanes[0];
  ASSERT_EQ(ctl.messages.size(), 2u);
  // 5 bytes of "first" plus 6 of "second".
  EXPECT_EQ(ctl.bytes, 11u);
  EXPECT_EQ(std::string(ctl.messages[1].begin(), ctl.messages[1].end()), "second");

  // An engine error, unlike a refusal, goes back to the page and queues nothing.
  EXPECT_CALL(*c, try_send(Lane::in, _)).WillOnce(Return(std::unexpected(CarrierError::webrtc("channel in not open"))));
  EXPECT_EQ(carrier_send(carriers, send_body(0, 1, "x")), std::unexpected(std::string("WebRTC: channel in not open")));
  EXPECT_TRUE(c->lane_queues.lanes[1].empty());
}

// What a page could otherwise grow without end, each met by an error text at
// its documented bound while the process goes on.
TEST_F(Registry, QueuedBytesStopAtTheirBound) {
  auto c = open();
  // One refusal is enough: while the lane has a message waiting, later sends join the queue
  // without trying the engine, and a second try would fail this expectation.
  EXPECT_CALL(*c, try_send(Lane::ctl, _)).WillOnce(Return(SendOutcome::Refused));
  const size_t chunk = 4 << 20;
  const auto body = send_body(0, 0, std::string(chunk, 'q'));
  // The whole chunks must add up to the bound exactly, as the byte count is compared with it
  // below; a bound that is not a multiple of 4 MiB would break the test.
  for (uint64_t i = 0; i < carrier::kMaxQueuedBytes / chunk; ++i) {
    ASSERT_EQ(carrier_send(carriers, body), nlohmann::json(nullptr));
  }
  const auto full = std::unexpected(std::string("protocol: too much data waiting to be sent"));
  EXPECT_EQ(carrier_send(carriers, send_body(0, 0, "x")), full);
  // The bound covers the lanes together: another lane refused by the
  // engine cannot queue either.
  EXPECT_CALL(*c, try_send(Lane::file, _)).WillOnce(Return(SendOutcome::Refused));
  EXPECT_EQ(carrier_send(carriers, send_body(0, 4, "y")), full);
  EXPECT_EQ(c->lane_queues.lanes[0].bytes, carrier::kMaxQueuedBytes);
  EXPECT_TRUE(c->lane_queues.lanes[4].empty());

  // Once the forwarder has taken one out, there is room again.
  auto& ctl = c->lane_queues.lanes[0];
  // The byte count is kept apart from the deque, so whoever removes a message must lower it too.
  // The size is read before pop_front destroys the message.
  ctl.bytes -= ctl.messages.front().size();
  ctl.messages.pop_front();
  EXPECT_EQ(carrier_send(carriers, send_body(0, 0, "x")), nlohmann::json(nullptr));
}

TEST_F(Registry, OpensStopAtTheCarrierBound) {
  int opens = 0;
  bool fail = false;
  CarrierOpener opener = [&](const std::vector<carrier::IceServer>&,
                             bool) -> std::expected<std::shared_ptr<carrier::Carrier>, CarrierError> {
    // Counted before the failure check, so this counts attempts, not carriers made.
    ++opens;
    if (fail) return std::unexpected(CarrierError::network("Address in use"));
    return std::make_shared<FakeCarrier>();
  };
  ForwarderStarter ok = [](std::shared_ptr<carrier::Carrier>, uint32_t) { return std::expected<void, std::string>(); };
  for (size_t i = 0; i < carrier::kMaxOpenCarriers; ++i) {
    // Ids start at 0 and rise by one, so the loop index is also the expected id.
    ASSERT_EQ(carrier_open(carriers, {}, false, opener, ok), nlohmann::json(i));
  }
  const auto too_many = std::unexpected(std::string("protocol: too many carriers"));
  EXPECT_EQ(carrier_open(carriers, {}, false, opener, ok), too_many);
  EXPECT_EQ(opens, static_cast<int>(carrier::kMaxOpenCarriers));  // refused before any socket is made

  // A closed carrier gives its place back; failed opens keep none.
  EXPECT_CALL(*std::static_pointer_cast<FakeCarrier>(*carriers.get(3)), close());
  // Makes room for one more carrier. Id 3 is not handed out again.
  EXPECT_EQ(carrier_close(carriers, 3), nlohmann::json(nullptr));
  fail = true;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(carrier_open(carriers, {}, false, opener, ok), std::unexpected(std::string("network: Address in use")));
  }
  fail = false;
  // Neither the refused open nor the three failed ones used up an id, so the next is the one right
  // after the filling loop's last. That carrier fills the freed place, and the following open is
  // refused again.
  EXPECT_EQ(carrier_open(carriers, {}, false, opener, ok), nlohmann::json(carrier::kMaxOpenCarriers));
  EXPECT_EQ(carrier_open(carriers, {}, false, opener, ok), too_many);
}

TEST_F(Registry, PathAndClose) {
  auto c = open();
  EXPECT_EQ(carrier_path(carriers, 0), nlohmann::json(""));
  c->path_slot.set(carrier::Path::Relay);
  EXPECT_EQ(carrier_path(carriers, 0), nlohmann::json("relay"));
  c->path_slot.set(carrier::Path::Direct);
  EXPECT_EQ(carrier_path(carriers, 0), nlohmann::json("direct"));
  // Set before both closes, so the mock also catches a second call.
  EXPECT_CALL(*c, close()).Times(1);
  EXPECT_EQ(carrier_close(carriers, 0), nlohmann::json(nullptr));
  EXPECT_EQ(carrier_close(carriers, 0), nlohmann::json(nullptr));  // already gone: no second close
  EXPECT_EQ(carrier_offer(carriers, 0), std::unexpected(std::string("closed")));
}

TEST_F(Registry, ReloadClosesEveryCarrierAndIdsGoOn) {
  auto a = open();
  auto b = open();
  EXPECT_CALL(*a, close());
  EXPECT_CALL(*b, close());
  carrier::close_all_carriers(carriers);
  EXPECT_EQ(carrier_send(carriers, send_body(0, 0, "m")), std::unexpected(std::string("closed")));
  EXPECT_EQ(carrier_send(carriers, send_body(1, 0, "m")), std::unexpected(std::string("closed")));
  // Closing all carriers empties the registry but leaves the counter alone: after ids 0 and 1 the
  // next is 2, so a late message for an old id cannot reach a new carrier.
  EXPECT_EQ(carriers.take_next_id(), 2u);
}

TEST_F(Registry, RemovalByIdentityLeavesASuccessorAlone) {
  auto first = open();
  auto successor = std::make_shared<FakeCarrier>();
  carriers.insert(0, successor);  // as after the id counter wrapped
  // Removal compares the carrier's address as well as the id, so a late cleanup for the first
  // carrier cannot take out the one now registered under 0.
  EXPECT_FALSE(carriers.remove_if_same(0, first.get()));
  EXPECT_EQ(carriers.get(0).value().get(), successor.get());
  EXPECT_TRUE(carriers.remove_if_same(0, successor.get()));
  EXPECT_FALSE(carriers.get(0).has_value());
}

TEST_F(Registry, OpenRegistersUnderTheNextIdAndUndoesAFailedForwarderStart) {
  int opens = 0;
  CarrierOpener opener = [&](const std::vector<carrier::IceServer>&, bool relay_only)
      -> std::expected<std::shared_ptr<carrier::Carrier>, CarrierError> {
    if (relay_only) return std::unexpected(CarrierError::network("Address in use"));
    ++opens;
    return std::make_shared<FakeCarrier>();
  };
  ForwarderStarter ok = [](std::shared_ptr<carrier::Carrier>, uint32_t) { return std::expected<void, std::string>(); };
  ForwarderStarter fails = [](std::shared_ptr<carrier::Carrier>, uint32_t) -> std::expected<void, std::string> {
    return std::unexpected(std::string("Resource temporarily unavailable"));
  };
  EXPECT_EQ(carrier_open(carriers, {}, false, opener, ok), nlohmann::json(0));
  // The opener fails before an id is taken, which is why the next open below gets id 1.
  EXPECT_EQ(carrier_open(carriers, {}, true, opener, ok), std::unexpected(std::string("network: Address in use")));
  EXPECT_EQ(carrier_open(carriers, {}, false, opener, fails),
            std::unexpected(std::string("Resource temporarily unavailable")));
  EXPECT_FALSE(carriers.get(1).has_value());  // took id 1, then gave it back
  // Id 1 is not reused after the failed start, although its entry is gone.
  EXPECT_EQ(carrier_open(carriers, {}, false, opener, ok), nlohmann::json(2));
  // The relay-only call returned before counting; the open whose forwarder failed did make a
  // carrier.
  EXPECT_EQ(opens, 3);
}

}  // namespace
}  // namespace telvo::app
