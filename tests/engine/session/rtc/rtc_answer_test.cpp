// Answer acceptance: the refusals with their texts and what each leaves
// behind, the leading m-line, the candidates of the answer, the DTLS role
// from a=setup, and the choice of the remote fingerprint.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/engine/session/rtc/rtc_pair.h"

namespace telvo::rtc {
namespace {

using testing::replace_all;
using testing::RtcPair;
using testing::sdp_value;

// Peers::Snap gives this to both sides. The cases below then find an a=sctp-init line in the
// answer to remove or replace, which a session without `snap` does not write.
RtcConfig snap_config(uint64_t seed) {
  RtcConfig config = testing::seeded_config(seed);
  config.snap = true;
  return config;
}

// How the two sessions are made.
enum class Peers { Plain, LocalIceLite, Snap };

// Settles what must be fixed before the offers are written, since AnswerCase makes its offers as
// soon as it holds the pair. Plain leaves the switch by `break`, so the default pair at the end is
// its result.
RtcPair make_pair(Peers peers) {
  switch (peers) {
    case Peers::LocalIceLite: {
      RtcConfig lite = testing::seeded_config(1);
      // Just A is made ICE-lite. B stays a full agent, so its text has no a=ice-lite until a case
      // inserts one.
      lite.ice_lite = true;
      return RtcPair(std::move(lite));
    }
    case Peers::Snap: return RtcPair(snap_config(1), snap_config(2));
    case Peers::Plain: break;
  }
  return RtcPair();
}

// A's answer as B's offer renamed, with edits to the text (and, for what no
// text can carry past the parser, to the parsed answer).
struct AnswerCase {
  // The order of these members matters: `texts` is made from `pair`, and `answer` from `texts`,
  // each by its default initializer. `AnswerCase{make_pair(...)}` sets the first member and lets
  // the others follow from it.
  RtcPair pair;
  RtcPair::Texts texts = pair.offers();
  std::string answer = RtcPair::as_answer(texts.b_offer, texts.a_offer, "passive");
  // Does nothing by default, so that accept() can call it without testing for an empty function.
  std::function<void(sdp::Sdp&)> edit_parsed = [](sdp::Sdp&) {};

