/*
 * Builds SDP offers against an in-memory session and checks the text, the order of lines and
 * attributes, and the state left behind. A test queues changes on an SdpApi, may read the queue,
 * then moves the api into make_offer, which gives either an offer with its pending changes or
 * nothing. FakeSession feeds that path from public fields, which a test sets before the call and
 * reads after it, while FakeMedia turns the shared attributes into an audio line. One seeded
 * generator supplies the session id first and the mids after it, so draws repeat from run to run
 * but depend on their order.
 */
#include "engine/sdp/negotiate/offer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace telvo::sdp {
namespace {

using MA = MediaAttribute;

// An audio m-line of the session, as the media part would provide it.
class FakeMedia final : public MediaLineSource {
 public:
  FakeMedia(Mid mid, uint32_t index, std::optional<std::pair<std::string, std::string>> msid = {},
            bool disabled = false)
      : mid_(mid), index_(index), msid_(std::move(msid)), disabled_(disabled) {}
  Mid mid() const override { return mid_; }
  std::optional<std::pair<std::string_view, std::string_view>> msid() const override {
    if (!msid_) return std::nullopt;
    // The views point into msid_, so they hold only while this object lives.
    return std::pair<std::string_view, std::string_view>{msid_->first, msid_->second};
  }
  uint32_t index() const override { return index_; }
  MediaKind kind() const override { return MediaKind::Audio; }
  // Shared attributes stay in front and the line's own follow: mid, direction, then one entry per
  // SSRC. Tests that look for a candidate at position 0 depend on this order. The direction
  // written is SendRecv whatever was asked for, so another direction in a finished offer must come
  // from a queued change.
  MediaLine as_media_line(std::vector<MediaAttribute> shared, std::span<const SsrcEntry> ssrcs,
                          std::span<const PayloadParams> params) const override {
    MediaLine line;
    line.typ = MediaType::audio();
    line.proto = Proto::Srtp;
    line.disabled = disabled_;
    line.attrs = std::move(shared);
    line.attrs.emplace_back(MA::Mid{mid_});
    line.attrs.emplace_back(MA::SendRecv{});
    for (const auto& p : params) line.pts.push_back(p.pt);
    for (const auto& s : ssrcs) line.attrs.emplace_back(MA::Ssrc{s.ssrc, "cname", "c"});
    return line;
  }

 private:
  Mid mid_;
  uint32_t index_;
  std::optional<std::pair<std::string, std::string>> msid_;
  bool disabled_;
};

class FakeSession final : public OfferSession {
 public:
  // The members are initialised before this body runs, so the id takes the first draw of the
  // seeded generator. A further draw placed before it would shift every later mid and break the
  // prediction in NewMidAvoidsEveryMidInUse.
  FakeSession() { state.session_id = draw_session_id(rng); }

  NegotiationState& negotiation() override { return state; }
  RandomSource& random() override { return rng; }
  void mark_dirty() override { ++dirty; }
  void take_offerer_ice_role() override { ++role_calls; }
  bool ice_lite() const override { return lite; }
  IceCreds local_ice_creds() const override { return creds; }
  std::vector<Candidate> local_candidates() const override { return candidates; }
  Fingerprint local_fingerprint() const override { return fingerprint; }
  uint32_t max_message_size() const override { return 262144; }
  void prepare_snap_init() override { ++snap_prepares; }
  std::optional<std::vector<uint8_t>> snap_local_init() const override { return snap_chunk; }
  // The pointers are borrowed from medias, so that list must stay unchanged while they are in use.
  std::vector<const MediaLineSource*> media() const override {
    std::vector<const MediaLineSource*> out;
    for (const auto& m : medias) out.push_back(m.get());
    return out;
  }
  // Only the mid and msid of the change are carried over; kind and direction are dropped, since
  // FakeMedia is audio and SendRecv anyway. The index is the caller's choice, and the caller owns
  // the result.
  std::unique_ptr<MediaLineSource> media_from_added(const Change::AddMedia& change, uint32_t index) override {
    return std::make_unique<FakeMedia>(change.mid, index, change.msid);
  }
  std::vector<SsrcEntry> send_ssrcs(const Mid& mid) const override {
    auto it = ssrcs.find(mid);
    return it == ssrcs.end() ? std::vector<SsrcEntry>{} : it->second;
  }
  std::vector<PayloadParams> payload_params(MediaKind) const override { return {opus}; }

