// Whole documents through Sdp::parse: a data-channel answer in the form a
// browser writes it, and the carrier's own offer written and read back.
#include <gtest/gtest.h>

#include "engine/sdp/model.h"
#include "tests/engine/sdp/grammar/browser_answer.h"

namespace telvo::sdp {
namespace {

using MA = MediaAttribute;
using SA = SessionAttribute;

// Uses EXPECT because gtest's ASSERT macros return without a value and so need a void function. A
// text that does not parse is recorded as a failure, and the default candidate lets the caller run
// on without reading an empty result.
Candidate remote(std::string_view text) {
  auto parsed = Candidate::from_sdp_string(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : Candidate{};
}

// Compares the parsed model with values built by hand, so a change in how any of these lines is
// read shows up here. Parsing must succeed first, since everything below reads through the result.
TEST(BrowserAnswer, DataChannelAnswerParsesIntoTheModel) {
  const auto sdp = Sdp::parse(kBrowserAnswer);
  ASSERT_TRUE(sdp) << sdp.error().display();

  EXPECT_EQ(sdp->session.id, 4611731400430051336u);
  EXPECT_EQ(sdp->session.bandwidth, std::nullopt);
  const std::vector<SessionAttribute> session_attrs = {
      SA::Group{"BUNDLE", {Mid::from_text("0")}},
      SA::Unrecognised{"extmap-allow-mixed"},
      // A semantic without stream id is no msid-semantic line.
      SA::Unrecognised{"msid-semantic: WMS"},
  };
  EXPECT_EQ(sdp->session.attrs, session_attrs);

  // Stops the test unless there is exactly one media line, because the next line takes a reference
  // to element 0.
  ASSERT_EQ(sdp->media_lines.size(), 1u);
  const MediaLine& line = sdp->media_lines[0];
  EXPECT_EQ(line.typ, MediaType::application());
  EXPECT_EQ(line.proto, Proto::Sctp);
  // A data-channel line carries no RTP payload types, so the list stays empty.
  EXPECT_TRUE(line.pts.empty());
  EXPECT_FALSE(line.disabled);
  EXPECT_EQ(line.bandwidth, std::nullopt);

  Candidate host;
  host.explicit_foundation = "2999745851";
  host.explicit_priority = 2122260223;
  host.address = *SocketAddr::parse("192.168.56.1:53911");
  host.local = host.address;
  Candidate srflx;
  srflx.explicit_foundation = "1537606811";
  srflx.explicit_priority = 1686052607;
  srflx.address = *SocketAddr::parse("203.0.113.7:53911");
  // The base address of a server reflexive candidate goes into related_address. The local address
  // stays unspecified here, unlike in the host and TCP candidates, where it equals the address.
  srflx.local = *SocketAddr::parse("0.0.0.0:0");
  srflx.related_address = *SocketAddr::parse("192.168.56.1:53911");
  srflx.kind = CandidateKind::ServerReflexive;
  Candidate tcp;
  tcp.explicit_foundation = "4233069003";
  tcp.explicit_priority = 1518280447;
  tcp.protocol = TransportProtocol::tcp;
  // An active TCP candidate opens the connection itself and accepts none, so ICE writes the
  // discard port 9 as a placeholder.
  tcp.address = *SocketAddr::parse("192.168.56.1:9");
  tcp.local = tcp.address;
  tcp.tcptype = TcpType::active;

  // The list stands in the order of the answer's lines, and the comparison below depends on that
  // order.
  const std::vector<MediaAttribute> attrs = {
      MA::Candidate{host},
      MA::Candidate{srflx},
      MA::Candidate{tcp},
      MA::IceUfrag{"Xp9Q"},
      MA::IcePwd{"bNmQ1VYAbIcbxTW0IDgS5yOn"},
      MA::IceOptions{"trickle"},
      MA::Fingerprint{{"sha-256", {0x6B, 0x8B, 0xF0, 0x65, 0x5F, 0x78, 0xE2, 0x51, 0x3B, 0xAC, 0x6F,
                                   0xF3, 0x3F, 0x46, 0x1B, 0x35, 0xDC, 0xB8, 0x5F, 0x64, 0x1A, 0x24,
                                   0xC2, 0x43, 0xF0, 0xA1, 0x58, 0xD0, 0xA1, 0x2C, 0x19, 0x08}}},
      MA::Setup{Setup::Active},
      MA::Mid{Mid::from_text("0")},
      MA::SctpPort{5000},
      MA::MaxMessageSize{262144},
  };
  EXPECT_EQ(line.attrs, attrs);
  EXPECT_EQ(line.mid(), Mid::from_text("0"));
}

// The candidate grammar and the page's own candidate reader agree on what a
// browser writes, apart from the fields only the grammar fills.
TEST(BrowserAnswer, CandidatesAgreeWithTheLenientReader) {
  const auto sdp = Sdp::parse(kBrowserAnswer);
  ASSERT_TRUE(sdp);
  const auto& attrs = sdp->media_lines[0].attrs;
  // Relies on the host candidate being the first attribute of the media line, as the test above
  // expects. std::get throws if another kind stands there.
  const auto& first = std::get<MA::Candidate>(attrs[0].value).value;
  const Candidate lenient = remote("candidate:2999745851 1 udp 2122260223 192.168.56.1 53911 typ host");
  EXPECT_EQ(first.address, lenient.address);
  EXPECT_EQ(first.prio(), lenient.prio());
  EXPECT_EQ(first.foundation(), lenient.foundation());
}

// The carrier's offer as the offer builder makes it (see the offer tests'
// golden text), with two host candidates.
Sdp carrier_offer() {
  // Builds a fresh offer for each caller, so a test may change its copy freely. The same mid goes
  // into the BUNDLE group and the media line, since the group refers to the line by that id.
  Sdp sdp;
  sdp.session.id = 3287446520936461234u;
  const Mid mid = Mid::from_text("a1Z");
  sdp.session.attrs = {SA::Group{"BUNDLE", {mid}}, SA::ExtmapAllowMixed{}, SA::MsidSemantic{"WMS", {}}};
  // The type and protocol are left at the defaults of MediaLine; the audio and video lines further
  // down set theirs.
  MediaLine line;
  Candidate first;
  first.explicit_foundation = "1";
  first.explicit_priority = 2130706431;
  first.address = *SocketAddr::parse("192.168.1.2:50000");
  first.local = first.address;
  // Starts as a copy, so the foundation, priority, address and local address must all be replaced;
  // a forgotten one would silently repeat the first candidate's value.
  Candidate second = first;
  second.explicit_foundation = "2";
  // 256 below the first priority, which is one step of local preference in the ICE formula, so the
  // first candidate is preferred.
  second.explicit_priority = 2130706175;
  second.address = *SocketAddr::parse("[fd00::1]:50001");
  second.local = second.address;
  // The fingerprint has three bytes where a real SHA-256 digest has 32: reading does not check the
  // length against the hash name.
  line.attrs = {MA::Candidate{first},
                MA::Candidate{second},
                MA::IceUfrag{"ufragufragufrag1"},
                MA::IcePwd{"passwordpasswordpasswo"},
                MA::IceOptions{"trickle"},
                MA::Fingerprint{{"sha-256", {0x0A, 0xB1, 0xFF}}},
                MA::Setup{Setup::ActPass},
                MA::Mid{mid},
                MA::SctpPort{5000},
                MA::MaxMessageSize{262144}};
  sdp.media_lines.push_back(std::move(line));
  return sdp;
}

// The session attributes are compared apart from the media lines and the id, because two of them
// change kind on the way through text.
TEST(CarrierOffer, WrittenThenParsedGivesTheSameSdp) {
  const Sdp offer = carrier_offer();
  const std::string text = offer.to_text();
  const auto parsed = Sdp::parse(text);
  ASSERT_TRUE(parsed) << parsed.error().display();
  EXPECT_EQ(parsed->media_lines, offer.media_lines);
  EXPECT_EQ(parsed->session.id, offer.session.id);
  // Two session lines have no reading form: "a=extmap-allow-mixed" and the
  // msid-semantic line without stream id come back as the same text.
  const std::vector<SessionAttribute> session_attrs = {offer.session.attrs[0], SA::Unrecognised{"extmap-allow-mixed"},
                                                       SA::Unrecognised{"msid-semantic: WMS "}};
  EXPECT_EQ(parsed->session.attrs, session_attrs);
  // Although those two attributes changed kind, they write the same text, so one round trip
  // reaches a stable form: writing and parsing again changes nothing.
  EXPECT_EQ(parsed->to_text(), text);
  EXPECT_EQ(Sdp::parse(parsed->to_text()), parsed);
}

// Compares the whole Sdp at the end, so each attribute used here must have a form that reads back
// as its own kind.
TEST(CarrierOffer, AudioVideoOfferRoundTrips) {
  Sdp offer = carrier_offer();
  MediaLine audio;
  audio.typ = MediaType::audio();
  audio.proto = Proto::Srtp;
  audio.pts = {Pt{0}, Pt{8}};
  audio.bandwidth = Bandwidth{"AS", "64"};
  audio.attrs = {MA::Mid{Mid::from_text("1")}, MA::SendRecv{}, MA::Msid{"s1", "t1"}, MA::RtcpMux{},
                 MA::RtcpRsize{}, MA::Rtcp{"9 IN IP4 0.0.0.0"}, MA::EndOfCandidates{}};
  // The copy keeps the protocol, payload types and bandwidth of the audio line. The type, the
  // disabled flag and the attributes are replaced.
  MediaLine video = audio;
  video.typ = MediaType::video();
  video.disabled = true;
  video.attrs = {MA::Mid{Mid::from_text("2")}, MA::Inactive{}, MA::RtcpMuxOnly{}, MA::SctpInit{"AAEC"}};
  offer.media_lines.push_back(audio);
  offer.media_lines.push_back(video);
  // Replaces the carrier's session attributes instead of adding to them: extmap-allow-mixed and an
  // msid-semantic without stream ids would come back as Unrecognised and break the comparison.
  // Here the semantic has two stream ids.
  offer.session.attrs = {SA::IceLite{}, SA::IceUfrag{"u"}, SA::IcePwd{"p"}, SA::IceOptions{"trickle"},
                         SA::Setup{Setup::Passive}, SA::Fingerprint{{"sha-1", {0}}}, SA::EndOfCandidates{},
                         SA::MsidSemantic{"WMS", {"a", "b"}}};
  offer.session.bandwidth = Bandwidth{"CT", "5"};
  const auto parsed = Sdp::parse(offer.to_text());
  ASSERT_TRUE(parsed) << parsed.error().display();
  EXPECT_EQ(*parsed, offer);
}

}  // namespace
}  // namespace telvo::sdp