  // Uses up `texts.a_pending` by moving it into the session, so a second call needs the pending
  // offer put back first, as accept_then_answer_again() does. An answer that does not parse fails
  // the test here and also comes back as an error, so the caller does not go on with a missing
  // value.
  std::expected<void, RtcError> accept() {
    auto parsed = sdp::Sdp::parse(answer);
    // The streamed error() is evaluated just when the expectation fails, so it is not read from a
    // parsed answer.
    EXPECT_TRUE(parsed.has_value()) << parsed.error().display();
    if (!parsed) return std::unexpected(RtcError::sdp(std::move(parsed.error())));
    // Runs between parsing and acceptance, the one place where an edit can bypass the parser's own
    // checks.
    edit_parsed(*parsed);
    return pair.a().rtc->accept_answer(std::move(texts.a_pending), std::move(*parsed));
  }
  // Reads the text as it is now. A case that renames the mid, or needs the old one for a
  // comparison, has to take it before the edit.
  std::string mid() const { return sdp_value(answer, "a=mid:"); }
  // Removes whole lines, with their line ends, at session and media level alike. The search starts
  // over after each erase because the positions behind it have moved. It matches anywhere in the
  // text, so `prefix` should be distinctive, such as "a=setup:".
  void remove_lines(const std::string& prefix) {
    for (size_t at = answer.find(prefix); at != std::string::npos; at = answer.find(prefix)) {
      answer.erase(at, answer.find("\r\n", at) + 2 - at);
    }
  }
  // Inserts at the end of the session level, just ahead of the first m-line. `lines` must bring
  // its own CRLFs. Given a whole m-section, it makes that section the first one and pushes the
  // data channel from index 0 to 1.
  void insert_before_media(const std::string& lines) { answer.insert(answer.find("m="), lines); }
  // The lines starting with `prefix` taken out of the m-sections and put at
  // session level.
  void move_to_session(const std::string& prefix) {
    // The value has to be read before remove_lines() deletes it.
    const std::string line = prefix + sdp_value(answer, prefix) + "\r\n";
    remove_lines(prefix);
    insert_before_media(line);
  }
  // Everything from the first m-line to the end of the text. Appending it to the answer repeats
  // the data-channel section, mid included.
  std::string media_sections() const { return answer.substr(answer.find("m=")); }
  void drop_media_sections() { answer.erase(answer.find("m=")); }
  // This answer accepted, then the same offer pending again for the answer
  // text to be edited and given once more: a later answer, as no public
  // change of a data-channel session makes a second offer.
  void accept_then_answer_again() {
    // A copy, taken before accept() moves the original away. Without it the second answer would
    // have no valid pending offer to go with.
    sdp::PendingOffer again = texts.a_pending;
    auto first = accept();
    // A failed ASSERT returns from this helper alone, not from the test; the table loop looks for
    // that after running the edit.
    ASSERT_TRUE(first.has_value()) << first.error().display();
    texts.a_pending = std::move(again);
  }
};

// A disabled m-section of a kind this session never offers.
std::string disabled_section(const std::string& mid) { return "m=text 0 UDP/DTLS/SCTP x\r\na=mid:" + mid + "\r\n"; }

// The lines to rescue before the m-sections are dropped. Acceptance looks for credentials and a
// fingerprint before it compares m-lines, so without them the zero m-line cases would stop at an
// earlier refusal. a=setup is not needed here, as a role is decided without it too.
const char* const kSessionLevelIce[] = {"a=ice-ufrag:", "a=ice-pwd:", "a=fingerprint:"};

// Every refusal of answer acceptance with its text, and what it leaves.
TEST(RtcAnswer, RefusalsCarryTheirTextAndLeaveTheirState) {
  // The two bools after the text show how far acceptance got. The first three rows stop before
  // anything is applied; the later rows expect both credentials and role, either from the refused
  // answer itself or from an earlier accepted one. A missing fingerprint is the one refusal here
  // that closes the session. `sctp_started` is true in the rows that had a first answer accepted.
  struct Case {
    const char* name;
    Peers peers;
    std::function<void(AnswerCase&)> edit;
    std::string text;  // "{mid}" stands for the data-channel m-line's mid
    bool credentials_applied;
    bool role_decided;
    RtcState state = RtcState::Alive;
    bool sctp_started = false;
  };
  const Case cases[] = {
      {"offer no longer the latest", Peers::Plain,
       [](AnswerCase& c) {
         (void)c.pair.a().rtc->add_channel(ChannelConfig{"more", "", std::nullopt, Reliability{}, true});
         ASSERT_TRUE(c.pair.a().rtc->create_offer().has_value());
       },
       "Changes made out of order", false, false},
      {"both ice-lite", Peers::LocalIceLite, [](AnswerCase& c) { c.insert_before_media("a=ice-lite\r\n"); },
       "remote sdp: Both peers being ICE-Lite not supported", false, false},
      {"no credentials", Peers::Plain, [](AnswerCase& c) { c.remove_lines("a=ice-ufrag:"); },
       "remote sdp: missing a=ice-ufrag/pwd", false, false},
      {"new credentials without a restart offered", Peers::Plain,
       [](AnswerCase& c) {
         // An accepted answer must come first: a changed ufrag counts as a restart only against
         // credentials already in place.
         c.accept_then_answer_again();
         // The password stays as it was; a different ufrag alone is enough to be taken for new
         // credentials.
         replace_all(c.answer, "a=ice-ufrag:" + sdp_value(c.answer, "a=ice-ufrag:"), "a=ice-ufrag:another");
       },
       "remote sdp: Ice restart in answer without one in the preceeding offer", true, true, RtcState::Alive, true},
      {"no fingerprint", Peers::Plain, [](AnswerCase& c) { c.remove_lines("a=fingerprint:"); },
       "remote sdp: missing a=fingerprint", true, true, RtcState::Closed},
      {"SNAP INIT gone from a later answer", Peers::Snap,
       [](AnswerCase& c) {
         // The first answer still carries the INIT and starts the association, which is what makes
         // its absence from the second one an error.
         c.accept_then_answer_again();
         c.remove_lines("a=sctp-init:");
       },
       "remote sdp: Missing a=sctp-init for established SNAP SCTP association", true, true, RtcState::Alive, true},
      {"SNAP INIT changed in a later answer", Peers::Snap,
       [](AnswerCase& c) {
         // As above, the association has to exist already; here the line stays and its value
         // differs.
         c.accept_then_answer_again();
         replace_all(c.answer, "a=sctp-init:" + sdp_value(c.answer, "a=sctp-init:"), "a=sctp-init:AQIDBA==");
       },
       "remote sdp: Changed a=sctp-init for existing SCTP association", true, true, RtcState::Alive, true},
      {"m-section rule (past the parser)", Peers::Plain,
       [](AnswerCase& c) {
         // The mid is copied into the lambda now, while the text is still at hand; the lambda
         // itself runs later, inside accept().
         c.edit_parsed = [mid = c.mid()](sdp::Sdp& sdp) {
           // The section already has this mid from the text, so the push gives it two a=mid
           // attributes.
           sdp.media_lines.at(0).attrs.push_back(sdp::MediaAttribute::Mid{Mid::from_text(mid)});
         };
       },
       "SDP inconsistent: Media has more than one a=mid: application UDP/DTLS/SCTP", true, true},
      {"one mid on two m-lines", Peers::Plain, [](AnswerCase& c) { c.answer += c.media_sections(); },
       "SDP inconsistent: Mid {mid} is used by more than one m-line", true, true},
      {"no group", Peers::Plain, [](AnswerCase& c) { c.remove_lines("a=group:"); },
       "SDP inconsistent: Session attribute a=group missing", true, true},
      {"group too long", Peers::Plain,
       [](AnswerCase& c) { replace_all(c.answer, "a=group:BUNDLE " + c.mid(), "a=group:BUNDLE " + c.mid() + " zz"); },
       "SDP inconsistent: a=group mid count doesn't match m-line count 2 != 1", true, true},
      {"m-lines out of the group's order", Peers::Plain,
       [](AnswerCase& c) {
         // The group now reads {mid}, zz while the m-lines read zz, {mid}. Both counts are 2, so
         // the count rule passes and the order rule fails at the first position.
         replace_all(c.answer, "a=group:BUNDLE " + c.mid(), "a=group:BUNDLE " + c.mid() + " zz");
         c.insert_before_media(disabled_section("zz"));
       },
       "SDP inconsistent: Mid order not matching a=group zz != {mid}", true, true},
      {"zero m-lines, one mid in the group", Peers::Plain,
       [](AnswerCase& c) {
         // Moved before the sections go, or their values would be lost with them. The group keeps
         // its one mid, hence 1 != 0.
         for (const char* prefix : kSessionLevelIce) c.move_to_session(prefix);
         c.drop_media_sections();
       },
       "SDP inconsistent: a=group mid count doesn't match m-line count 1 != 0", true, true},
      {"zero m-lines, empty group", Peers::Plain,
       [](AnswerCase& c) {
         for (const char* prefix : kSessionLevelIce) c.move_to_session(prefix);
         c.drop_media_sections();
         // With the group emptied too, the count rule sees 0 and 0 and passes, so the refusal
         // comes from the comparison with the offer's single m-line.
         replace_all(c.answer, "a=group:BUNDLE " + sdp_value(c.answer, "a=group:BUNDLE "), "a=group:BUNDLE");
       },
       "remote sdp: Differing m-line count in offer vs answer: 1 != 0", true, true},
      {"data-channel m-line moved by a later answer", Peers::Plain,
       [](AnswerCase& c) {
         // The order is fixed by the first answer, with the data channel at index 0.
         c.accept_then_answer_again();
         // The added section is disabled and outside the group, which a first answer may contain.
         // Here it shifts the data channel to index 1, and that is refused.
         c.insert_before_media(disabled_section("zz"));
       },
       "remote sdp: Changed order for m-line with mid: {mid}", true, true, RtcState::Alive, true},
      {"mid not offered", Peers::Plain, [](AnswerCase& c) { replace_all(c.answer, c.mid() + "\r\n", "zz9\r\n"); },
       "remote sdp: Mid in answer is not in offer: zz9", true, true},
      {"data channel answered by audio", Peers::Plain,
       [](AnswerCase& c) {
         // The kind changes but the mid does not, so the m-line is still matched to the offered
         // data channel and fails on its kind.
         replace_all(c.answer, "m=application 9 UDP/DTLS/SCTP webrtc-datachannel", "m=audio 9 UDP/TLS/RTP/SAVPF 0");
         replace_all(c.answer, "a=mid:" + c.mid() + "\r\n", "a=mid:" + c.mid() + "\r\na=sendrecv\r\n");
       },
       "remote sdp: Answer m-line for mid ({mid}) is not a data channel: Audio", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerCase answer{make_pair(c.peers)};
    // Taken before the edit, because the expected text names the offered mid and an edit may
    // rename it.
    const std::string mid = answer.mid();
    c.edit(answer);
    // Catches a fatal failure inside the edit, which would otherwise just end the lambda. The
    // leading `::` is needed since plain `testing` means telvo::rtc::testing in this namespace.
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    auto result = answer.accept();
    ASSERT_FALSE(result.has_value());
    std::string text = c.text;
    replace_all(text, "{mid}", mid);
    EXPECT_EQ(result.error().display(), text);
    // The refusal must also leave the session as the row says, so a check moved earlier or later
    // in acceptance shows up here even if its text is unchanged.
    const Rtc& rtc = *answer.pair.a().rtc;
    EXPECT_EQ(rtc.ice_agent().remote_credentials().has_value(), c.credentials_applied);
    EXPECT_EQ(rtc.dtls_active().has_value(), c.role_decided);
    EXPECT_EQ(rtc.state(), c.state);
    EXPECT_EQ(rtc.sctp().started(), c.sctp_started);
  }
}

// Which ICE credentials, a=setup and a=fingerprint count: with a BUNDLE
// group, those of the m-line of its first mid, else the session level's.
TEST(RtcAnswer, TheLeadingMLineAndTheSessionLevel) {
  {
    SCOPED_TRACE("first group mid names no m-line");
    AnswerCase c;
    const IceCreds session{"sessionufrag", "sessionpasswordsessionpwd"};
    // The full original line is kept before it is overwritten, to be put back at session level.
    const std::string fingerprint = "a=fingerprint:sha-256 " + sdp_value(c.answer, "a=fingerprint:sha-256 ");
    // The m-line's own fingerprint is another one; it is not consulted.
    replace_all(c.answer, fingerprint + "\r\n",
                "a=fingerprint:sha-1 01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:10:11:12:13:14\r\n");
    c.insert_before_media("a=ice-ufrag:" + session.ufrag + "\r\na=ice-pwd:" + session.pass +
                          "\r\na=setup:active\r\n" + fingerprint + "\r\n");
    const std::string mid = c.mid();
    // The group's first mid now matches no m-line, which sends the lookup to the session level.
    // The same mismatch gets the answer refused later on, after credentials, role and fingerprint
    // were stored, so they can be inspected after the failure.
    replace_all(c.answer, "a=group:BUNDLE " + mid, "a=group:BUNDLE zz");
    auto result = c.accept();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), "SDP inconsistent: Mid order not matching a=group " + mid + " != zz");
    const Rtc& rtc = *c.pair.a().rtc;
    EXPECT_EQ(rtc.ice_agent().remote_credentials(), session);
    EXPECT_EQ(rtc.dtls_active(), false);  // the session's active, not the m-line's passive
    ASSERT_TRUE(rtc.remote_fingerprint().has_value());
    // The hash name tells the two lines apart: the session's is sha-256, the m-line's was made
    // sha-1.
    EXPECT_EQ(rtc.remote_fingerprint()->hash_func, "sha-256");
  }
  {
    SCOPED_TRACE("credentials only at session level");
    AnswerCase c;
    c.move_to_session("a=ice-ufrag:");
    c.move_to_session("a=ice-pwd:");
    // Read after the move, but the values are B's own; just their place in the text has changed.
    const IceCreds session{sdp_value(c.answer, "a=ice-ufrag:"), sdp_value(c.answer, "a=ice-pwd:")};
    auto result = c.accept();
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(c.pair.a().rtc->ice_agent().remote_credentials(), session);
  }
  {
    SCOPED_TRACE("a=ice-lite only at media level, local ice-lite");
    AnswerCase c{make_pair(Peers::LocalIceLite)};
    // The same attribute at session level is refused in the table above; inside an m-section it
    // does not count as the peer being ICE-lite.
    replace_all(c.answer, "a=mid:" + c.mid() + "\r\n", "a=mid:" + c.mid() + "\r\na=ice-lite\r\n");
    auto result = c.accept();
    EXPECT_TRUE(result.has_value()) << result.error().display();
  }
  {
    SCOPED_TRACE("a disabled m-line outside the group");
    AnswerCase c;
    // Neither the group's count rule nor its order rule objects to this section, though it stands
    // first.
    c.insert_before_media(disabled_section("zz"));
    auto result = c.accept();
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_TRUE(c.pair.a().rtc->sctp().started());
  }
}

// The candidates of an answer are held to the address rule of trickled ones.
TEST(RtcAnswer, CandidatesOfTheAnswerKeepTheRemoteAddressRule) {
  AnswerCase c;
  std::string lines;
  // Multicast, broadcast, link-local, IPv6 multicast and an IPv4-mapped multicast address, then
  // one ordinary address. The first five are dropped without the answer being refused.
  for (const char* ip : {"224.0.0.1", "255.255.255.255", "169.254.7.7", "ff02::1", "::ffff:224.0.0.1", "10.0.0.77"}) {
    lines += std::string("a=candidate:1 1 udp 2122260223 ") + ip + " 4000 typ host\r\n";
  }
  replace_all(c.answer, "a=mid:" + c.mid() + "\r\n", "a=mid:" + c.mid() + "\r\n" + lines);
  auto result = c.accept();
  ASSERT_TRUE(result.has_value()) << result.error().display();
  std::vector<std::string> addresses;
  for (const auto& candidate : c.pair.a().rtc->ice_agent().remote_candidates()) {
    addresses.push_back(candidate.address.to_string());
  }
  // Sorted so that the comparison does not depend on the order in which the agent keeps its
  // candidates.
  std::ranges::sort(addresses);
  // B's own host candidate and the one valid address added.
  EXPECT_EQ(addresses, (std::vector<std::string>{"10.0.0.2:2000", "10.0.0.77:4000"}));
}

TEST(RtcAnswer, PassiveMakesThisSideTheDtlsClient) {
  struct Case {
    std::string setup;  // empty: no a=setup line
    bool client;
  };
  // The role is the opposite of the peer's: "passive" makes dtls_active() true, "active" makes it
  // false. "actpass" settles nothing in an answer and a missing line says nothing; both leave this
  // side the server.
  for (const auto& c : {Case{"passive", true}, Case{"active", false}, Case{"actpass", false}, Case{"", false}}) {
    SCOPED_TRACE(c.setup);
    AnswerCase answer;
    if (c.setup.empty()) {
      answer.remove_lines("a=setup:");
    } else {
      replace_all(answer.answer, "a=setup:passive", "a=setup:" + c.setup);
    }
    ASSERT_TRUE(answer.accept().has_value());
    EXPECT_EQ(answer.pair.a().rtc->dtls_active(), c.client);
    // SCTP takes its side from the DTLS role, so the two must agree.
    EXPECT_EQ(answer.pair.a().rtc->sctp().start, c.client ? SctpStartState::Client : SctpStartState::Server);
    // A client sends its ClientHello without waiting for a datagram; it
    // waits for a send path, which ICE has not given yet.
    EXPECT_EQ(answer.pair.a().rtc->sctp().association() != nullptr, c.client);
  }
}

TEST(RtcAnswer, TheStrongestFingerprintIsStoredTheEarliestOnATie) {
  struct Case {
    const char* first;
    const char* second;
    std::string stored_name;
    size_t stored_length;
  };
  // In the first row the stronger hash wins from second place, and its name is kept in the case it
  // was written in. In the second row both lines say sha-256 but the first has a 20-byte digest,
  // so the stored length shows which was taken: 20 means the earlier, 32 would mean the later.
  const Case cases[] = {{"sha-1", "SHA-256", "SHA-256", 32}, {"sha-256", "sha-256", "sha-256", 20}};
  for (const auto& c : cases) {
    AnswerCase answer;
    const std::string line = "a=fingerprint:sha-256 " + sdp_value(answer.answer, "a=fingerprint:sha-256 ");
    const std::string sha1_digest = "01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:10:11:12:13:14";
    const std::string first = std::string("a=fingerprint:") + c.first + " " + sha1_digest + "\r\n";
    const std::string second =
        std::string("a=fingerprint:") + c.second + " " + sdp_value(answer.answer, "a=fingerprint:sha-256 ") + "\r\n";
    // Both new lines are built before this, as the second reuses the digest that is replaced here.
    replace_all(answer.answer, line + "\r\n", first + second);
    ASSERT_TRUE(answer.accept().has_value());
    const auto& stored = answer.pair.a().rtc->remote_fingerprint();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->hash_func, c.stored_name);
    EXPECT_EQ(stored->bytes.size(), c.stored_length);
  }
}

