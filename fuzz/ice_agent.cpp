// Arbitrary STUN traffic into an ICE agent with one host pair. Each record
// of the input is a datagram the fuzzer shapes; the harness can give it the
// right USERNAME, the transaction id of the agent's newest check and a valid
// MESSAGE-INTEGRITY, so the fuzzer reaches the agent's logic behind the
// authentication. Nothing a peer sends may stop the process.
#include "engine/session/ice/ice_agent.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/common/byte_reader.h"
#include "platform/dtls/digests.h"

namespace {

using namespace telvo;
using namespace telvo::rtc;

const IceCreds kLocal{"LOCALUFRAGLOCALU", "localpasswordlocalpass"};
const IceCreds kRemote{"REMOTEUFRAGREMOT", "remotepasswordremotepa"};

std::span<const uint8_t> key_of(const std::string& pass) {
  return {reinterpret_cast<const uint8_t*>(pass.data()), pass.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader in(std::span(data, size));
  auto setup = in.u8();
  if (!setup) return 0;
  auto hmac = std::make_shared<const dtls::AwsLcSha1HmacProvider>();
  IceAgentConfig config;
  config.local_credentials = kLocal;
  config.ice_lite = (*setup & 4) != 0;
  IceAgent agent(config, std::make_unique<SeededRandom>(*setup), hmac);
  agent.set_controlling((*setup & 1) != 0);
  if (*setup & 2) agent.set_remote_credentials(kRemote);
  SocketAddr local = SocketAddr::parse("10.0.0.1:1000").value();
  agent.add_local_candidate(Candidate::host(local, TransportProtocol::udp).value());
  agent.add_remote_candidate(
      Candidate::host(SocketAddr::parse("10.0.0.2:2000").value(), TransportProtocol::udp).value());

  Instant now;
  TransactionId last_check{};
  std::string username = kLocal.ufrag + ":" + kRemote.ufrag;
  while (true) {
    auto flags = in.u8();
    auto port = in.u16();
    auto length = in.u16();
    if (!flags || !port || !length) break;
    auto bytes = in.bytes(*length);
    if (!bytes) break;
    if ((*flags & 0x08) && !agent.remote_credentials()) agent.set_remote_credentials(kRemote);
    now += std::chrono::milliseconds(40 * (*flags >> 5));

    auto parsed = StunMessage::parse(*bytes);
    if (parsed) {
      StunMessage m = parsed->to_owned();
      if (*flags & 0x01) m.username = username;
      if (*flags & 0x02) m.transaction_id = last_check;
      std::vector<uint8_t> signed_bytes(1500);
      std::optional<StunMessage> fed;
      if (m.method != StunMethod::Unknown) {
        const std::string& pass = m.cls == StunClass::Request ? kLocal.pass : kRemote.pass;
        auto written = m.to_bytes(key_of(pass), signed_bytes, *hmac);
        if (written) {
          signed_bytes.resize(*written);
          if (auto again = StunMessage::parse(signed_bytes)) fed = *again;
        }
      }
      if (!fed) fed = *parsed;
      IpAddr source_ip = IpAddr::v4({10, 0, 0, static_cast<uint8_t>((*flags & 0x10) ? 2 : 3 + (*port & 0x3f))});
      agent.handle_stun(now, TransportProtocol::udp, SocketAddr(source_ip, *port),
                        (*flags & 0x04) ? local : SocketAddr(), *fed);
    }
    agent.handle_timeout(now);
    while (auto t = agent.poll_transmit()) {
      auto sent = StunMessage::parse(t->contents);
      if (sent && sent->cls == StunClass::Request) last_check = sent->transaction_id;
    }
    while (agent.poll_event()) {
    }
    (void)agent.poll_timeout();
  }
  return 0;
}
