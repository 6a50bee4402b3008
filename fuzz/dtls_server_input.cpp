// Stateful fuzzing of a DTLS server instance: it is first brought to a
// phase (fresh, mid-handshake after a real ClientHello, or connected), then
// fed fuzz-chosen datagrams, timer steps, writes and closes.
//
// Input: byte 0 picks the phase; then records of [op][length u16][bytes].
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/common/byte_reader.h"
#include "tests/platform/dtls/dtls_pair.h"

using namespace telvo;
using namespace telvo::dtls;

namespace {

const AwsLcDtlsProvider& provider() {
  static const AwsLcDtlsProvider p;
  return p;
}

test::Side server_in_phase(uint8_t phase, test::Side& client) {
  test::Side server = test::make_side(provider());
  if (phase == 0) return server;
  client.dtls->set_active(true);
  if (phase == 1) {
    client.drain();
    for (const auto& d : client.outbox) (void)server.dtls->handle_packet(d);
    client.outbox.clear();
    server.drain();
    return server;
  }
  (void)test::pump(client, server);
  return server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader in(std::span<const uint8_t>(data, size));
  auto phase = in.u8();
  if (!phase) return 0;
  test::Side client = test::make_side(provider());
  test::Side server = server_in_phase(*phase % 3, client);
  Instant now = Instant::from_nanos(1'000'000'000);
  while (auto op = in.u8()) {
    auto length = in.u16();
    if (!length) break;
    auto bytes = in.bytes(std::min<size_t>(*length, in.remaining()));
    if (!bytes) break;
    switch (*op % 4) {
      case 0:
        (void)server.dtls->handle_packet(*bytes);
        break;
      case 1:
        now += std::chrono::milliseconds(*op);
        (void)server.dtls->handle_timeout(now);
        break;
      case 2:
        (void)server.dtls->send_application_data(*bytes);
        break;
      default:
        (void)server.dtls->close();
        break;
    }
    server.drain();
    server.outbox.clear();
    server.events.clear();
  }
  return 0;
}
