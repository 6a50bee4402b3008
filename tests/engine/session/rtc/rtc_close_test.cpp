// The end of a session as it leaves the wire: the stream resets, then the
// association's SHUTDOWN or ABORT inside DTLS, then the close_notify; an
// abort that needs nothing from the peer and takes a bounded number of
// polls; and silence after the peer's own ABORT.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/sctp/pacing/knob.h"
#include "tests/engine/session/rtc/rtc_pair.h"

namespace telvo::rtc {
namespace {

using testing::PairPeer;
using testing::RtcPair;

constexpr uint8_t kAbort = 6;
constexpr uint8_t kShutdown = 7;
constexpr uint8_t kReconfig = 130;
constexpr uint8_t kAlertRecord = 21;
constexpr uint8_t kApplicationRecord = 23;
// What a caller that never waits on the peer allows one drain (the carrier's
// close polls no more than this).
constexpr int kPollBudget = 64;

// The SCTP chunk types of one packet, in order.
std::vector<uint8_t> chunk_types(std::span<const uint8_t> packet) {
  std::vector<uint8_t> types;
  for (size_t at = 12; at + 4 <= packet.size();) {
    types.push_back(packet[at]);
    const size_t length = (size_t{packet[at + 2]} << 8) | packet[at + 3];
    if (length < 4) break;
    at += (length + 3) & ~size_t{3};
  }
  return types;
}

// The stream ids of each outgoing reset request (RFC 6525 section 4.1) in
// one packet.
std::vector<std::vector<uint16_t>> reset_requests(std::span<const uint8_t> packet) {
  constexpr uint16_t kOutgoingResetRequest = 13;
  constexpr size_t kRequestFields = 16;  // parameter header and three numbers
  std::vector<std::vector<uint16_t>> requests;
  for (size_t at = 12; at + 4 <= packet.size();) {
    const size_t length = (size_t{packet[at + 2]} << 8) | packet[at + 3];
    if (length < 4 || at + length > packet.size()) break;
    const auto param = packet.subspan(at + 4, length - 4);
    if (packet[at] == kReconfig && param.size() >= kRequestFields &&
        ((param[0] << 8) | param[1]) == kOutgoingResetRequest) {
      const size_t param_length = std::min<size_t>((size_t{param[2]} << 8) | param[3], param.size());
      std::vector<uint16_t> ids;
      for (size_t i = kRequestFields; i + 2 <= param_length; i += 2) ids.push_back((param[i] << 8) | param[i + 1]);
      requests.push_back(std::move(ids));
    }
    at += (length + 3) & ~size_t{3};
  }
  return requests;
}

// What one side hands its DTLS instance, in order: each SCTP packet's
// chunk types ("c<type>") and the close ("close_notify"), and the streams
// of every reset request.
struct DtlsLog {
  std::vector<std::string> entries;
  std::vector<std::vector<uint16_t>> resets;
  bool contains(const std::string& entry) const {
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
  }
  size_t index_of(const std::string& entry) const {
    return static_cast<size_t>(std::find(entries.begin(), entries.end(), entry) - entries.begin());
  }
  size_t last_index_of(const std::string& entry) const {
    const auto it = std::find(entries.rbegin(), entries.rend(), entry);
    return it == entries.rend() ? entries.size() : static_cast<size_t>(entries.rend() - it - 1);
  }
};

// The real instance, with what passes into it written down.
class LoggingInstance final : public DtlsInstance {
 public:
  LoggingInstance(std::unique_ptr<DtlsInstance> inner, std::shared_ptr<DtlsLog> log)
      : inner_(std::move(inner)), log_(std::move(log)) {}
  std::string debug_name() const override { return "LoggingInstance"; }
  void set_active(bool active) override { inner_->set_active(active); }
  std::expected<void, std::string> handle_packet(std::span<const uint8_t> d) override { return inner_->handle_packet(d); }
  DtlsOutput poll_output(std::span<uint8_t> buffer) override { return inner_->poll_output(buffer); }
  std::optional<std::vector<uint8_t>> take_datagram() override { return inner_->take_datagram(); }
  std::expected<void, std::string> handle_timeout(Instant now) override { return inner_->handle_timeout(now); }
  std::expected<size_t, std::string> send_application_data(std::span<const uint8_t> b) override {
    auto sent = inner_->send_application_data(b);
    if (sent && *sent == b.size()) {
      for (uint8_t type : chunk_types(b)) log_->entries.push_back("c" + std::to_string(type));
      for (auto& ids : reset_requests(b)) log_->resets.push_back(std::move(ids));
    }
    return sent;
  }
  bool is_active() const override { return inner_->is_active(); }
  std::optional<uint16_t> protocol_version() const override { return inner_->protocol_version(); }
  bool is_closing() const override { return inner_->is_closing(); }
  bool is_closed() const override { return inner_->is_closed(); }
  std::expected<void, std::string> close() override {
    log_->entries.push_back("close_notify");
    return inner_->close();
  }

