// Building a session and writing its offer: generated credentials, the
// ICE-lite candidate rule, and an offer that carries the session's own
// credentials, candidates and fingerprint.
#include <gtest/gtest.h>

#include "tests/engine/session/rtc/rtc_pair.h"

namespace telvo::rtc {
namespace {

using testing::sdp_value;

TEST(RtcBuild, GeneratedCredentialsAndTieBreakersDifferPerSession) {
  RtcConfig config;
  // Both sessions share this config and provider, and no seed or credentials are set here, so
  // whatever differs between them was generated per session.
  config.crypto = testing::shared_crypto();
  Rtc one(config, monotonic_now());
  Rtc two(config, monotonic_now());
  for (const Rtc* rtc : {&one, &two}) {
    const auto& creds = rtc->ice_agent().local_credentials();
    EXPECT_EQ(creds.ufrag.size(), 16u);
    EXPECT_EQ(creds.pass.size(), 22u);
    // Both strings are joined so that one search covers them; neither may contain a w in either
    // case.
    EXPECT_EQ((creds.ufrag + creds.pass).find_first_of("wW"), std::string::npos);
  }
  EXPECT_NE(one.ice_agent().local_credentials(), two.ice_agent().local_credentials());
  EXPECT_NE(one.ice_agent().tie_breaker(), two.ice_agent().tie_breaker());
  EXPECT_NE(one.local_fingerprint(), two.local_fingerprint());
  // A SHA-256 digest is 32 bytes, so the name and the length have to go together.
  EXPECT_EQ(one.local_fingerprint().hash_func, "sha-256");
  EXPECT_EQ(one.local_fingerprint().bytes.size(), 32u);
}

TEST(RtcBuild, IceLiteTakesOnlyHostCandidates) {
  RtcConfig config = testing::seeded_config(3);
  config.ice_lite = true;
  Rtc rtc(std::move(config), monotonic_now());
  const SocketAddr host = *SocketAddr::parse("10.0.0.1:1000");
  const SocketAddr mapped = *SocketAddr::parse("203.0.113.7:4000");
  // Both candidates build on the same host address and differ in their type. The dereference shows
  // that the reflexive one is itself well formed; it is add_local_candidate() that turns it away.
  EXPECT_FALSE(rtc.add_local_candidate(*Candidate::server_reflexive(mapped, host, TransportProtocol::udp)).has_value());
  EXPECT_TRUE(rtc.add_local_candidate(*Candidate::host(host, TransportProtocol::udp)).has_value());
}

TEST(RtcBuild, TheOfferCarriesTheSessionsCredentialsCandidatesAndFingerprint) {
  testing::RtcPair pair;
  // The reference is to the session inside the pair, so the values compared below are those of the
  // very agent that writes the offer.
  const Rtc& rtc = *pair.a().rtc;
  const std::string text = pair.offers().a_offer;
  EXPECT_EQ(sdp_value(text, "a=ice-ufrag:"), rtc.ice_agent().local_credentials().ufrag);
  EXPECT_EQ(sdp_value(text, "a=ice-pwd:"), rtc.ice_agent().local_credentials().pass);
  EXPECT_EQ(sdp_value(text, "a=fingerprint:sha-256 "), rtc.local_fingerprint().fmt_hex());
  // A substring search, as the foundation, component and priority come ahead of the address in a
  // candidate line.
  EXPECT_NE(sdp_value(text, "a=candidate:").find("10.0.0.1 1000 typ host"), std::string::npos);
  EXPECT_EQ(sdp_value(text, "a=max-message-size:"), "262144");
  EXPECT_EQ(sdp_value(text, "a=setup:"), "actpass");
  // This pair does not set `snap`, so no SCTP INIT is announced.
  EXPECT_TRUE(sdp_value(text, "a=sctp-init:").empty());
  // Writing the offer made the offering agent controlling.
  EXPECT_TRUE(rtc.ice_agent().controlling());
}

TEST(RtcBuild, GatheringTheAssociationLeavesARateSample) {
  testing::RtcPair pair;
  // Before negotiation there is no association to gather from, hence no sample.
  EXPECT_FALSE(pair.a().rtc->take_sctp_rate_sample().has_value());
  ASSERT_TRUE(pair.negotiate().first.has_value());
  ASSERT_TRUE(pair.run([&] { return pair.established(); }));
  auto sample = pair.a().rtc->take_sctp_rate_sample();
  ASSERT_TRUE(sample.has_value());
  EXPECT_EQ(sample->pending_bytes, 0u);
  // Taking the sample removes it; a second take without a new gathering finds nothing.
  EXPECT_FALSE(pair.a().rtc->take_sctp_rate_sample().has_value());
}

// Once a SACK has measured the path the pacer exists, and the sample must
// carry its figures: the carrier sizes its send limit from them.
TEST(RtcBuild, TheRateSampleCarriesThePacersFiguresOnceAcknowledged) {
  testing::RtcPair pair;
  ASSERT_TRUE(pair.negotiate().first.has_value());
  // Waits for the channel as well as the connection, since the write below needs its id from the
  // ChannelOpen event.
  ASSERT_TRUE(pair.run([&] { return pair.established() && pair.a().first<Event::ChannelOpen>(); }));
  auto open = pair.a().first<Event::ChannelOpen>();
  auto channel = pair.a().rtc->channel(open->id);
  ASSERT_TRUE(channel.has_value());
  // The data gives the peer something to acknowledge; without a SACK the pacing rate would stay at
  // zero.
  ASSERT_TRUE(channel->write(std::vector<uint8_t>(20'000, 7), true).has_value());
  std::optional<SctpRateSample> sample;
  ASSERT_TRUE(pair.run([&] {
    // Each call takes the sample away, so the predicate keeps a copy of the one it was waiting
    // for. Samples from before the pacer exists carry a rate of 0 and are passed over.
    if (auto s = pair.a().rtc->take_sctp_rate_sample(); s && s->pacing_rate_kbps > 0) sample = s;
    return sample.has_value();
  }));
  ASSERT_TRUE(sample.has_value());
  // The pacer's starting rate, 250,000 bytes per second.
  EXPECT_EQ(sample->pacing_rate_kbps, 2000u);
}

}  // namespace
}  // namespace telvo::rtc
