// A DTLS engine that asks for more room than the poll buffer has: the
// session grows its buffer and polls again, so the handshake completes and
// nothing is lost or closed.
#include <gtest/gtest.h>

#include "tests/engine/session/rtc/rtc_pair.h"

namespace telvo::rtc {
namespace {

using testing::RtcPair;

// The test puts a wrapper around the DTLS provider in one configuration, so that each engine made
// for that session is also wrapped. Calls pass through to the real engine, apart from the names,
// the test flag and polls into a buffer shorter than this constant. Those get a request for more
// room instead of output. A pair of sessions then runs a real handshake over the wrapped engine,
// which can only finish if the session answers that request with a larger buffer.
constexpr size_t kRoom = 9000;

// The real instance, except that it wants `kRoom` bytes of buffer first.
class GreedyInstance final : public DtlsInstance {
 public:
  explicit GreedyInstance(std::unique_ptr<DtlsInstance> inner) : inner_(std::move(inner)) {}
  std::string debug_name() const override { return "GreedyInstance"; }
  void set_active(bool active) override { inner_->set_active(active); }
  std::expected<void, std::string> handle_packet(std::span<const uint8_t> d) override { return inner_->handle_packet(d); }
  DtlsOutput poll_output(std::span<uint8_t> buffer) override {
    // The size is checked before the inner engine is touched, so a refused poll consumes none of
    // its pending output. A buffer of 8999 bytes gets BufferTooSmall{9000}, while one of exactly
    // 9000 is passed on.
    if (buffer.size() < kRoom) return {DtlsOutput::BufferTooSmall{kRoom}};
    return inner_->poll_output(buffer);
  }
  std::expected<void, std::string> handle_timeout(Instant now) override { return inner_->handle_timeout(now); }
  std::expected<size_t, std::string> send_application_data(std::span<const uint8_t> b) override {
    return inner_->send_application_data(b);
  }
  bool is_active() const override { return inner_->is_active(); }
  std::optional<uint16_t> protocol_version() const override { return inner_->protocol_version(); }
  bool is_closing() const override { return inner_->is_closing(); }
  bool is_closed() const override { return inner_->is_closed(); }
  std::expected<void, std::string> close() override { return inner_->close(); }

 private:
  std::unique_ptr<DtlsInstance> inner_;
};

class GreedyProvider final : public DtlsProvider {
 public:
  explicit GreedyProvider(std::shared_ptr<const DtlsProvider> inner) : inner_(std::move(inner)) {}
  std::string debug_name() const override { return "GreedyProvider"; }
  std::optional<DtlsIdentity> generate_certificate() const override { return inner_->generate_certificate(); }
  std::expected<std::unique_ptr<DtlsInstance>, std::string> new_dtls(const DtlsIdentity& identity, Instant now,
                                                                     DtlsVersionChoice version,
                                                                     std::optional<size_t> mtu) const override {
    auto made = inner_->new_dtls(identity, now, version, mtu);
    // A failure goes back unchanged, and this must come before the dereference below, which needs
    // a value. On success the wrapper takes over ownership of the inner engine.
    if (!made) return made;
    return std::make_unique<GreedyInstance>(std::move(*made));
  }
  bool is_test() const override { return true; }

 private:
  std::shared_ptr<const DtlsProvider> inner_;
};

TEST(RtcDtlsBuffer, ARequestForMoreRoomIsMetAndTheHandshakeCompletes) {
  RtcConfig greedy = testing::seeded_config(1);
  // Copies the provider object rather than the shared pointer, so replacing its dtls member leaves
  // the shared instance as it was.
  auto crypto = std::make_shared<CryptoProvider>(*testing::shared_crypto());
  // The argument is evaluated before the assignment, so the wrapper holds the real provider and
  // not itself.
  crypto->dtls = std::make_shared<GreedyProvider>(crypto->dtls);
  greedy.crypto = crypto;
  RtcPair pair(std::move(greedy));
  auto [ra, rb] = pair.negotiate();
  ASSERT_TRUE(ra && rb);
  ASSERT_TRUE(pair.run([&] { return pair.established(); }));
  // A run can also return true when its condition never held, so the condition is checked again
  // here.
  EXPECT_TRUE(pair.established());
  EXPECT_TRUE(pair.a().errors.empty());
  EXPECT_EQ(pair.a().rtc->state(), RtcState::Alive);
}

}  // namespace
}  // namespace telvo::rtc
