// The ICE candidate line: its fields into the record, its strict field
// order up to the kind, its extensions in any order, and the messages of
// refused values, in both passes.
#include <gtest/gtest.h>

#include <string>

#include "engine/sdp/grammar/candidate_line.h"
#include "engine/sdp/grammar/media_attributes.h"
#include "engine/sdp/grammar/session_attributes.h"
#include "tests/engine/sdp/grammar/pass_agreement.h"

namespace telvo::sdp {
namespace {

using testing::in_both_passes;

// Ends right after the kind and has no line end, so cases can append extensions, stray characters
// or a line end. As a string_view it has to be turned into a std::string before anything is added
// with +.
constexpr std::string_view kHost = "a=candidate:1 1 udp 100 192.0.2.1 54400 typ host";

// Uses EXPECT because gtest's ASSERT macros return without a value and can't stand in a function
// that returns one. After a refusal the caller gets a default Candidate and goes on, so its own
// field checks may fail as well.
Candidate parsed(std::string_view text) {
  const auto value = in_both_passes(kCandidateLine, text);
  EXPECT_TRUE(value) << text;
  return value.value_or(Candidate{});
}

TEST(CandidateLine, HostCandidateWithEveryLineEnd) {
  Candidate expected;
  // Component, protocol and kind are not set here: the comparison relies on Candidate's defaults
  // standing for 1, udp and host.
  expected.explicit_foundation = "1";
  expected.explicit_priority = 100;
  expected.address = *SocketAddr::parse("192.0.2.1:54400");
  // For a host candidate the local address is the candidate's own address; the reflexive and
  // relayed cases below expect an unspecified one instead.
  expected.local = expected.address;
  for (const std::string_view end : {"\r\n", "\n", ""}) {
    // Prints the length of the line end (2, 1 or 0), since the characters themselves would be
    // invisible in the output.
    EXPECT_EQ(parsed(std::string(kHost) + std::string(end)), expected) << end.size();
  }
}

TEST(CandidateLine, FieldsIntoTheRecord) {
  const auto srflx = parsed("a=candidate:f 2 udp 7 198.51.100.3 9 typ srflx raddr 10.0.0.2 rport 5000");
  EXPECT_EQ(srflx.kind, CandidateKind::ServerReflexive);
  EXPECT_EQ(srflx.component, 2);
  EXPECT_EQ(srflx.local, *SocketAddr::parse("0.0.0.0:0"));
  EXPECT_EQ(srflx.related_address, *SocketAddr::parse("10.0.0.2:5000"));

  // An IPv6 candidate gets [::]:0 as its local address, so the unspecified address follows the
  // family of the candidate. The line also shows that a relayed candidate may come without raddr.
  const auto relay = parsed("a=candidate:f 1 udp 7 2001:db8::5 9 typ relay");
  EXPECT_EQ(relay.kind, CandidateKind::Relayed);
  EXPECT_EQ(relay.address, *SocketAddr::parse("[2001:db8::5]:9"));
  EXPECT_EQ(relay.local, *SocketAddr::parse("[::]:0"));

  EXPECT_EQ(parsed("a=candidate:f 1 udp 7 1.2.3.4 9 typ prflx").kind, CandidateKind::PeerReflexive);

  // Protocol and tcptype are read without regard to case. The value x for network-id shows that
  // this extension need not be a number, and leaving out ufrag gives nullopt, not an empty string.
  const auto all = parsed(
      "a=candidate:f 1 TCP 7 1.2.3.4 9 typ host raddr 0.0.0.0 rport 0 tcptype PASSIVE generation 0 "
      "network-id x network-cost 50");
  EXPECT_EQ(all.protocol, TransportProtocol::tcp);
  EXPECT_EQ(all.tcptype, TcpType::passive);
  EXPECT_EQ(all.ufrag, std::nullopt);
  EXPECT_EQ(parsed("a=candidate:f 1 uDp 7 1.2.3.4 9 typ host ufrag u+1").ufrag, "u+1");
  // The values of generation, network-id and network-cost are free text here; reading past them
  // must still find the ufrag in their midst.
  EXPECT_EQ(parsed("a=candidate:f 1 udp 7 1.2.3.4 9 typ host generation any network-id ~ ufrag u network-cost ?")
                .ufrag,
            "u");
  // The extensions come in any order (Chromium's trickled candidates put
  // ufrag before network-id); a name given again replaces its value.
  for (const std::string_view line :
       {"a=candidate:f 1 udp 7 1.2.3.4 9 typ host generation 0 ufrag u network-id 1 network-cost 50",
        "a=candidate:f 1 udp 7 1.2.3.4 9 typ host network-cost 50 ufrag u generation 0",
        "a=candidate:f 1 udp 7 1.2.3.4 9 typ host ufrag x network-id 1 ufrag u"}) {
    EXPECT_EQ(parsed(line).ufrag, "u") << line;
  }
  // The replacing value need not follow the first one directly: tcptype goes from so to active
  // with a ufrag between them.
  const auto tcp = parsed("a=candidate:f 1 tcp 7 1.2.3.4 9 typ host generation 0 tcptype so ufrag u tcptype active");
  EXPECT_EQ(tcp.tcptype, TcpType::active);
  EXPECT_EQ(tcp.ufrag, "u");

  // Zero is taken for component, priority and port alike; the grammar sets no lower bound of 1.
  const auto limits = parsed("a=candidate:f 0 udp 0 1.2.3.4 0 typ host");
  EXPECT_EQ(limits.component, 0);
  EXPECT_EQ(limits.explicit_priority, 0u);
  EXPECT_EQ(limits.address.port(), 0);
  // A leading plus is allowed, and the numbers are the largest of their types: 65535 for component
  // and port, 4294967295 for priority. One more in any of them is refused in the Strictness cases.
  const auto signs = parsed("a=candidate:f +65535 udp +4294967295 1.2.3.4 +65535 typ host");
  EXPECT_EQ(signs.component, 65535);
  EXPECT_EQ(signs.explicit_priority, 4294967295u);
}

// Every refused line leaves the cursor at its start; where a value does not
// convert, the reporting pass says why.
TEST(CandidateLine, Strictness) {
  // An empty message means that only the refusal is checked. The prefix, typ and the kind are
  // case-sensitive, unlike the protocol. Fields are split by exactly one space, raddr and rport
  // come only as a pair, and that pair must stand before the other extensions. A lone + has no
  // digit after it and fails as a number.
  const std::pair<std::string, std::string_view> cases[] = {
      {"candidate:1 1 udp 100 192.0.2.1 54400 typ host", ""},
      {"a=Candidate:1 1 udp 100 192.0.2.1 54400 typ host", ""},
      {"a=candidate:1 1 udp 100 192.0.2.1 54400 TYP host", ""},
      {"a=candidate:1 1 udp 100 192.0.2.1 54400 typ Host", ""},
      {"a=candidate:1  1 udp 100 192.0.2.1 54400 typ host", ""},
      {"a=candidate:1 1\tudp 100 192.0.2.1 54400 typ host", ""},
      {std::string(kHost) + " ", ""},
      {std::string(kHost) + "x", ""},
      {std::string(kHost) + " foo bar", ""},
      {std::string(kHost) + " tcptype active raddr 1.2.3.4 rport 1", ""},
      {std::string(kHost) + " raddr 1.2.3.4", ""},
      {std::string(kHost) + " rport 1", ""},
      {std::string(kHost) + " ufrag", ""},
      {"a=candidate:1 65536 udp 100 192.0.2.1 54400 typ host", "number too large to fit in target type"},
      {"a=candidate:1 1 udp 4294967296 192.0.2.1 54400 typ host", "number too large to fit in target type"},
      {"a=candidate:1 1 udp 100 192.0.2.1 65536 typ host", "number too large to fit in target type"},
      {"a=candidate:1 -1 udp 100 192.0.2.1 54400 typ host", "invalid digit found in string"},
      {"a=candidate:1 1 udp 100 192.0.2.1 + typ host", "invalid digit found in string"},
      {"a=candidate:1 1 sctp 100 192.0.2.1 54400 typ host", "invalid protocol: sctp"},
      {"a=candidate:1 1 udp 100 host.example 54400 typ host", "invalid IP address syntax"},
      {"a=candidate:1 1 udp 100 [::1] 54400 typ host", "invalid IP address syntax"},
      {"a=candidate:1 1 udp 100 fe80::1%eth0 54400 typ host", "invalid IP address syntax"},
      {std::string(kHost) + " raddr x rport 1", "invalid IP address syntax"},
      {std::string(kHost) + " tcptype simultaneous", "invalid TCP type (expected: active, passive, or so)"},
  };
  for (const auto& [line, message] : cases) {
    EXPECT_FALSE(in_both_passes(kCandidateLine, line)) << line;
    if (message.empty()) continue;
    // The line is run once more with GrammarErrors, because the report is built from that pass's
    // error value.
    const auto reported = testing::run<GrammarErrors>(kCandidateLine, line);
    ASSERT_TRUE(reported.outcome.is_err()) << line;
    const auto report = format_parse_report(reported.outcome.error());
    // The added newline ties the message to the end of a report line, so a longer message that
    // merely begins with the same words does not match.
    EXPECT_NE(report.find(std::string(message) + "\n"), std::string::npos) << line << "\n" << report;
  }
  // A line that is no candidate line at its first character expects "a="
  // and adds no line label.
  const auto first = testing::run<GrammarErrors>(kCandidateLine, "x");
  EXPECT_EQ(testing::items_text(first.outcome.error()), "U`x` Ea=");
}

// At both levels a refused candidate line is kept as text and the next
// line still parses.
TEST(CandidateLine, RefusedLinesStayAsText) {
  // The x after host makes the refusal come late, when all the fields have already been read, so
  // the fallback has to start again from the beginning of the line.
  const std::string bad = "a=candidate:1 1 udp 100 192.0.2.1 54400 typ hostx";
  const auto media = in_both_passes(kMediaAttributeLine, bad + "\r\n");
  ASSERT_TRUE(media);
  // The kept text starts after "a=", hence substr(2), and leaves out the CR LF that was added to
  // the input.
  EXPECT_EQ(*media, MediaAttribute(MediaAttribute::Unrecognised{bad.substr(2)}));
  const auto session = in_both_passes(kSessionAttributeLine, bad + "\r\n");
  ASSERT_TRUE(session);
  EXPECT_EQ(*session, SessionAttribute(SessionAttribute::Unrecognised{bad.substr(2)}));
  // The counterpart to the refusals: the same kind of line without the stray x reaches the typed
  // Candidate form, so the text fallback does not win over it.
  const auto good = in_both_passes(kSessionAttributeLine, std::string(kHost));
  ASSERT_TRUE(good);
  EXPECT_TRUE(std::holds_alternative<SessionAttribute::Candidate>(good->value));
  // This name shares no "candidate:" prefix but belongs to the same exchange, and it has to reach
  // its own typed form instead of staying text.
  const auto end = in_both_passes(kMediaAttributeLine, std::string("a=end-of-candidates"));
  ASSERT_TRUE(end);
  EXPECT_TRUE(std::holds_alternative<MediaAttribute::EndOfCandidates>(end->value));
}

// The one-pass read takes only lines the grammar takes, into the same record
// and up to the same place; the lines browsers write all take it.
TEST(CandidateLine, QuickReadAgreesWithTheGrammar) {
  // Takes the grammar inside kCandidateLine, so the quick read is compared with the general rule
  // itself and not with the outer parser that holds it.
  const auto& grammar = kCandidateLine.inner;
  // The check runs one way. If the quick read refuses, the lambda returns false without a failure,
  // whatever the grammar says; if it accepts, the grammar must accept too, with an equal record
  // and the same end. The return value tells the caller whether the quick read took the line.
  const auto agrees = [&](const std::string& line) {
    SCOPED_TRACE(::testing::Message() << "line: " << line);
    const auto quick = QuickCandidateLine{}(line);
    const auto general = testing::run<PlainError>(grammar, line);
    if (!quick) return false;
    EXPECT_TRUE(general.outcome.is_ok());
    // EXPECT does not stop the lambda, so the outcome is tested again before its value is read.
    if (general.outcome.is_ok()) {
      EXPECT_EQ(quick->value, general.outcome.value());
      // Equal records are not enough: a quick read that stopped short or ran on would leave the
      // following line to be parsed from the wrong place. The first browser line has "next" after
      // its line end to show this.
      EXPECT_EQ(quick->length, general.end);
    }
    return true;
  };
  // Besides plain browser output, the list holds forms the quick read must handle by itself: a tab
  // and non-ASCII bytes inside the foundation, plus signs, mixed-case protocol names, an IPv6
  // address with "::" as raddr, and a repeated tcptype.
  const std::string browser_lines[] = {
      "a=candidate:2999745851 1 udp 2122260223 192.168.56.1 53911 typ host generation 0 network-id 1\r\nnext",
      "a=candidate:1537606811 1 udp 1686052607 203.0.113.7 53911 typ srflx raddr 192.168.56.1 rport 53911 "
      "generation 0 network-id 1 network-cost 10\n",
      "a=candidate:4233069003 1 tcp 1518280447 192.168.56.1 9 typ host tcptype active generation 0 network-id 1",
      "a=candidate:842163049 1 udp 1677729535 2001:db8::7 61665 typ srflx raddr :: rport 0 generation 0 ufrag EsAw "
      "network-cost 999\r\n",
      "a=candidate:1 2 UDP 41885439 198.51.100.9 3478 typ relay raddr 0.0.0.0 rport 0\r\n",
      "a=candidate:3 1 udp 1 10.0.0.1 1 typ prflx\r\n",
      "a=candidate:f\t\xc3\xa9 +1 uDp +7 0.0.0.0 +0 typ host ufrag u\xc3\xa9\r\n",
      "a=candidate:2999745851 1 udp 2122260223 192.168.56.1 53911 typ host generation 0 ufrag Xw1n network-id 1 "
      "network-cost 50\r\n",
      "a=candidate:1 1 tcp 1 10.0.0.1 9 typ host network-cost 1 tcptype passive ufrag u generation 0 tcptype so",
  };
  for (const auto& line : browser_lines) EXPECT_TRUE(agrees(line)) << line;
  const std::string host = std::string(kHost);
  // Most of these break off or go wrong at one particular point, but not all are invalid: a
  // repeated generation, for instance, is allowed by the grammar.
  const std::string odd_lines[] = {
      host + "x", host + " ", host + "\r", host + "\rx", host + " \r\n", host + "  generation 0",
      host + " generation", host + " generation \r\n", host + " generation 0 generation 0", host + " ufrag",
      host + " raddr 1.2.3.4", host + " raddr 1.2.3.4 rport", host + " raddr 1.2.3.4 rport x",
      host + " raddr x rport 1", host + " rport 1", host + " tcptype", host + " tcptype simultaneous",
      host + " ufrag u network-id", host + " ufrag u tcptype x", host + " gen 0", host + " ra",
      host + " ufrag u raddr 1.2.3.4 rport 1", host + " network-", host + " network-id 1 network-",
      "a=candidate:1 1 udp 100 192.0.2.1 54400 typ hostess", "a=candidate:1 1 udp 100 192.0.2.1 54400 typ",
      "a=candidate:1 1 udp 100 192.0.2.1 54400 typ ", "a=candidate:1 1 udp 100 192.0.2.1 54400  typ host",
      "a=candidate:1 1 udp 100 192.0.2.1 54400 typ hos", "a=candidate:1  1 udp 100 192.0.2.1 54400 typ host",
      "a=candidate: 1 udp 100 192.0.2.1 54400 typ host", "a=candidate:1 1 udp 100 192.0.2.1", "a=candidate:",
      "a=candidate", "a=candidate:1 65536 udp 100 192.0.2.1 54400 typ host",
      "a=candidate:1 1 sctp 100 192.0.2.1 54400 typ host", "a=candidate:1 1 udp 100 192.0.2.01 54400 typ host",
      "a=candidate:1 1 udp 100 192.0.2.256 54400 typ host", "a=candidate:1 1 udp 100 192.0.2 54400 typ host",
      "a=candidate:1 1 udp 100 192.0.2.1.5 54400 typ host", "a=candidate:1 1 udp 100 ::ffff:1.2.3.4 54400 typ host",
      "a=candidate:1 1 udp 100 1.2.3.4\t 54400 typ host", "a=candidate:1 1 udp 100 192.0.2.1 -1 typ host",
      "a=Candidate:1 1 udp 100 192.0.2.1 54400 typ host", "candidate:1 1 udp 100 192.0.2.1 54400 typ host",
  };
  // The result is dropped on purpose, since either answer is allowed here; only a disagreement
  // found inside agrees() counts as a failure.
  for (const auto& line : odd_lines) agrees(line);
}

// The dotted quad read directly is the address the C library reads, and
// every other text is left to it.
TEST(CandidateLine, DottedQuadsAsTheLibraryReadsThem) {
  for (const std::string_view text : {"0.0.0.0", "255.255.255.255", "192.168.56.1", "1.2.3.4", "256.0.0.1", "01.2.3.4",
                                      "1.2.3.04", "1.2.3", "1.2.3.4.5", "1..2.3", ".1.2.3", "1.2.3.", "1.2.3.4a",
                                      "1.2.3.-4", "+1.2.3.4", "", "::1", "::ffff:1.2.3.4", "1.2.3.1000"}) {
    const auto quick = dotted_quad(text);
    if (quick) {
      EXPECT_EQ(quick, IpAddr::parse(text)) << text;
    }
    const auto converted = ToIpAddr{}(text);
    // The full conversion is held to more than the direct reader: it must accept and refuse
    // exactly as IpAddr::parse does for each text, including the IPv6 ones.
    EXPECT_EQ(converted.has_value(), IpAddr::parse(text).has_value()) << text;
    if (converted) {
      EXPECT_EQ(*converted, *IpAddr::parse(text)) << text;
    }
  }
  // The loop alone would be satisfied by a reader that refused everything, so this line requires
  // an ordinary address to be taken directly.
  EXPECT_TRUE(dotted_quad("192.168.56.1"));
}

}  // namespace
}  // namespace telvo::sdp