TEST(RtcAnswer, AnUpperCaseHashNameStillPassesTheCertificateCheck) {
  RtcPair pair;
  auto t = pair.offers();
  std::string a_answer = RtcPair::as_answer(t.b_offer, t.a_offer, "passive");
  // Just the name in the answer given to A changes; the digest is still B's, so A's check of B's
  // certificate has to match the name without regard to case.
  replace_all(a_answer, "a=fingerprint:sha-256", "a=fingerprint:SHA-256");
  ASSERT_TRUE(pair.a().rtc->accept_answer(std::move(t.a_pending), *sdp::Sdp::parse(a_answer)).has_value());
  ASSERT_TRUE(pair.b()
                  .rtc->accept_answer(std::move(t.b_pending),
                                      *sdp::Sdp::parse(RtcPair::as_answer(t.a_offer, t.b_offer, "actpass")))
                  .has_value());
  ASSERT_TRUE(pair.run([&] { return pair.established(); }));
  EXPECT_TRUE(pair.established());
  EXPECT_TRUE(pair.a().errors.empty());
}

TEST(RtcAnswer, AForeignCertificateClosesTheSession) {
  RtcPair pair;
  auto t = pair.offers();
  std::string a_answer = RtcPair::as_answer(t.b_offer, t.a_offer, "passive");
  const std::string digest = sdp_value(a_answer, "a=fingerprint:sha-256 ");
  std::string other = digest;
  // Picks a digit that surely differs and is still hex, so the line parses and the digest keeps
  // its length: "3F" becomes "AF", "A0" becomes "B0".
  other[0] = other[0] == 'A' ? 'B' : 'A';
  replace_all(a_answer, digest, other);
  // Accepting the answer succeeds, because the digest can be compared only once the handshake
  // brings B's certificate.
  ASSERT_TRUE(pair.a().rtc->accept_answer(std::move(t.a_pending), *sdp::Sdp::parse(a_answer)).has_value());
  ASSERT_TRUE(pair.b()
                  .rtc->accept_answer(std::move(t.b_pending),
                                      *sdp::Sdp::parse(RtcPair::as_answer(t.a_offer, t.b_offer, "actpass")))
                  .has_value());
  ASSERT_TRUE(pair.run([&] { return !pair.a().errors.empty(); }));
  ASSERT_FALSE(pair.a().errors.empty());
  EXPECT_EQ(pair.a().errors.front().display(), "remote sdp: remote fingerprint no match");
  // The mismatch has to end the session, not merely be reported, and DTLS must not count as
  // connected.
  EXPECT_EQ(pair.a().rtc->state(), RtcState::Closed);
  EXPECT_FALSE(pair.a().rtc->dtls_connected());
}

}  // namespace
}  // namespace telvo::rtc
