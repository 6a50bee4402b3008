// Arbitrary datagrams from the server's address into a TURN client, mixed
// with timer steps, relay sends and deallocation. Besides raw bytes the input
// can build answers to the newest pending request, with or without a valid
// MESSAGE-INTEGRITY, so the response paths are reached as well as the parser.
#include "carrier/turn/turn_client.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "carrier/turn/turn_auth.h"
#include "carrier/turn/turn_message.h"
#include "engine/common/byte_reader.h"
#include "engine/common/fatal.h"

using namespace telvo;
using namespace telvo::carrier;

namespace {

const SocketAddr kServer(IpAddr::v4({192, 0, 2, 10}), 3478);
const std::string kRealm = "realm";

// Members are initialised in declaration order, so the clock and the counter stand before the
// client, whose constructor takes the clock and a callback that uses the counter. That callback
// holds this, so a Harness must stay where it was built.
struct Harness {
  uint8_t counter = 0;
  Instant now = Instant::from_nanos(1'000'000'000);
  TurnClient client;
  TransactionId newest{};
  // Built from the same user name, password and realm that the client and the challenge use, so an
  // answer signed with it can match.
  LongTermKey key = long_term_key("user", {reinterpret_cast<const uint8_t*>(kRealm.data()), kRealm.size()}, "pass");

  Harness()
      : client(kServer, TurnCredentials{"user", "pass"}, now, [this](std::span<uint8_t> out) {
          // Counting instead of drawing random bytes lets an input replay exactly: a first draw of
          // 12 bytes gives 1 to 12, and 255 is followed by 0.
          for (auto& b : out) b = ++counter;
        }) {}

  // Keeps the id of the last message popped, so it has to run after each step that may queue one,
  // or answer() would address an older request.
  void drain() {
    while (auto bytes = client.pop_transmit()) {
      const auto view = StunView::parse(*bytes);
      fatal_unless(view.has_value(), "the client queued a message it cannot parse itself");
      std::copy(view->transaction_id().begin(), view->transaction_id().end(), newest.begin());
    }
  }

  void feed(std::span<const uint8_t> datagram) {
    const auto got = client.handle_message(datagram, now);
    if (got.kind == TurnReceived::Kind::Relayed) {
      fatal_unless(got.payload.data() >= datagram.data() &&
                       got.payload.data() + got.payload.size() <= datagram.data() + datagram.size(),
                   "relayed payload outside the datagram");
    }
  }

  // An answer to the newest request: type, then attributes as (type, length, value).
  void answer(ByteReader& in, bool sign) {
    // The top two bits of a STUN message type are zero, so they are cleared: 0xC101 becomes
    // 0x0101.
    const uint16_t type = static_cast<uint16_t>(in.u16().value_or(0x0113) & 0x3FFF);
    TurnMessage message(type, newest);
    const size_t count = in.u8().value_or(0) % 8;
    for (size_t i = 0; i < count; ++i) {
      const auto attr = in.u16();
      const auto length = in.u8();
      if (!attr || !length) break;
      // The length is capped at what is left, so a length of 200 with 3 bytes remaining reads 3
      // and the value can be dereferenced.
      const auto value = in.bytes(std::min<size_t>(*length, in.remaining()));
      message.add_attribute(*attr, *value);
    }
    // Goes in last because the MAC covers the attributes before it.
    if (sign) message.add_integrity(key);
    const auto bytes = std::move(message).finish();
    feed(bytes);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Harness h;
  h.drain();
  ByteReader in({data, size});
  const bool challenge = in.u8().value_or(0) & 1;
  if (challenge) {
    // Usually start authenticated, as against a real server.
    TurnMessage m(stun_type(stun_method::kAllocate, StunClass::Error), h.newest);
    const uint8_t code[4] = {0, 0, 4, 1};
    m.add_attribute(stun_attr::kErrorCode, code);
    m.add_attribute(stun_attr::kRealm, {reinterpret_cast<const uint8_t*>(kRealm.data()), kRealm.size()});
    const uint8_t nonce[3] = {'n', 'o', 'n'};
    m.add_attribute(stun_attr::kNonce, nonce);
    h.feed(std::move(m).finish());
    // Moves newest on to whatever request the client sent in reply to the challenge.
    h.drain();
  }
  while (!in.empty()) {
    const uint8_t op = *in.u8();
    switch (op % 6) {
      case 0: {
        const size_t length = in.u16().value_or(0);
        const auto bytes = in.bytes(std::min(length, in.remaining()));
        std::vector<uint8_t> copy(bytes->begin(), bytes->end());  // exact size, so reads past it are caught
        h.feed(copy);
        break;
      }
      case 1:
      case 2:
        h.answer(in, op % 6 == 2);
        break;
      case 3:
        // Steps run from 0 to 63.75 seconds (255 times 250 ms); the clock never goes back.
        h.now += std::chrono::milliseconds(250) * in.u8().value_or(1);
        h.client.handle_timeout(h.now);
        break;
      case 4: {
        const uint8_t peer = in.u8().value_or(0);
        // Only four peers are possible, so later sends can meet one already used.
        const SocketAddr to(IpAddr::v4({198, 51, 100, static_cast<uint8_t>(peer % 4)}), 5000);
        std::vector<uint8_t> wire;
        const uint8_t payload[5] = {1, 2, 3, 4, 5};
        if (h.client.relay_send(to, payload, h.now, wire)) {
          const auto back = read_channel_data(wire);
          // 12 bytes are the 4-byte ChannelData header, 5 bytes of payload and 3 of padding to a
          // multiple of four.
          fatal_unless(back && back->data.size() == 5 && wire.size() == 12, "ChannelData does not round-trip");
        }
        break;
      }
      default:
        h.client.deallocate(h.now);
        break;
    }
    h.drain();
    fatal_unless(!h.client.relayed() || h.client.state() == TurnState::Done, "relayed address without allocation");
    // Checked only after a timer step, when handle_timeout has just run with this same now.
    if (op % 6 == 3) {
      const auto next = h.client.poll_timeout();
      fatal_unless(!next || *next > h.now, "a deadline that handle_timeout should have served");
    }
  }
  return 0;
}
