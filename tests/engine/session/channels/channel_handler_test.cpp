// The channel table over two associations in memory: opens by agreement
// and in band, stream ids by parity, refused OPENs, message kinds, the
// buffered-amount-low event and the limits of `add`.
#include "engine/session/channels/channel_handler.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/session/channels/dcep.h"
#include "tests/engine/session/channels/channel_peer.h"

namespace telvo::rtc {
namespace {

using sctp::testing::Simulation;
using sctp::testing::SidePeer;
using sctp::testing::WirePlan;
using testing::ChannelPeer;

// The carrier's five lanes, agreed on ids 0 to 4.
std::vector<ChannelConfig> lanes() {
  std::vector<ChannelConfig> out;
  const char* labels[] = {"ctl", "in", "mv", "vid", "file"};
  for (uint16_t lane = 0; lane < 5; ++lane) {
    ChannelConfig c{labels[lane], "", lane, {}, true};
    if (lane == 2) c = {labels[lane], "", lane, {Reliability::Kind::MaxRetransmits, 0}, false};
    out.push_back(c);
  }
  return out;
}

ChannelConfig in_band(std::string label) { return {std::move(label), "", std::nullopt, {}, true}; }

struct Pair : ::testing::Test {
  ChannelPeer a{1, true};
  ChannelPeer b{2, false};
  Simulation sim{a, b, WirePlan{}};

