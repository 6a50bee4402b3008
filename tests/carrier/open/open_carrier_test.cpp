// Opening a real carrier on loopback: its lanes, its offer, its I/O thread,
// its candidates (through a coturn of the test's own) and its close.
#include "carrier/open_carrier.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "app/carrier_commands.h"
#include "carrier/carrier_state.h"
#include "carrier/carriers.h"
#include "tests/carrier/coturn_server.h"

namespace telvo::carrier {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Only mv is unordered and without retransmission: a message lost there is not sent again, and
// later ones do not wait for it. The other lanes keep the default reliability, which the empty
// braces stand for.
TEST(Lanes, ChannelConfigurations) {
  struct Case {
    Lane lane;
    const char* label;
    bool ordered;
    rtc::Reliability reliability;
  } cases[] = {
      {Lane::ctl, "ctl", true, {}},
      {Lane::in, "in", true, {}},
      {Lane::mv, "mv", false, {rtc::Reliability::Kind::MaxRetransmits, 0}},
      {Lane::vid, "vid", true, {}},
      {Lane::file, "file", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const rtc::ChannelConfig config = lane_config(c.lane);
    EXPECT_EQ(config.label, c.label);
    EXPECT_EQ(config.protocol, "");
    // The channel number is agreed beforehand and equals the lane's index, so changing the order
    // of the lanes changes the numbers that both ends must share.
    EXPECT_EQ(config.negotiated, std::optional<uint16_t>(lane_index(c.lane)));
    EXPECT_EQ(config.ordered, c.ordered);
    EXPECT_EQ(config.reliability, c.reliability);
  }
}

// The first line that begins with a=mid: after leading blanks wins, and its value is trimmed. In
// "b=a=mid:no" the text is not at the start of the line, so it does not count, and without a match
// the result is "0".
TEST(OfferMid, FirstTrimmedMidLine) {
  EXPECT_EQ(offer_mid("v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:Ab3\r\na=mid:x\r\n"), "Ab3");
  EXPECT_EQ(offer_mid("v=0\n  \t a=mid:k9 \r\n"), "k9");
  EXPECT_EQ(offer_mid("v=0\r\na=group:BUNDLE z\r\nb=a=mid:no\r\n"), "0");
  EXPECT_EQ(offer_mid(""), "0");
}

// The events of a carrier until `done` says stop (or the time is up).
template <class Done>
std::vector<CarrierEvent> events_until(Carrier& carrier, Done done, Duration limit = seconds(10)) {
  std::vector<CarrierEvent> seen;
  const Instant end = monotonic_now() + limit;
  while (monotonic_now() < end) {
    // The short wait lets the loop look at its time limit again; an empty result is only a
    // time-out and is skipped.
    auto e = carrier.recv_event(milliseconds(50));
    if (!e) continue;
    seen.push_back(std::move(*e));
    // The event that satisfies `done` is kept as the last one. After a time-out the list may be
    // empty or end with another event, so callers check it.
    if (done(seen.back())) break;
  }
  return seen;
}

bool is_end(const CarrierEvent& e) { return std::holds_alternative<event::CandidatesEnd>(e); }

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search goes on one character after each match, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The threads of this process named `name`, once that count is `expected`
// or a second has passed (a thread names itself as it starts).
int threads_named(const std::string& name, int expected) {
  const Instant end = monotonic_now() + seconds(1);
  for (;;) {
    int n = 0;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* entry = readdir(dir)) {
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string line;
      // A thread that ends between the listing and the read gives no line and is not counted.
      // Linux keeps at most 15 characters of a thread's name, so a longer `name` would not match.
      if (std::getline(comm, line) && line == name) ++n;
    }
    closedir(dir);
    // On a time-out the last count is returned as it is, so the caller's comparison shows the real
    // number.
    if (n == expected || monotonic_now() > end) return n;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

TEST(OpenCarrier, OffersOneDataLineWithHostCandidatesAndRunsItsThread) {
  auto carrier = open_carrier({}, false);
  ASSERT_TRUE(carrier) << carrier.error().display();
  const auto offer = (*carrier)->offer_slot.take();
  ASSERT_TRUE(offer);
  // The leading line break ties the match to the start of a line; the offer's first line is its
  // version, so no media line is missed.
  EXPECT_EQ(count(*offer, "\nm="), 1u);
  EXPECT_NE(offer->find("\nm=application "), std::string::npos);
  EXPECT_EQ(offer->find("a=sctp-init"), std::string::npos);
  EXPECT_NE(offer->find("typ host"), std::string::npos);
  EXPECT_EQ(threads_named("remote-peer", 1), 1);
  // Without servers there is nothing to wait for: the end comes at once.
  auto seen = events_until(**carrier, is_end, seconds(2));
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(is_end(seen.back()));

  (*carrier)->close();
  // The end of the candidates was already taken above, so the next event must be the one from the
  // close.
  auto closed = (*carrier)->recv_event(seconds(1));
  ASSERT_TRUE(closed && std::holds_alternative<event::Closed>(*closed));
  EXPECT_EQ(std::get<event::Closed>(*closed).reason, "closed here");
  (*carrier)->close();  // a second close reports nothing
  EXPECT_FALSE((*carrier)->recv_event(milliseconds(100)));
  carrier->reset();  // the final release joins the thread
  EXPECT_EQ(threads_named("remote-peer", 0), 0);
}

TEST(OpenCarrier, RelayOnlyWithoutRelaysOffersNoCandidateAtAll) {
  std::vector<IceServer> servers{IceServer{{"stun:127.0.0.1:9"}, std::nullopt, std::nullopt}};
  auto carrier = open_carrier(servers, true);
  ASSERT_TRUE(carrier) << carrier.error().display();
  const auto offer = (*carrier)->offer_slot.take();
  ASSERT_TRUE(offer);
  // Relay-only holds back the host candidates as well, and a STUN server gives no relay, so
  // nothing is left to offer.
  EXPECT_EQ(offer->find("a=candidate"), std::string::npos);
  auto seen = events_until(**carrier, is_end, seconds(2));
  ASSERT_EQ(seen.size(), 1u);  // no STUN client when relay-only
  EXPECT_TRUE(is_end(seen[0]));
}

TEST(OpenCarrier, RelayOnlyThroughCoturnReportsItsRelayedCandidate) {
  testing::CoturnServer server;
  ASSERT_TRUE(server.running()) << server.log();
  std::vector<IceServer> servers{IceServer{{"turn:" + server.address().to_string() + "?transport=udp"},
                                           testing::kTurnUser, testing::kTurnPassword}};
  auto carrier = open_carrier(servers, true);
  ASSERT_TRUE(carrier) << carrier.error().display();
  // The mid is read from this carrier's own offer, to be compared with the one its candidate event
  // names.
  const std::string mid = offer_mid(*(*carrier)->offer_slot.take());
  auto seen = events_until(**carrier, is_end);
  // Exactly two events: the relayed candidate and the end. A host or server-reflexive candidate
  // reported here would break relay-only.
  ASSERT_EQ(seen.size(), 2u);
  const auto* candidate = std::get_if<event::Candidate>(&seen[0]);
  ASSERT_TRUE(candidate);
  // The relayed address is on loopback because the TURN server runs there; the priority and port
  // vary, so the pattern accepts any number.
  EXPECT_TRUE(std::regex_search(candidate->candidate, std::regex("^candidate:\\S+ 1 udp \\d+ 127\\.0\\.0\\.1 \\d+ typ relay")))
      << candidate->candidate;
  EXPECT_EQ(candidate->mid, mid);
  EXPECT_TRUE(is_end(seen[1]));
}

// A carrier that is closed while messages wait on a lane.
// A page that hands one carrier candidates for ever meets an error text at
// the bound; the carrier goes on, and a line that does not parse is still
// dropped without a word.
TEST(CandidateCommand, RemoteCandidatesStopAtTheirBound) {
  auto carrier = open_carrier({}, false);
  ASSERT_TRUE(carrier) << carrier.error().display();
  Carriers carriers;
  carriers.insert(0, *carrier);
  // Each index gives its own foundation and port, so no line repeats an earlier one. The port is
  // 20000 plus the index, which must stay within 65535. A relay line also carries the related
  // address and port that its syntax asks for.
  auto line = [](size_t i, const char* kind) {
    return "candidate:" + std::to_string(i) + " 1 udp 100 127.0.0.1 " + std::to_string(20000 + i) + " typ " + kind +
           (std::string_view(kind) == "relay" ? " raddr 127.0.0.1 rport 9" : "");
  };
  for (size_t i = 0; i < kMaxRemoteCandidates; ++i) {
    // A JSON null is the answer to a candidate that was taken. The kinds alternate because relay
    // and host candidates count towards the same bound.
    ASSERT_EQ(app::carrier_candidate(carriers, 0, line(i, i % 2 ? "relay" : "host")), nlohmann::json(nullptr)) << i;
  }
  const auto too_many = std::unexpected(std::string("protocol: too many remote candidates"));
  EXPECT_EQ(app::carrier_candidate(carriers, 0, line(kMaxRemoteCandidates, "relay")), too_many);
  EXPECT_EQ(app::carrier_candidate(carriers, 0, line(kMaxRemoteCandidates + 1, "host")), too_many);
  // The bound is already reached, yet this line is answered with null and not with the error: a
  // line that does not parse is not held against the bound.
  EXPECT_EQ(app::carrier_candidate(carriers, 0, "not a candidate"), nlohmann::json(nullptr));
  // The offer can still be fetched, which shows that the refusals left the carrier usable.
  EXPECT_EQ(app::carrier_offer(carriers, 0).value().get<std::string>().substr(0, 4), "v=0\r");
  carriers.remove(0)->close();
}

// A carrier whose try_send only says there is no room, while check_sendable reports the closure. A
// message that has to queue behind others does not learn of the closure from try_send, so the
// command must ask check_sendable first.
struct ClosedWithQueue : Carrier {
  std::expected<SendOutcome, CarrierError> try_send(Lane, std::span<const uint8_t>) override {
    return SendOutcome::Refused;
  }
  std::expected<void, CarrierError> check_sendable(Lane, size_t) const override {
    return std::unexpected(CarrierError::webrtc("closed"));
  }
  std::expected<void, CarrierError> apply_answer(std::string_view) override { return {}; }
  std::expected<void, CarrierError> add_remote_candidate(std::string_view) override { return {}; }
  void close() override {}
};

TEST(SendCommand, AMessageBehindAQueueOfAClosedCarrierIsRefused) {
  Carriers carriers;
  auto c = std::make_shared<ClosedWithQueue>();
  // Lane 0 already holds a message, so a new one for it may not overtake and would have to be
  // queued.
  c->lane_queues.lanes[0].push({1, 2, 3});
  carriers.insert(7, c);
  // The first four bytes are the carrier's number, 7, in big-endian order; then come lane 0 and a
  // payload of the single byte 9.
  const std::vector<uint8_t> body = {0, 0, 0, 7, 0, 9};
  auto answer = app::carrier_send(carriers, body);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "WebRTC: closed");
  // Only the earlier message is there: the refused one was not added to the queue.
  EXPECT_EQ(c->lane_queues.lanes[0].messages.size(), 1u);
}

}  // namespace
}  // namespace telvo::carrier
