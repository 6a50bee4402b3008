// Datagram classification, the validated-source gate and the input rules of
// a session: Closed ignores input, instants never go back.
#include <gtest/gtest.h>

#include "tests/engine/session/rtc/rtc_pair.h"

namespace telvo::rtc {
namespace {

using testing::RtcPair;

const SocketAddr kFrom = *SocketAddr::parse("10.0.0.9:9");
const SocketAddr kTo = *SocketAddr::parse("10.0.0.2:2000");

std::vector<uint8_t> stun_binding_indication() {
  std::vector<uint8_t> d(20, 0);
  d[1] = 0x11;  // Binding indication, length 0
  d[4] = 0x21, d[5] = 0x12, d[6] = 0xA4, d[7] = 0x42;
  return d;
}

TEST(RtcReceive, ClassifiesByFirstByteAndLength) {
  enum class Class { Stun, Dtls, Rtp, Rtcp, Error };
  struct Case {
    std::vector<uint8_t> bytes;
    Class expected;
    std::string error;
  };
  std::vector<uint8_t> short_stun = stun_binding_indication();
  short_stun.pop_back();
  const Case cases[] = {
      {{}, Class::Error, "Empty datagram"},
      {short_stun, Class::Error, "Unknown datagram"},
      {stun_binding_indication(), Class::Stun, ""},
      {std::vector<uint8_t>(20, 0), Class::Error, "STUN parse error: "},  // prefix: the codec's own text follows
      {{20, 0}, Class::Dtls, ""},
      {{63}, Class::Dtls, ""},
      {{2, 0, 0}, Class::Error, "Unknown datagram"},
      {{64, 0, 0}, Class::Error, "Unknown datagram"},
      {{0x80, 0xC8, 0}, Class::Rtcp, ""},
      {{0x80, 0x60, 0}, Class::Rtp, ""},
      {{0x80, 0x48, 0}, Class::Rtcp, ""},
      {{0x80, 0xE0, 0}, Class::Rtp, ""},
      {{0x80, 0x60}, Class::Error, "Unknown datagram"},
      {{192, 0, 0}, Class::Error, "Unknown datagram"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    auto r = Receive::create(TransportProtocol::udp, kFrom, kTo, SharedBytes(c.bytes));
    if (c.expected == Class::Error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().display().substr(0, c.error.size()), c.error);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().display();
    const Class got = std::holds_alternative<StunMessage>(r->contents)     ? Class::Stun
                      : std::holds_alternative<Receive::Dtls>(r->contents) ? Class::Dtls
                      : std::holds_alternative<Receive::Rtp>(r->contents)  ? Class::Rtp
                                                                           : Class::Rtcp;
    EXPECT_EQ(got, c.expected);
  }
}

TEST(RtcReceive, DatagramsFromUnvalidatedSourcesAreIgnored) {
  RtcPair pair;
  ASSERT_TRUE(pair.negotiate().first.has_value());
  // An off-path host's ClientHello-like record and RTP reach B before any
  // check: both are dropped, counted, and the handshake is not disturbed.
  const std::vector<uint8_t> record = {22, 0xFE, 0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1};
  for (auto bytes : {record, std::vector<uint8_t>{0x80, 0x60, 0, 1}}) {
    auto r = Receive::create(TransportProtocol::udp, kFrom, pair.b().address, SharedBytes(bytes));
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(pair.b().rtc->handle_input(Input::received(pair.now(), std::move(*r))).has_value());
  }
  EXPECT_EQ(pair.b().rtc->dropped_unvalidated(), 2u);
  EXPECT_EQ(pair.b().rtc->received_bytes(), record.size() + 4);
  ASSERT_TRUE(pair.run([&] { return pair.established(); }));
  EXPECT_TRUE(pair.established());
  EXPECT_TRUE(pair.b().errors.empty());

  // From the validated peer, RTP is dropped only for want of media lines.
  auto rtp = Receive::create(TransportProtocol::udp, pair.a().address, pair.b().address,
                             SharedBytes(std::vector<uint8_t>(11, 0x80)));
  ASSERT_TRUE(pair.b().rtc->handle_input(Input::received(pair.now(), std::move(*rtp))).has_value());
  EXPECT_EQ(pair.b().rtc->dropped_media_datagrams(), 1u);
  EXPECT_EQ(pair.b().rtc->dropped_unvalidated(), 2u);
}

// A record of an epoch the connection never had, from the validated peer, is
// discarded like any record that fails its checks (RFC 6347 section 4.1.2.1):
// no error, and the established connection goes on as before.
TEST(RtcReceive, ARecordOfAnUnknownEpochIsDroppedAndTheSessionGoesOn) {
  RtcPair pair;
  ASSERT_TRUE(pair.negotiate().first.has_value());
  ASSERT_TRUE(pair.run([&] { return pair.established(); }));
  const uint64_t received = pair.b().rtc->received_bytes();
  std::vector<uint8_t> bogus = {23, 0xFE, 0xFD, 0, 9, 0, 0, 0, 0, 0, 1, 0, 3, 1, 2, 3};
  auto r = Receive::create(TransportProtocol::udp, pair.a().address, pair.b().address, SharedBytes(bogus));
  ASSERT_TRUE(r.has_value());
  auto handled = pair.b().rtc->handle_input(Input::received(pair.now(), std::move(*r)));
  EXPECT_TRUE(handled.has_value()) << handled.error().display();
  EXPECT_EQ(pair.b().rtc->received_bytes(), received + bogus.size());
  EXPECT_TRUE(pair.b().rtc->handle_input(Input::timeout(pair.now())).has_value());
  EXPECT_TRUE(pair.drain(pair.b()));
  EXPECT_TRUE(pair.b().errors.empty());
  EXPECT_TRUE(pair.b().rtc->is_alive());
  EXPECT_TRUE(pair.b().rtc->dtls_connected());
  EXPECT_EQ(pair.b().count<Event::TransportClosed>(), 0u);
}

TEST(RtcInput, ClosedIgnoresInputAndEarlierInstantsChangeNothing) {
  RtcPair pair;
  Rtc& rtc = *pair.a().rtc;
  ASSERT_TRUE(pair.drain(pair.a()));
  const Instant deadline = pair.a().deadline;
  // One nanosecond before the latest instant: nothing runs, the cached
  // deadline stands.
  ASSERT_TRUE(rtc.handle_input(Input::timeout(pair.now() - std::chrono::nanoseconds(1))).has_value());
  auto out = rtc.poll_output();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(std::get<Output::Timeout>(out->value).at, deadline);

  rtc.disconnect();
  EXPECT_EQ(rtc.state(), RtcState::Closed);
  auto stun = Receive::create(TransportProtocol::udp, kFrom, pair.a().address, SharedBytes(stun_binding_indication()));
  EXPECT_TRUE(rtc.handle_input(Input::received(pair.now(), std::move(*stun))).has_value());
  EXPECT_TRUE(rtc.handle_input(Input::timeout(pair.now() + std::chrono::seconds(5))).has_value());
  EXPECT_TRUE(rtc.close().has_value());
  out = rtc.poll_output();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(std::get<Output::Timeout>(out->value).at, not_happening());
}

}  // namespace
}  // namespace telvo::rtc