  SeededRandom rng{42};
  NegotiationState state;
  int dirty = 0, role_calls = 0, snap_prepares = 0;
  bool lite = false;
  IceCreds creds{"ufragufragufrag1", "passwordpasswordpasswo"};
  std::vector<Candidate> candidates;
  Fingerprint fingerprint{"sha-256", {0x0A, 0xB1, 0xFF}};
  std::optional<std::vector<uint8_t>> snap_chunk;
  std::vector<std::unique_ptr<FakeMedia>> medias;
  std::map<Mid, std::vector<SsrcEntry>> ssrcs;
  PayloadParams opus{Pt{111}, {}, {}, Codec::Opus, 48000, 2, {}, false, false, false, false, false, false};
};

// The address must parse, because the result is dereferenced unchecked; an IPv6 address needs
// brackets before its port. Foundation and priority are set explicitly so that the expected lines
// can spell them out.
Candidate candidate(const char* addr, uint32_t priority, const char* foundation) {
  Candidate c;
  c.explicit_foundation = foundation;
  c.explicit_priority = priority;
  c.address = *SocketAddr::parse(addr);
  c.local = c.address;
  return c;
}

// A stream id is set for every label, which makes the channel subject to the duplicate check that
// a config without one passes. Only "mv" is changed afterwards, to unordered delivery with zero
// retransmits.
ChannelConfig lane(const char* label, uint16_t stream) {
  ChannelConfig config{label, "", stream, {}, true};
  if (std::string_view(label) == "mv") {
    config.ordered = false;
    config.reliability = {Reliability::Kind::MaxRetransmits, 0};
  }
  return config;
}

// The carrier's five lanes on a new session.
std::vector<ChannelId> add_carrier_lanes(SdpApi& api) {
  std::vector<ChannelId> ids;
  const char* labels[] = {"ctl", "in", "mv", "vid", "file"};
  // The result is dereferenced unchecked, which holds because streams 0 to 4 are free on a new
  // session; a second call on the same session would be refused at stream 0.
  for (uint16_t i = 0; i < 5; ++i) ids.push_back(*api.add_channel(lane(labels[i], i)));
  return ids;
}

// Queues the five lanes and returns the offer text. The mid is random, so it is handed back
// through the parameter for the expected text, and it must be read before make_offer because the
// api is moved from there. If no offer comes back, the empty string lets the caller's comparison
// fail without touching a missing value.
std::string carrier_offer_text(FakeSession& session, std::string& mid) {
  SdpApi api(session);
  add_carrier_lanes(api);
  mid = std::get<Change::AddChannelMline>(api.changes().list().front().value).mid.text();
  auto offer = std::move(api).make_offer();
  EXPECT_TRUE(offer);
  return offer ? offer->sdp.to_text() : "";
}

TEST(CarrierOffer, GoldenWithoutCandidates) {
  FakeSession session;
  std::string mid;
  const std::string text = carrier_offer_text(session, mid);
  EXPECT_EQ(mid.size(), 3u);
  // The comparison covers the whole text, so attribute order and CR LF endings are fixed as well.
  // With no media stream to list, the msid-semantic line still keeps the space after WMS.
  EXPECT_EQ(text, "v=0\r\n"
                  "o=velmo-0.26.0 " + std::to_string(session.state.session_id) + " 2 IN IP4 0.0.0.0\r\n"
                  "s=-\r\n"
                  "t=0 0\r\n"
                  "a=group:BUNDLE " + mid + "\r\n"
                  "a=extmap-allow-mixed\r\n"
                  "a=msid-semantic: WMS \r\n"
                  "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
                  "c=IN IP4 0.0.0.0\r\n"
                  "a=ice-ufrag:ufragufragufrag1\r\n"
                  "a=ice-pwd:passwordpasswordpasswo\r\n"
                  "a=ice-options:trickle\r\n"
                  "a=fingerprint:sha-256 0A:B1:FF\r\n"
                  "a=setup:actpass\r\n"
                  "a=mid:" + mid + "\r\n"
                  "a=sctp-port:5000\r\n"
                  "a=max-message-size:262144\r\n");
  // Below 2^62 the top two bits are clear, so the id also fits a signed 64-bit integer.
  EXPECT_LT(session.state.session_id, uint64_t{1} << 62);
  // Six queued changes still take the role and prepare the SNAP chunk once, as both belong to the
  // offer and not to a change.
  EXPECT_EQ(session.role_calls, 1);
  EXPECT_EQ(session.snap_prepares, 1);
}

TEST(CarrierOffer, GoldenWithTwoCandidates) {
  FakeSession session;
  session.candidates = {candidate("192.168.1.2:50000", 2130706431, "1"),
                        candidate("[fd00::1]:50001", 2130706175, "2")};
  std::string mid;
  const std::string text = carrier_offer_text(session, mid);
  // Candidates stand ahead of the credentials, in the order the session lists them. The IPv6
  // address loses the brackets it needed for parsing, because the port is a field of its own here.
  const std::string head = "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
                           "c=IN IP4 0.0.0.0\r\n"
                           "a=candidate:1 1 udp 2130706431 192.168.1.2 50000 typ host\r\n"
                           "a=candidate:2 1 udp 2130706175 fd00::1 50001 typ host\r\n"
                           "a=ice-ufrag:ufragufragufrag1\r\n";
  EXPECT_NE(text.find(head), std::string::npos) << text;
  // The maximum message size closes the section because snap_chunk is empty; with a chunk set, one
  // more attribute would follow.
  EXPECT_TRUE(text.ends_with("a=mid:" + mid + "\r\na=sctp-port:5000\r\na=max-message-size:262144\r\n")) << text;
  EXPECT_EQ(text.find("a=end-of-candidates"), std::string::npos);
}

TEST(SdpApi, FiveChannelsQueueTheMlineFirstWithConsecutiveIds) {
  FakeSession session;
  SdpApi api(session);
  const auto ids = add_carrier_lanes(api);
  const auto& list = api.changes().list();
  // Six entries: one for the m-line and one for each of the five channels.
  ASSERT_EQ(list.size(), 6u);
  EXPECT_TRUE(std::holds_alternative<Change::AddChannelMline>(list[0].value));
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(ids[i].value, ids[0].value + i);
    EXPECT_EQ(std::get<Change::AddChannel>(list[i + 1].value).id, ids[i]);
  }
  // The session is marked once per add_channel call; the m-line queued along with the first one
  // adds no mark. The channel table is filled at once too, before an offer is made.
  EXPECT_EQ(session.dirty, 5);
  EXPECT_EQ(session.state.channels.entries().size(), 5u);
  EXPECT_EQ(session.state.channels.entries()[2].stream_ids, std::vector<uint16_t>{2});
}