  void run(Duration d = std::chrono::seconds(1)) { sim.run_for(d); }
  size_t dcep_chunks() const {
    size_t n = 0;
    for (const auto& d : sim.wire.log())
      for (uint32_t ppid : testing::data_ppids(d.bytes)) n += ppid == 50;
    return n;
  }
};

TEST_F(Pair, AgreedChannelsOpenOnBothSidesWithoutDcep) {
  std::vector<ChannelId> ids_a, ids_b;
  for (const auto& c : lanes()) {
    ids_a.push_back(*a.add(c));
    ids_b.push_back(*b.add(c));
  }
  testing::connect(sim, a, b);
  run();
  for (ChannelPeer* p : {&a, &b}) {
    const auto opened = p->opened();
    ASSERT_EQ(opened.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(opened[i].label, lanes()[i].label);
  }
  EXPECT_EQ(dcep_chunks(), 0u);
  // Lane "mv" sends unordered without retransmission.
  const auto& mv = a.side.association->streams.at(2);
  EXPECT_TRUE(mv.unordered);
  EXPECT_EQ(mv.reliability_type, sctp::ReliabilityType::Rexmit);
  EXPECT_EQ(mv.reliability_value, 0u);

  // Messages both ways on every lane, with their kinds.
  const std::vector<uint8_t> hello = {'h', 'i'};
  for (size_t lane = 0; lane < 5; ++lane) {
    ASSERT_TRUE(testing::wrote(a.write(ids_a[lane], hello, lane % 2 == 0)));
    ASSERT_TRUE(testing::wrote(b.write(ids_b[lane], hello)));
  }
  run();
  for (size_t lane = 0; lane < 5; ++lane) {
    const auto got = b.data_of(ids_b[lane]);
    ASSERT_EQ(got.size(), 1u) << lane;
    EXPECT_EQ(got[0].data, hello);
    EXPECT_EQ(got[0].binary, lane % 2 == 0);
    EXPECT_EQ(a.data_of(ids_a[lane]).size(), 1u);
  }
}

TEST_F(Pair, InBandChannelsTakeIdsByParityAndCarryTheirSettings) {
  testing::connect(sim, a, b);
  const ChannelConfig unordered{"u", "p", std::nullopt, {Reliability::Kind::MaxRetransmits, 3}, false};
  const ChannelConfig timed{"t", "", std::nullopt, {Reliability::Kind::MaxPacketLifetime, 900}, true};
  for (auto c : {unordered, timed, in_band("r")}) {
    const std::string label = c.label;
    c.label = "a-" + label;
    a.add(c);
    c.label = "b-" + label;
    b.add(c);
  }
  run();
  std::vector<uint16_t> a_streams, b_streams;
  for (const auto& r : a.handler.records())
    if (r.negotiated_id == std::nullopt && r.stream_id && *r.stream_id % 2 == 0) a_streams.push_back(*r.stream_id);
  for (const auto& r : b.handler.records())
    if (r.stream_id && *r.stream_id % 2 == 1) b_streams.push_back(*r.stream_id);
  EXPECT_EQ(a_streams, (std::vector<uint16_t>{0, 2, 4}));
  EXPECT_EQ(b_streams, (std::vector<uint16_t>{1, 3, 5}));
  // Each side saw its own three opens complete and the peer's three arrive.
  EXPECT_EQ(a.opened().size(), 6u);
  EXPECT_EQ(b.opened().size(), 6u);
  // The peer's stream carries what the OPEN announced.
  const auto& s0 = b.side.association->streams.at(0);
  EXPECT_TRUE(s0.unordered);
  EXPECT_EQ(s0.reliability_type, sctp::ReliabilityType::Rexmit);
  EXPECT_EQ(s0.reliability_value, 3u);
  const auto& s3 = a.side.association->streams.at(3);
  EXPECT_FALSE(s3.unordered);
  EXPECT_EQ(s3.reliability_type, sctp::ReliabilityType::Timed);
  EXPECT_EQ(s3.reliability_value, 900u);
  EXPECT_EQ(dcep_chunks(), 12u);  // six OPENs, six ACKs

  // A channel the peer opened gets a fresh id that writes reach.
  const auto& peer_open = b.opened();
  const auto it = std::ranges::find(peer_open, std::string("a-u"), &ChannelOpened::label);
  ASSERT_NE(it, peer_open.end());
  const std::vector<uint8_t> m = {1, 2, 3};
  ASSERT_TRUE(testing::wrote(b.write(it->id, m)));
  run();
  const auto& a_open = a.opened();
  const auto mine = std::ranges::find(a_open, std::string("a-u"), &ChannelOpened::label);
  ASSERT_EQ(a.data_of(mine->id).size(), 1u);
}

// A bare association at one end, so the test writes the peer's DCEP bytes.
struct RawPeer : ::testing::Test {
  ChannelPeer a{1, true};
  sctp::testing::SctpSide raw{2, sctp::TransportConfig::make(262144)};
  SidePeer raw_peer{raw};
  Simulation sim{a, raw_peer, WirePlan{}};

  void SetUp() override {
    a.side.connect(sim.now);
    ASSERT_TRUE(sim.run_for(std::chrono::seconds(5), [&] { return a.established && raw.association; }));
    sim.run_for(std::chrono::milliseconds(100));
  }
  void raw_send(uint16_t stream, std::span<const uint8_t> bytes, sctp::PayloadProtocolIdentifier ppid) {
    auto& assoc = *raw.association;
    if (!assoc.streams.contains(stream)) {
      ASSERT_TRUE(assoc.open_local_stream(stream).has_value());
    }
    ASSERT_TRUE(assoc.stream_write(stream, bytes, ppid).has_value());
  }
  // Messages the raw side received on `stream`.
  std::vector<std::vector<uint8_t>> raw_read(uint16_t stream) {
    std::vector<std::vector<uint8_t>> out;
    while (auto m = raw.association->read_message(stream)) {
      std::vector<uint8_t> bytes(m->length());
      (void)m->read(bytes);
      out.push_back(bytes);
    }
    return out;
  }
};

TEST_F(RawPeer, MalformedOpenGetsNoAckAndClosesTheStream) {
  std::vector<uint8_t> good = DcepOpen::from_config(in_band("x")).write();
  std::vector<uint8_t> past_end = good;
  past_end[9] = 40;  // label length beyond the message
  std::vector<uint8_t> type4 = good;
  type4[0] = 4;
  const std::vector<std::vector<uint8_t>> opens = {std::vector<uint8_t>(good.begin(), good.begin() + 11), past_end,
                                                   type4};
  uint16_t stream = 1;
  for (const auto& open : opens) {
    raw_send(stream, open, sctp::PayloadProtocolIdentifier::Dcep);
    stream += 2;
  }
  sim.run_for(std::chrono::seconds(1));
  for (uint16_t s = 1; s < stream; s += 2) {
    EXPECT_TRUE(raw_read(s).empty()) << s;
    // The stream is stopped both ways and the entry gone.
    EXPECT_FALSE(a.association()->stream_is_writable(s));
    EXPECT_EQ(a.handler.find_stream_entry(s), nullptr);
  }
  EXPECT_TRUE(a.events.empty());  // the peer's channel never had a record
  EXPECT_TRUE(a.handler.records().empty());
}

TEST_F(RawPeer, DataBeforeAckArrivesFirstAndALongAckCompletesTheOpen) {
  const ChannelId id = *a.add(in_band("late"));
  sim.run_for(std::chrono::milliseconds(200));
  ASSERT_EQ(a.handler.find_stream_entry(0)->state, StreamEntryState::DcepAck);
  auto got = raw_read(0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(DcepOpen::parse(got[0])->label, "late");

  const std::vector<uint8_t> data = {7};
  const std::vector<uint8_t> ack = {2, 0, 0};
  raw_send(0, data, sctp::PayloadProtocolIdentifier::Binary);
  raw_send(0, ack, sctp::PayloadProtocolIdentifier::Dcep);
  sim.run_for(std::chrono::milliseconds(200));
  // The OPEN's acknowledgement also let the buffered amount fall to 0.
  std::erase_if(a.events, [](const ChannelEvent& e) { return std::holds_alternative<ChannelBufferedLow>(e); });
  ASSERT_EQ(a.events.size(), 2u);
  EXPECT_EQ(std::get<ChannelData>(a.events[0]), (ChannelData{id, true, data}));
  EXPECT_EQ(std::get<ChannelOpened>(a.events[1]), (ChannelOpened{id, "late"}));
}

TEST_F(RawPeer, UnknownPayloadProtocolClosesTheChannel) {
  const ChannelId id = *a.add({"p", "", uint16_t{1}, {}, true});
  sim.run_for(std::chrono::milliseconds(200));
  ASSERT_EQ(a.opened().size(), 1u);
  const std::vector<uint8_t> bytes = {1};
  raw_send(1, bytes, sctp::PayloadProtocolIdentifier::Unknown);
  sim.run_for(std::chrono::milliseconds(200));
  ASSERT_EQ(a.events.size(), 2u);
  EXPECT_EQ(std::get<ChannelClosed>(a.events[1]), ChannelClosed{id});
}

TEST_F(RawPeer, AgreedChannelMeetingThePeersDataFirstStillAnnouncesItsOpen) {
  // The peer sends on the agreed stream before our answer is in: the entry
  // waits for an OPEN until the agreed configuration takes it over.
  const ChannelConfig config{"ctl", "", uint16_t{0}, {}, true};
  const ChannelId id = *a.add_unanswered(config);
  const std::vector<uint8_t> early = {9, 9};
  raw_send(0, early, sctp::PayloadProtocolIdentifier::Binary);
  sim.run_for(std::chrono::milliseconds(200));
  ASSERT_EQ(a.handler.find_stream_entry(0)->state, StreamEntryState::AwaitOpen);
  a.install(id, config);
  sim.run_for(std::chrono::milliseconds(200));
  // Data is delivered in any state; the open still comes, once.
  ASSERT_EQ(a.events.size(), 2u);
  EXPECT_EQ(std::get<ChannelData>(a.events[0]), (ChannelData{id, true, early}));
  EXPECT_EQ(std::get<ChannelOpened>(a.events[1]), (ChannelOpened{id, "ctl"}));
  EXPECT_EQ(a.handler.find_stream_entry(0)->state, StreamEntryState::Open);
}

TEST_F(Pair, EveryMessageKindAndSizeArrivesAsSent) {
  const ChannelId ia = *a.add({"c", "", uint16_t{0}, {}, true});
  const ChannelId ib = *b.add({"c", "", uint16_t{0}, {}, true});
  testing::connect(sim, a, b);
  run();
  std::vector<ChannelData> sent;
  for (size_t size : {size_t{0}, size_t{1}, size_t{1200}, size_t{65536}}) {
    for (bool binary : {true, false}) {
      std::vector<uint8_t> m(size);
      for (size_t i = 0; i < size; ++i) m[i] = static_cast<uint8_t>('a' + i % 26);
      ASSERT_TRUE(testing::wrote(a.write(ia, m, binary)));
      sent.push_back({ib, binary, m});
    }
  }
  run();
  EXPECT_EQ(b.data_of(ib), sent);
  // An empty binary message is one DATA chunk with identifier 57.
  size_t empty_binary = 0;
  for (const auto& d : sim.wire.log())
    for (uint32_t ppid : testing::data_ppids(d.bytes)) empty_binary += ppid == 57;
  EXPECT_EQ(empty_binary, 1u);
}

TEST_F(Pair, BufferedAmountLowAtTheThresholdOrAtZero) {
  const ChannelId t = *a.add({"t", "", uint16_t{0}, {}, true});
  const ChannelId z = *a.add({"z", "", uint16_t{2}, {}, true});
  b.add({"t", "", uint16_t{0}, {}, true});
  b.add({"z", "", uint16_t{2}, {}, true});
  testing::connect(sim, a, b);
  run();
  ASSERT_TRUE(a.handler.set_buffered_amount_low_threshold(0, 65536));
  run();
  const std::vector<uint8_t> m(50000);
  for (ChannelId id : {t, t, z}) ASSERT_TRUE(testing::wrote(a.write(id, m)));
  // Record the buffered amount each time the event comes.
  std::vector<std::pair<ChannelId, uint64_t>> lows;
  sim.run_for(std::chrono::seconds(2), [&] {
    for (auto& e : a.events)
      if (auto* low = std::get_if<ChannelBufferedLow>(&e)) {
        const uint16_t stream = low->id == t ? 0 : 2;
        lows.emplace_back(low->id, ChannelHandler::buffered_amount(a.association(), stream));
        e = ChannelClosed{ChannelId{999}};  // taken
      }
    return false;
  });
  ASSERT_EQ(lows.size(), 2u);
  for (const auto& [id, amount] : lows) {
    if (id == t) {
      EXPECT_LE(amount, 65536u);
      EXPECT_GT(amount, 0u);
    } else {
      EXPECT_EQ(amount, 0u);
    }
  }
}

TEST_F(Pair, WriteRefusesWhatTheSendCapacityCannotHold) {
  const ChannelId id = *a.add({"c", "", uint16_t{0}, {}, true});
  b.add({"c", "", uint16_t{0}, {}, true});
  testing::connect(sim, a, b);
  run();
  a.send_capacity = 1000;
  const std::vector<uint8_t> m(600);
  EXPECT_TRUE(testing::wrote(a.write(id, m)));
  const auto full = a.write(id, m);  // 600 buffered, 400 left
  ASSERT_TRUE(full && full->has_value());
  EXPECT_FALSE(**full);
  run();
  EXPECT_TRUE(testing::wrote(a.write(id, m)));  // acknowledged meanwhile
  // Not usable before the channel is open: no handle, and the table says so.
  auto early = a.handler.write(a.association(), a.established, 1 << 20, 7, m, true);
  ASSERT_FALSE(early.has_value());
  EXPECT_TRUE(early.error().before_established());
}

TEST(ChannelAdd, RefusesTakenAgreedIdsAndOverlongLabels) {
  ChannelPeer p{1, true};
  ASSERT_TRUE(p.add({"a", "", uint16_t{3}, {}, true}).has_value());
  auto again = p.add({"b", "", uint16_t{3}, {}, true});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().to_string(), "sctp_stream_id (3) exists already");
  // 1488 bytes of label and protocol fit the OPEN; one more does not.
  EXPECT_TRUE(p.add({std::string(1000, 'l'), std::string(488, 'p'), std::nullopt, {}, true}).has_value());
  auto too_long = p.add({std::string(1000, 'l'), std::string(489, 'p'), std::nullopt, {}, true});
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().kind, ChannelAddError::Kind::LabelTooLong);
  EXPECT_EQ(p.handler.records().size(), 2u);
}

TEST(ChannelAllocation, InBandChannelsLeaveAgreedIdsAlone) {
  // The in-band channel is added first but must not take id 0, which the
  // agreed channel asked for: it would wait for ever.
  ChannelHandler handler;
  sdp::ChannelConfigs ids;
  const ChannelId first = *ids.issue(std::nullopt);
  handler.add(first, std::nullopt);
  const ChannelId agreed = *ids.issue(uint16_t{0});
  handler.add(agreed, uint16_t{0});
  ASSERT_TRUE(handler.needs_open());
  handler.allocate_stream_ids(true);
  EXPECT_EQ(handler.records()[0].stream_id, uint16_t{2});
  EXPECT_EQ(handler.records()[1].stream_id, uint16_t{0});
  EXPECT_FALSE(handler.needs_open());
  // Server parity starts at 1.
  ChannelHandler server;
  server.add(*ids.issue(std::nullopt), std::nullopt);
  server.add(*ids.issue(std::nullopt), std::nullopt);
  server.allocate_stream_ids(false);
  EXPECT_EQ(server.records()[0].stream_id, uint16_t{1});
  EXPECT_EQ(server.records()[1].stream_id, uint16_t{3});
}

}  // namespace
}  // namespace telvo::rtc