 private:
  std::unique_ptr<DtlsInstance> inner_;
  std::shared_ptr<DtlsLog> log_;
};

class LoggingProvider final : public DtlsProvider {
 public:
  LoggingProvider(std::shared_ptr<const DtlsProvider> inner, std::shared_ptr<DtlsLog> log)
      : inner_(std::move(inner)), log_(std::move(log)) {}
  std::string debug_name() const override { return "LoggingProvider"; }
  std::optional<DtlsIdentity> generate_certificate() const override { return inner_->generate_certificate(); }
  std::expected<std::unique_ptr<DtlsInstance>, std::string> new_dtls(const DtlsIdentity& identity, Instant now,
                                                                     DtlsVersionChoice version,
                                                                     std::optional<size_t> mtu) const override {
    auto made = inner_->new_dtls(identity, now, version, mtu);
    if (!made) return made;
    return std::make_unique<LoggingInstance>(std::move(*made), log_);
  }
  bool is_test() const override { return true; }

 private:
  std::shared_ptr<const DtlsProvider> inner_;
  std::shared_ptr<DtlsLog> log_;
};

const std::string kReconfigEntry = "c" + std::to_string(kReconfig);
const std::string kAbortEntry = "c" + std::to_string(kAbort);
const std::string kShutdownEntry = "c" + std::to_string(kShutdown);

// A pair whose side A writes down what it hands DTLS, connected with the
// "ctl" channel open on both sides.
class RtcClose : public ::testing::Test {
 protected:
  void SetUp() override { connect(1); }

  // Connects with `channels` negotiated channels on both sides, stream ids
  // 0 up ("ctl" first).
  void connect(uint16_t channels) {
    RtcConfig config = testing::seeded_config(1);
    auto crypto = std::make_shared<CryptoProvider>(*testing::shared_crypto());
    crypto->dtls = std::make_shared<LoggingProvider>(crypto->dtls, log_);
    config.crypto = crypto;
    pair_.emplace(std::move(config));
    for (uint16_t id = 1; id < channels; ++id) {
      for (PairPeer* p : {&pair_->a(), &pair_->b()}) {
        ASSERT_TRUE(p->rtc->add_channel(ChannelConfig{"lane" + std::to_string(id), "", id, Reliability{}, true}));
      }
    }
    auto [ra, rb] = pair_->negotiate();
    ASSERT_TRUE(ra && rb);
    ASSERT_TRUE(pair_->run([&] {
      return pair_->a().count<Event::ChannelOpen>() == channels && pair_->b().count<Event::ChannelOpen>() == channels;
    }));
    const auto* opened = pair_->a().first<Event::ChannelOpen>();
    ASSERT_NE(opened, nullptr);
    channel_ = opened->id;
    log_->entries.clear();
    log_->resets.clear();
    pair_->a().outbox.clear();
  }

  // The ids of `p`'s open channels.
  static std::vector<ChannelId> opened(const PairPeer& p) {
    std::vector<ChannelId> ids;
    for (const auto& e : p.events) {
      if (const auto* open = std::get_if<Event::ChannelOpen>(&e.value)) ids.push_back(open->id);
    }
    return ids;
  }

  // Polls A until its Timeout, as the carrier's close does; the number of
  // polls it took, or one more than the budget when it did not get there.
  int drain_counted(PairPeer& p) { return pair_->drain_within(p, kPollBudget).value_or(kPollBudget + 1); }

  // Hands A's datagrams so far to B.
  void deliver_a_to_b() {
    for (const Transmit& tx : pair_->a().outbox) pair_->deliver(tx);
    pair_->a().outbox.clear();
  }