TEST(SdpApi, ReusedStreamIdIsRefusedWithoutQueueing) {
  FakeSession session;
  SdpApi api(session);
  ASSERT_TRUE(api.add_channel(lane("ctl", 0)));
  // The label differs from the first channel's, so the clash comes from stream id 0 alone.
  const auto again = api.add_channel(lane("dup", 0));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "sctp_stream_id (0) exists already");
  // Still the m-line and "ctl" only.
  EXPECT_EQ(api.changes().list().size(), 2u);
  // No id was spent on the refused channel, and unnegotiated channels never clash.
  EXPECT_EQ(api.add_channel(lane("in", 1))->value, 1u);
  ChannelConfig unnegotiated{"x", "", std::nullopt, {}, true};
  EXPECT_TRUE(api.add_channel(unnegotiated));
  EXPECT_TRUE(api.add_channel(unnegotiated));
}

TEST(SdpApi, NewMidAvoidsEveryMidInUse) {
  FakeSession session;
  // Find the mid the generator would draw first, then make it taken.
  SeededRandom probe(42);
  (void)probe.next_u64();  // the session id draw
  const Mid first = Mid::from_text(random_id_text(probe, 3));
  {
    FakeSession free_session;
    SdpApi api(free_session);
    ASSERT_TRUE(api.add_channel(lane("ctl", 0)));
    // Confirms the prediction on a session where the mid is free. Without this, a wrong guess
    // would let the later inequality pass without testing anything.
    ASSERT_EQ(std::get<Change::AddChannelMline>(api.changes().list().front().value).mid, first);
  }
  // The second session has the same seed and would arrive at the same mid, so only a check against
  // the mids of its media lines can lead to a different one.
  session.medias.push_back(std::make_unique<FakeMedia>(first, 0));
  SdpApi api(session);
  ASSERT_TRUE(api.add_channel(lane("ctl", 0)));
  const Mid mid = std::get<Change::AddChannelMline>(api.changes().list().front().value).mid;
  EXPECT_NE(mid, first);
  EXPECT_EQ(mid.text().size(), 3u);
}