namespace telvo::rtc {
namespace {

using sctp::testing::Simulation;
using sctp::testing::WirePlan;
using testing::ChannelPeer;

struct Closing : ::testing::Test {
  ChannelPeer a{1, true};
  ChannelPeer b{2, false};
  Simulation sim{a, b, WirePlan{}};
  void SetUp() override { testing::connect(sim, a, b); }
  void run(Duration d = std::chrono::seconds(1)) { sim.run_for(d); }
  std::optional<uint16_t> stream_of(ChannelPeer& p, ChannelId id) {
    for (const auto& r : p.handler.records())
      if (r.id == id) return r.stream_id;
    return std::nullopt;
  }
  // The id the peer's side gave the channel whose OPEN carried `label`.
  ChannelId peer_id(ChannelPeer& p, const std::string& label) {
    for (const auto& o : p.opened())
      if (o.label == label) return o.id;
    ADD_FAILURE() << "no open of " << label;
    return {};
  }
};

TEST_F(Closing, ReachesBothSidesAndTheIdIsReusedOnlyAfterTheReset) {
  const ChannelId first = *a.add({"first", "", std::nullopt, {}, true});
  run();
  const ChannelId remote = peer_id(b, "first");
  ASSERT_EQ(stream_of(a, first), uint16_t{0});

  a.handler.close(a.association(), first);
  // Added before the reset finished: the closed channel's id is not free.
  const ChannelId second = *a.add({"second", "", std::nullopt, {}, true});
  run();
  EXPECT_EQ(a.count<ChannelClosed>(), 1u);
  EXPECT_EQ(b.count<ChannelClosed>(), 1u);
  EXPECT_NE(std::ranges::find(b.events, ChannelEvent(ChannelClosed{remote})), b.events.end());
  EXPECT_EQ(stream_of(a, second), uint16_t{2});
  EXPECT_TRUE(a.handler.closing_streams().empty());
  EXPECT_FALSE(a.association()->is_stream_reset_pending(0));

  // Now 0 is free again, and the new channel on it works both ways.
  const ChannelId third = *a.add({"third", "", std::nullopt, {}, true});
  run();
  ASSERT_EQ(stream_of(a, third), uint16_t{0});
  const std::vector<uint8_t> m = {5};
  ASSERT_TRUE(testing::wrote(a.write(third, m)));
  ASSERT_TRUE(testing::wrote(b.write(peer_id(b, "third"), m)));
  run();
  EXPECT_EQ(b.data_of(peer_id(b, "third")).size(), 1u);
  EXPECT_EQ(a.data_of(third).size(), 1u);
}

TEST_F(Closing, PeerResettingAndReusingAStreamWithUnreadDataGivesTheOldDataFirst) {
  const ChannelId old_b = *b.add({"old", "", std::nullopt, {}, true});
  run();
  const ChannelId old_a = peer_id(a, "old");
  ASSERT_EQ(stream_of(b, old_b), uint16_t{1});

  // A stops reading; B sends, closes, waits for its reset, reopens the same
  // stream id with a new channel and sends again.
  a.paused = true;
  a.events.clear();
  const std::vector<uint8_t> old_message = {'o', 'l', 'd'};
  ASSERT_TRUE(testing::wrote(b.write(old_b, old_message)));
  run();
  b.handler.close(b.association(), old_b);
  run();
  ASSERT_TRUE(b.handler.closing_streams().empty());
  const ChannelId new_b = *b.add({"new", "", std::nullopt, {}, true});
  run();
  ASSERT_EQ(stream_of(b, new_b), uint16_t{1});
  ASSERT_EQ(b.handler.find_stream_entry(1)->state, StreamEntryState::DcepAck);
  EXPECT_TRUE(a.events.empty());

  a.paused = false;
  run();
  ASSERT_TRUE(b.handler.open_stream_of(new_b).has_value());
  const std::vector<uint8_t> new_message = {'n', 'e', 'w'};
  ASSERT_TRUE(testing::wrote(b.write(new_b, new_message)));
  run();
  std::vector<std::string> seen;
  for (const auto& e : a.events) {
    if (std::holds_alternative<ChannelBufferedLow>(e)) continue;
    seen.push_back(testing::describe(e));
  }
  const ChannelId new_a = peer_id(a, "new");
  EXPECT_NE(new_a, old_a);
  const std::vector<std::string> expected = {
      testing::describe(ChannelData{old_a, true, old_message}), testing::describe(ChannelClosed{old_a}),
      testing::describe(ChannelOpened{new_a, "new"}), testing::describe(ChannelData{new_a, true, new_message})};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(a.data_of(old_a)[0].data, old_message);
}

}  // namespace
}  // namespace telvo::rtc