  std::shared_ptr<DtlsLog> log_ = std::make_shared<DtlsLog>();
  std::optional<RtcPair> pair_;
  ChannelId channel_{};
};

TEST_F(RtcClose, AbortSendsResetsThenAbortThenCloseNotifyAndNeedsNothingFromThePeer) {
  PairPeer& a = pair_->a();
  a.rtc->channel(channel_)->close();
  EXPECT_LE(drain_counted(a), kPollBudget);
  a.rtc->abort();
  EXPECT_LE(drain_counted(a), kPollBudget);

  // In DTLS: the reset, then one ABORT, then the close_notify, last.
  ASSERT_TRUE(log_->contains(kReconfigEntry));
  ASSERT_TRUE(log_->contains(kAbortEntry));
  EXPECT_LT(log_->index_of(kReconfigEntry), log_->index_of(kAbortEntry));
  EXPECT_EQ(log_->index_of(kAbortEntry), log_->last_index_of(kAbortEntry));
  ASSERT_FALSE(log_->entries.empty());
  EXPECT_EQ(log_->entries.back(), "close_notify");
  // On the wire: application records, then the alert record, last.
  ASSERT_GE(a.outbox.size(), 3u);
  for (size_t i = 0; i + 1 < a.outbox.size(); ++i) EXPECT_EQ(a.outbox[i].contents[0], kApplicationRecord) << i;
  EXPECT_EQ(a.outbox.back().contents[0], kAlertRecord);
  // Without any answer the session ends: the next poll is the far future.
  EXPECT_LE(drain_counted(a), kPollBudget);
  EXPECT_EQ(a.rtc->state(), RtcState::Closed);
  EXPECT_EQ(a.deadline, not_happening());

  // The peer takes all of it: its channel closes and its transport ends.
  PairPeer& b = pair_->b();
  deliver_a_to_b();
  ASSERT_TRUE(pair_->drain(b));
  EXPECT_EQ(b.count<Event::ChannelClose>(), 1u);
  EXPECT_EQ(b.count<Event::TransportClosed>(), 1u);
  const sctp::Association* association = b.rtc->sctp().association();
  ASSERT_NE(association, nullptr);
  EXPECT_EQ(association->state, sctp::AssociationState::Closed);
  EXPECT_TRUE(a.errors.empty());
  EXPECT_TRUE(b.errors.empty());
}

// A bulk transfer under way without the pacer: the first drain of the
// close is cut off by the budget with datagrams still queued; the abort
// drops them, and the ABORT and the close_notify still leave within the
// budget. (The pacer spreads the same transfer over many drains; this file
// also runs with it switched off, see CMakeLists.txt.)
TEST_F(RtcClose, AbortLeavesWithinTheBudgetBehindABacklog) {
  if (sctp::sctp_knob_enabled(sctp::kKnobRate)) GTEST_SKIP() << "the pacer leaves no backlog";
  PairPeer& a = pair_->a();
  PairPeer& b = pair_->b();
  // The window opens while the peer takes a first part; then the send
  // buffer is filled again and the peer's SACKs arrive.
  const std::vector<uint8_t> message(60000, 7);
  auto fill = [&] {
    for (int i = 0; i < 256; ++i) {
      auto written = a.rtc->channel(channel_)->write(message);
      ASSERT_TRUE(written.has_value());
      if (!*written) break;
    }
  };
  fill();
  ASSERT_TRUE(pair_->run([&] { return b.count<ChannelData>() >= 24; }));
  fill();
  a.outbox.clear();
  for (const Transmit& tx : b.outbox) pair_->deliver(tx);
  b.outbox.clear();
  a.rtc->channel(channel_)->close();
  EXPECT_EQ(drain_counted(a), kPollBudget + 1);
  a.outbox.clear();
  log_->entries.clear();
  log_->resets.clear();
  a.rtc->abort();
  EXPECT_LE(drain_counted(a), kPollBudget);
  // The reset the data held back goes in the ABORT's packet, ahead of it.
  EXPECT_EQ(log_->entries, (std::vector<std::string>{kReconfigEntry, kAbortEntry, "close_notify"}));
  EXPECT_EQ(log_->resets, std::vector<std::vector<uint16_t>>{{0}});
  ASSERT_EQ(a.outbox.size(), 2u);
  EXPECT_EQ(a.outbox[0].contents[0], kApplicationRecord);
  EXPECT_EQ(a.outbox[1].contents[0], kAlertRecord);
  EXPECT_LE(drain_counted(a), kPollBudget);
  EXPECT_EQ(a.rtc->state(), RtcState::Closed);
  // The peer, missing everything dropped, still takes the ABORT.
  deliver_a_to_b();
  ASSERT_TRUE(pair_->drain(b));
  EXPECT_EQ(b.count<Event::TransportClosed>(), 1u);
  EXPECT_EQ(b.count<Event::ChannelClose>(), 1u);
}

// The peer resets one of five channels; A answers that reset and, as the
// carrier does on a closed channel, closes all of them and aborts at once.
// Its own request for the peer's stream is on the wire and unanswered, yet
// the other four resets still reach DTLS, ahead of the ABORT.
TEST_F(RtcClose, APeersResetOfOneChannelThenOurAbortResetsEveryChannelFirst) {
  connect(5);
  PairPeer& a = pair_->a();
  PairPeer& b = pair_->b();
  const std::vector<ChannelId> a_channels = opened(a);
  ASSERT_EQ(a_channels.size(), 5u);
  b.rtc->channel(opened(b)[2])->close();
  ASSERT_TRUE(pair_->run([&] { return a.count<Event::ChannelClose>() == 1; }));
  EXPECT_EQ(log_->resets, std::vector<std::vector<uint16_t>>{{2}});
  log_->entries.clear();
  log_->resets.clear();

  for (ChannelId id : a_channels) {
    if (auto channel = a.rtc->channel(id)) channel->close();
  }
  EXPECT_LE(drain_counted(a), kPollBudget);
  a.rtc->abort();
  EXPECT_LE(drain_counted(a), kPollBudget);
  std::vector<uint16_t> reset;
  for (const auto& ids : log_->resets) reset.insert(reset.end(), ids.begin(), ids.end());
  std::sort(reset.begin(), reset.end());
  EXPECT_EQ(reset, (std::vector<uint16_t>{0, 1, 3, 4}));
  ASSERT_TRUE(log_->contains(kReconfigEntry));
  ASSERT_TRUE(log_->contains(kAbortEntry));
  EXPECT_LT(log_->last_index_of(kReconfigEntry), log_->index_of(kAbortEntry));
  EXPECT_EQ(log_->entries.back(), "close_notify");

  // The peer takes all of it in order, without an error.
  deliver_a_to_b();
  ASSERT_TRUE(pair_->drain(b));
  EXPECT_EQ(b.count<Event::TransportClosed>(), 1u);
  EXPECT_EQ(b.count<Event::ChannelClose>(), 5u);
  EXPECT_TRUE(a.errors.empty());
  EXPECT_TRUE(b.errors.empty());
}

TEST_F(RtcClose, GracefulCloseHandsTheShutdownToDtlsBeforeTheCloseNotify) {
  PairPeer& a = pair_->a();
  ASSERT_TRUE(a.rtc->close());
  EXPECT_LE(drain_counted(a), kPollBudget);
  ASSERT_TRUE(log_->contains(kShutdownEntry));
  ASSERT_TRUE(log_->contains("close_notify"));
  EXPECT_LT(log_->index_of(kShutdownEntry), log_->index_of("close_notify"));
  EXPECT_EQ(a.outbox.back().contents[0], kAlertRecord);
  // The peer reads the SHUTDOWN: its association is shutting down, not
  // left Established behind a closed DTLS connection.
  PairPeer& b = pair_->b();
  deliver_a_to_b();
  ASSERT_TRUE(pair_->drain(b));
  const sctp::Association* association = b.rtc->sctp().association();
  ASSERT_NE(association, nullptr);
  EXPECT_NE(association->state, sctp::AssociationState::Established);
  EXPECT_EQ(b.count<Event::TransportClosed>(), 1u);
}

TEST_F(RtcClose, NothingButTheCloseNotifyLeavesAfterThePeersAbort) {
  // B aborts; A takes the ABORT with its DTLS records.
  PairPeer& a = pair_->a();
  PairPeer& b = pair_->b();
  b.rtc->abort();
  ASSERT_TRUE(pair_->drain(b));
  for (const Transmit& tx : b.outbox) pair_->deliver(tx);
  b.outbox.clear();
  EXPECT_LE(drain_counted(a), kPollBudget);
  EXPECT_EQ(a.count<Event::TransportClosed>(), 1u);
  // Then A closes as the carrier does, channel and all: no reset, no
  // ABORT of its own, no SCTP packet at all; only DTLS ends.
  if (auto channel = a.rtc->channel(channel_)) channel->close();
  a.rtc->abort();
  EXPECT_LE(drain_counted(a), kPollBudget);
  EXPECT_EQ(log_->entries, std::vector<std::string>{"close_notify"});
  ASSERT_EQ(a.outbox.size(), 1u);
  EXPECT_EQ(a.outbox[0].contents[0], kAlertRecord);
  EXPECT_LE(drain_counted(a), kPollBudget);
  EXPECT_EQ(a.rtc->state(), RtcState::Closed);
}

}  // namespace
}  // namespace telvo::rtc