TEST(SdpApi, NothingOrOnlyChannelsMakesNoOffer) {
  FakeSession session;
  EXPECT_FALSE(SdpApi(session).make_offer());
  // An empty queue uses up no counter value.
  EXPECT_EQ(session.state.change_counter, 0u);

  session.state.data_channel_mline = DataChannelMline(Mid::from_text("dc"), 0);
  SdpApi api(session);
  const auto id = *api.add_channel(lane("late", 7));
  EXPECT_EQ(api.changes().list().size(), 1u);  // the m-line exists: no AddChannelMline
  // A channel on an existing m-line needs no new SDP, so no offer results. The change is still
  // applied: the counter moves from 0 to 1 and the channel keeps its config, but the ICE role is
  // left alone.
  EXPECT_FALSE(std::move(api).make_offer());
  EXPECT_EQ(session.state.change_counter, 1u);
  ASSERT_NE(session.state.channels.find(id), nullptr);
  EXPECT_EQ(session.state.channels.find(id)->config, lane("late", 7));
  EXPECT_EQ(session.role_calls, 0);
}

TEST(SdpApi, EachOfferTakesTheNextCounter) {
  FakeSession session;
  SdpApi first(session);
  add_carrier_lanes(first);
  auto a = std::move(first).make_offer();
  SdpApi second(session);
  // No line has the mid "x", yet a queued direction change is enough to produce an offer.
  second.set_direction(Mid::from_text("x"), Direction::Inactive);
  auto b = std::move(second).make_offer();
  ASSERT_TRUE(a && b);
  // An offer carries the counter value from before its own step, while the session holds the next
  // one: 0 and 1 in the offers, 2 in the session.
  EXPECT_EQ(a->pending.counter, 0u);
  EXPECT_EQ(b->pending.counter, 1u);
  EXPECT_EQ(session.state.change_counter, 2u);
  EXPECT_EQ(a->pending.changes.list().size(), 6u);
  // The same session id in every offer.
  EXPECT_EQ(a->sdp.session.id, b->sdp.session.id);
}

TEST(SdpApi, IceRestartCredentialsAndCandidates) {
  for (bool keep : {false, true}) {
    FakeSession session;
    session.candidates = {candidate("192.168.1.2:50000", 100, "1")};
    session.state.data_channel_mline = DataChannelMline(Mid::from_text("dc"), 0);
    SdpApi api(session);
    api.ice_restart({"newufrag", "newpassword"}, keep);
    auto offer = std::move(api).make_offer();
    ASSERT_TRUE(offer);
    const auto& attrs = offer->sdp.media_lines.at(0).attrs;
    // With keep, the one candidate takes position 0 and pushes the credentials to 1 and 2. Without
    // it the candidates are left out and the credentials start at 0.
    EXPECT_EQ(attrs.at(keep ? 1 : 0), MediaAttribute(MA::IceUfrag{"newufrag"}));
    EXPECT_EQ(attrs.at(keep ? 2 : 1), MediaAttribute(MA::IcePwd{"newpassword"}));
    if (keep) {
      auto restamped = session.candidates[0];
      // A kept candidate goes out with the new ufrag in place of its old one, so the expected
      // value is a copy with only that field changed.
      restamped.ufrag = "newufrag";
      EXPECT_EQ(attrs.at(0), MediaAttribute(MA::Candidate{restamped}));
    }
  }
}

