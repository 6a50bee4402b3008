// Arbitrary datagrams through the STUN parser; whatever parses must survive
// being owned, checked and written back, and the written form must parse to
// the same fields.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/common/fatal.h"
#include "engine/session/ice/stun_message.h"

namespace {

using telvo::rtc::StunMessage;

// Integrity is not under test here: a fixed MAC keeps the target self-contained.
class FixedHmac final : public telvo::Sha1HmacProvider {
 public:
  std::string debug_name() const override { return "fixed"; }
  std::array<uint8_t, 20> hmac_sha1(std::span<const uint8_t>,
                                    std::span<const std::span<const uint8_t>> parts) const override {
    // Folds the concatenation of the parts, as the real MAC would see it.
    std::array<uint8_t, 20> out{};
    size_t at = 0;
    for (auto part : parts) {
      for (uint8_t b : part) out[at++ % 20] ^= b;
    }
    return out;
  }
};

template <class T>
bool same_bytes(const std::optional<T>& a, const std::optional<T>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || std::ranges::equal(*a, *b);
}

bool same_written_fields(const StunMessage& a, const StunMessage& b) {
  return a.cls == b.cls && a.method == b.method && a.transaction_id == b.transaction_id &&
         same_bytes(a.username, b.username) && a.ice_controlled == b.ice_controlled &&
         a.ice_controlling == b.ice_controlling && a.priority == b.priority && a.use_candidate == b.use_candidate &&
         a.xor_mapped_address == b.xor_mapped_address && a.xor_peer_address == b.xor_peer_address &&
         a.xor_relayed_address == b.xor_relayed_address && a.lifetime == b.lifetime &&
         a.channel_number == b.channel_number && same_bytes(a.data, b.data) && same_bytes(a.realm, b.realm) &&
         same_bytes(a.nonce, b.nonce) && a.error.has_value() == b.error.has_value() &&
         (!a.error || (a.error->code == b.error->code && a.error->reason == b.error->reason));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FixedHmac hmac;
  const uint8_t key[] = {'k', 'e', 'y'};
  std::vector<uint8_t> datagram(data, data + size);
  auto parsed = StunMessage::parse(datagram);
  if (!parsed) return 0;

  StunMessage owned = parsed->to_owned();
  telvo::fatal_unless(owned.check_integrity(key, hmac) == parsed->check_integrity(key, hmac),
                      "owned copy checks differently");
  std::fill(datagram.begin(), datagram.end(), 0xEE);  // the owned copy must not look at it
  telvo::fatal_unless(same_written_fields(owned, owned.to_owned()), "owned copy changed");

  if (owned.method == telvo::rtc::StunMethod::Unknown) return 0;
  std::vector<uint8_t> out(70000);
  auto written = owned.to_bytes(key, out, hmac);
  if (!written) return 0;
  out.resize(*written);
  auto again = StunMessage::parse(out);
  telvo::fatal_unless(again.has_value(), "written message does not parse");
  telvo::fatal_unless(same_written_fields(owned, *again), "written message parses differently");
  telvo::fatal_unless(again->check_integrity(key, hmac), "written message fails its own integrity");
  return 0;
}
