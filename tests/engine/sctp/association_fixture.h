#pragma once
// A lone association fed hand-made packets, for intake and timer tests.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/sctp/association/association.h"
#include "tests/engine/sctp/test_chunks.h"

namespace telvo::sctp::testing {

constexpr uint32_t kLocalAid = 0x11111111;
constexpr uint32_t kPeerAid = 0x22222222;
inline const Instant kStart = Instant::from_nanos(5'000'000'000);

inline Association make_association(Side side, TransportConfigPtr config = TransportConfig::make(262144),
                                    uint32_t max_payload = 1062, uint32_t initial_tsn = 1000) {
  return Association(std::move(config), max_payload, SocketAddr(IpAddr::v4({127, 0, 0, 1}), 5000), side, kLocalAid,
                     initial_tsn, std::make_shared<SeededRandom>(7));
}

// A packet of ports 5000 -> 5000 and `tag` holding `chunks`.
template <class... Chunks>
Packet packet_of(uint32_t tag, Chunks... chunks) {
  Packet p{5000, 5000, tag, {}};
  (p.chunks.push_back(std::make_unique<Chunks>(std::move(chunks))), ...);
  return p;
}

// Runs a packet through the wire form and the association's intake.
inline void feed(Association& a, const Packet& p, Instant now = kStart) {
  auto bytes = p.marshal();
  ASSERT_TRUE(bytes.has_value());
  auto preview = PacketPreview::unmarshal(SharedBytes(std::move(*bytes)));
  ASSERT_TRUE(preview.has_value());
  a.handle_packet(*preview, now);
}

// The peer's INIT (or INIT-ACK) with a valid set of fields.
inline ChunkInit peer_init(bool is_ack = false, uint32_t tag = kPeerAid) {
  ChunkInit init = sample_init(is_ack);
  init.initiate_tag = tag;
  return init;
}

inline ChunkInit peer_init_ack(SharedBytes cookie) {
  ChunkInit ack = peer_init(true);
  ack.params.emplace_back(ParamStateCookie(std::move(cookie)));
  return ack;
}

inline ChunkCookieEcho cookie_echo(SharedBytes cookie) {
  ChunkCookieEcho echo;
  echo.cookie = std::move(cookie);
  return echo;
}

inline ChunkHeartbeat heartbeat(SharedBytes info) {
  ChunkHeartbeat hb;
  hb.params.emplace_back(ParamHeartbeatInfo(std::move(info)));
  return hb;
}

// The first chunk of each queued control packet, decoded again from its
// wire form.
inline std::vector<ChunkPtr> queued_chunks(Association& a) {
  std::vector<ChunkPtr> out;
  for (auto& bytes : a.gather_outbound(kStart)) {
    auto chunks = read_chunks(bytes);
    if (chunks && !chunks->empty()) out.push_back(std::move(chunks->front()));
  }
  return out;
}

inline std::vector<ChunkType> queued_types(Association& a) {
  std::vector<ChunkType> out;
  for (const auto& c : queued_chunks(a)) out.push_back(c->type());
  return out;
}

// A server association that has accepted the peer's INIT and COOKIE-ECHO.
inline Association established_server() {
  Association a = make_association(Side::Server);
  feed(a, packet_of(0, peer_init()));
  const SharedBytes cookie = *a.issued_cookie;
  feed(a, packet_of(kLocalAid, cookie_echo(cookie)));
  a.control_packets.clear();
  a.events.clear();
  // Hand-fed tests check the classic windows unless they bring a pacer.
  a.pacing_disabled = true;
  return a;
}

}  // namespace telvo::sctp::testing
