// Two sessions in memory, one offering and one answering through the SDP
// text, reach ICE connected, DTLS connected and an Established association.
#include <gtest/gtest.h>

#include "tests/engine/session/rtc/rtc_pair.h"

namespace telvo::rtc {
namespace {

using testing::RtcPair;

TEST(RtcHandshake, OfferAndAnswerReachEstablishedInOrder) {
  RtcPair pair;
  auto [ra, rb] = pair.negotiate();
  ASSERT_TRUE(ra.has_value()) << ra.error().display();
  ASSERT_TRUE(rb.has_value()) << rb.error().display();
  EXPECT_EQ(pair.a().rtc->dtls_active(), true);
  EXPECT_EQ(pair.b().rtc->dtls_active(), false);
  EXPECT_EQ(pair.a().rtc->sctp().start, SctpStartState::Client);
  EXPECT_EQ(pair.b().rtc->sctp().start, SctpStartState::Server);

  // The client's INIT waits for DTLS as the pushed-back batch.
  ASSERT_TRUE(pair.drain(pair.a()));
  EXPECT_EQ(pair.a().rtc->pushed_back_count(), 1u);

  ASSERT_TRUE(pair.run([&] { return pair.established(); }));
  ASSERT_TRUE(pair.established());
  for (auto* p : {&pair.a(), &pair.b()}) {
    EXPECT_TRUE(p->errors.empty()) << p->errors.front().display();
    EXPECT_EQ(p->count<Event::Connected>(), 1u);
    const size_t connected = p->index_of<Event::Connected>();
    size_t ice_connected = std::string::npos;
    for (size_t i = 0; i < p->events.size(); ++i) {
      auto* change = std::get_if<Event::IceConnectionStateChange>(&p->events[i].value);
      // With every pair decided the agent may go straight to Completed.
      if (change && (change->state == IceConnectionState::Connected || change->state == IceConnectionState::Completed)) {
        ice_connected = i;
        break;
      }
    }
    ASSERT_NE(ice_connected, std::string::npos);
    EXPECT_LT(ice_connected, connected);
    EXPECT_EQ(p->rtc->pushed_back_count(), 0u);
    EXPECT_TRUE(p->rtc->send_path().has_value());
    EXPECT_EQ(p->rtc->dropped_unvalidated(), 0u);
  }
}

}  // namespace
}  // namespace telvo::rtc