TEST(SdpApi, MediaLinesInIndexOrderWithBundleMsidAndDirection) {
  FakeSession session;
  // The session's data-channel line is the second m-line, an audio line the first.
  session.state.data_channel_mline = DataChannelMline(Mid::from_text("dc"), 1);
  session.medias.push_back(std::make_unique<FakeMedia>(Mid::from_text("a0"), 0, std::pair{"s", "t1"}));
  // This line is disabled and shares stream "s" with the first, which matters for the group and
  // msid checks at the end.
  session.medias.push_back(std::make_unique<FakeMedia>(Mid::from_text("a2"), 2, std::pair{"s", "t2"}, true));
  // One entry, not two: 11 is the SSRC that FakeMedia writes, and 12 is the entry's second field,
  // which it ignores.
  session.ssrcs[Mid::from_text("a0")] = {{Ssrc{11}, Ssrc{12}}};
  session.candidates = {candidate("192.168.1.2:50000", 100, "1")};
  session.snap_chunk = std::vector<uint8_t>{1, 2, 3, 4};
  session.lite = true;

  SdpApi api(session);
  // Indexes 0 to 2 are taken by the session's own lines, so the queued one comes out fourth.
  api.add_media({Mid::from_text("new"), MediaKind::Audio, Direction::SendRecv, "c", std::pair{"s2", "t3"}, {},
                 {{Ssrc{21}, std::nullopt}}, {}, {}, std::nullopt});
  api.set_direction(Mid::from_text("a0"), Direction::RecvOnly);
  api.set_direction(Mid::from_text("dc"), Direction::Inactive);  // no direction line: nothing changes
  auto offer = std::move(api).make_offer();
  ASSERT_TRUE(offer);
  const auto& lines = offer->sdp.media_lines;
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].mid(), Mid::from_text("a0"));
  EXPECT_EQ(lines[1].mid(), Mid::from_text("dc"));
  EXPECT_EQ(lines[2].mid(), Mid::from_text("a2"));
  EXPECT_EQ(lines[3].mid(), Mid::from_text("new"));

  // Candidates only on index 0; the audio line got its direction changed and its SSRC.
  EXPECT_TRUE(std::holds_alternative<MA::Candidate>(lines[0].attrs[0].value));
  EXPECT_FALSE(std::holds_alternative<MA::Candidate>(lines[1].attrs[0].value));
  EXPECT_NE(std::ranges::find(lines[0].attrs, MediaAttribute(MA::RecvOnly{})), lines[0].attrs.end());
  // The new direction replaces the old one; a line holding both would contradict itself.
  EXPECT_EQ(std::ranges::find(lines[0].attrs, MediaAttribute(MA::SendRecv{})), lines[0].attrs.end());
  EXPECT_NE(std::ranges::find(lines[0].attrs, MediaAttribute(MA::Ssrc{Ssrc{11}, "cname", "c"})), lines[0].attrs.end());
  // The session's map has no SSRCs for "new", so 21 can only come from the queued change.
  EXPECT_NE(std::ranges::find(lines[3].attrs, MediaAttribute(MA::Ssrc{Ssrc{21}, "cname", "c"})), lines[3].attrs.end());
  EXPECT_EQ(lines[0].pts, std::vector<Pt>{Pt{111}});

  // Only the application line gets the size and SNAP lines.
  EXPECT_EQ(lines[1].attrs.end()[-2], MediaAttribute(MA::MaxMessageSize{262144}));
  // Base64 of the four chunk bytes: 1, 2, 3 give AQID, and the single byte left over gives BA with
  // two padding signs.
  EXPECT_EQ(lines[1].attrs.back(), MediaAttribute(MA::SctpInit{"AQIDBA=="}));
  EXPECT_EQ(std::ranges::count_if(lines, [](const MediaLine& l) {
              return std::ranges::find(l.attrs, MediaAttribute(MA::MaxMessageSize{262144})) != l.attrs.end();
            }),
            1);

  const auto& attrs = offer->sdp.session.attrs;
  ASSERT_EQ(attrs.size(), 4u);
  // The disabled a2 keeps its place among the media lines but is left out of the group, while the
  // line that is only queued so far is already in it.
  EXPECT_EQ(attrs[0], SessionAttribute(SessionAttribute::Group{
                          "BUNDLE", {Mid::from_text("a0"), Mid::from_text("dc"), Mid::from_text("new")}}));
  // "s" belongs to both a0 and a2 but is listed once.
  EXPECT_EQ(attrs[2], SessionAttribute(SessionAttribute::MsidSemantic{"WMS", {"s", "s2"}}));
  EXPECT_EQ(attrs[3], SessionAttribute(SessionAttribute::IceLite{}));
}

TEST(Changes, TakeChannelsAndFirstIceRestart) {
  Changes changes;
  changes.push(Change::AddChannel{ChannelId{1}, {}});
  changes.push(Change::SetDirection{Mid::from_text("m"), Direction::SendOnly});
  changes.push(Change::IceRestart{{"u1", "p1"}, false});
  changes.push(Change::IceRestart{{"u2", "p2"}, true});
  changes.push(Change::AddChannel{ChannelId{2}, {}});
  // Two restarts are queued and the earlier one supplies the credentials.
  EXPECT_EQ(changes.ice_restart_creds()->creds.ufrag, "u1");

  const auto taken = changes.take_channels();
  ASSERT_EQ(taken.size(), 2u);
  // Channels come out last queued first, so a caller that needs the queueing order has to reverse
  // them. The other three changes stay in the list in their old order.
  EXPECT_EQ(taken[0].id, ChannelId{2});
  EXPECT_EQ(taken[1].id, ChannelId{1});
  ASSERT_EQ(changes.list().size(), 3u);
  EXPECT_TRUE(std::holds_alternative<Change::SetDirection>(changes.list()[0].value));
}

TEST(ChannelConfigsDeathTest, ReplaceWithoutEntryStops) {
  ChannelConfigs configs;
  // Replacing only updates an entry that is already there; an id without one stops the process and
  // is not inserted.
  EXPECT_DEATH(configs.replace(ChannelId{3}, {}), "Entry for issued channel id");
}

}  // namespace
}  // namespace telvo::sdp
