// Closing a session: the graceful close after the handshake, the refusal
// while the association is still in its handshake, and disconnect.
#include <gtest/gtest.h>

#include "tests/engine/session/rtc/rtc_pair.h"

namespace telvo::rtc {
namespace {

using testing::RtcPair;

// Each test negotiates a pair of sessions and ends one of them at a different point or in a
// different way, then checks its state, its deadline or what it sent. A graceful close needs an
// established association and further exchanges with the peer, while disconnect needs neither.
TEST(RtcLifecycle, CloseDuringTheAssociationHandshakeFailsAndStaysAlive) {
  RtcPair pair;
  ASSERT_TRUE(pair.negotiate().first.has_value());
  // Draining starts A's association, whose INIT still waits for DTLS, so the close below meets it
  // in mid-handshake.
  ASSERT_TRUE(pair.drain(pair.a()));
  auto closed = pair.a().rtc->close();
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().display(), "shutdown called in non-Established state");
  EXPECT_EQ(pair.a().rtc->state(), RtcState::Alive);
  // A later close, once established, goes through.
  ASSERT_TRUE(pair.run([&] { return pair.established(); }));
  EXPECT_TRUE(pair.a().rtc->close().has_value());
  EXPECT_EQ(pair.a().rtc->state(), RtcState::Closing);
}

TEST(RtcLifecycle, GracefulCloseEndsBothSidesWithOneTransportClosed) {
  RtcPair pair;
  ASSERT_TRUE(pair.negotiate().first.has_value());
  ASSERT_TRUE(pair.run([&] { return pair.established(); }));
  ASSERT_TRUE(pair.a().rtc->close().has_value());
  EXPECT_TRUE(pair.a().rtc->close().has_value());  // a second call changes nothing
  // close() only moves A to Closing. The pair must keep exchanging datagrams until B, which never
  // calls close(), has reached Closed too.
  ASSERT_TRUE(pair.run([&] {
    return pair.a().rtc->state() == RtcState::Closed && pair.b().rtc->state() == RtcState::Closed;
  }));
  EXPECT_EQ(pair.a().rtc->state(), RtcState::Closed);
  EXPECT_EQ(pair.b().rtc->state(), RtcState::Closed);
  EXPECT_EQ(pair.b().count<Event::TransportClosed>(), 1u);
  EXPECT_EQ(pair.a().deadline, not_happening());
  EXPECT_TRUE(pair.a().errors.empty());
  EXPECT_TRUE(pair.b().errors.empty());
}

TEST(RtcLifecycle, DisconnectClosesAtOnceWithNothingSent) {
  RtcPair pair;
  ASSERT_TRUE(pair.negotiate().first.has_value());
  ASSERT_TRUE(pair.run([&] { return pair.established(); }));
  pair.a().rtc->disconnect();
  EXPECT_EQ(pair.a().rtc->state(), RtcState::Closed);
  // Polls out whatever the session still has to send, so that the empty outbox below means
  // something.
  ASSERT_TRUE(pair.drain(pair.a()));
  EXPECT_TRUE(pair.a().outbox.empty());
  EXPECT_EQ(pair.a().deadline, not_happening());
}

}  // namespace
}  // namespace telvo::rtc