namespace telvo::rtc {
namespace {

TEST(ChannelOpenDeadline, AnOpenThatCannotStartGivesUpAfterTenSeconds) {
  // The agreed id is held by a stream that takes neither reads nor writes
  // (an earlier use still winding down): the open waits, then closes.
  sctp::Association association(sctp::TransportConfig::make(262144), 1062, SocketAddr(), sctp::Side::Client, 1, 1,
                                std::make_shared<SeededRandom>(1));
  ASSERT_TRUE(association.open_stream(3, false));
  association.streams.at(3).state = 0;
  ChannelHandler handler;
  sdp::ChannelConfigs ids;
  const ChannelConfig config{"late", "", uint16_t{3}, {}, true};
  const ChannelId id = *ids.issue(config.negotiated);
  ids.replace(id, config);
  handler.add(id, config.negotiated);
  handler.allocate_stream_ids(true);
  ASSERT_TRUE(handler.hand_over_configs(ids, &association));

  const Instant t0 = Instant::from_nanos(1'000'000'000);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(handler.poll_entries(association, t0, ids)));
  EXPECT_TRUE(handler.has_waiting_open());
  const Instant almost = t0 + kChannelOpenTimeout - Duration(1);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(handler.poll_entries(association, almost, ids)));
  const ChannelStep step = handler.poll_entries(association, t0 + kChannelOpenTimeout, ids);
  ASSERT_TRUE(std::holds_alternative<ChannelEvent>(step));
  EXPECT_EQ(std::get<ChannelClosed>(std::get<ChannelEvent>(step)), ChannelClosed{id});
  handler.remove_closed_entries();
  EXPECT_TRUE(handler.entries().empty());
  EXPECT_FALSE(handler.has_waiting_open());
  EXPECT_FALSE(handler.needs_open());
}

}  // namespace
}  // namespace telvo::rtc
