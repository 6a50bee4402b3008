// `CarrierState::build`: servers, local addresses, sockets, the engine
// session with its host candidates, and the TURN/STUN clients.
#include "carrier/carrier_state.h"
#include "carrier/io/local_interfaces.h"
#include "carrier/lanes/send_limit.h"
#include "carrier/server_list.h"
#include "carrier/switches.h"
#include "engine/common/fatal.h"

namespace telvo::carrier {

namespace {

// The carrier's engine configuration: the defaults, with the engine's send
// buffer sized for the carrier's own limit.
rtc::RtcConfig carrier_config() {
  rtc::RtcConfig config;
  config.sctp_send_buffer = engine_send_buffer(send_buffer_switch_on());
  return config;
}

}  // namespace

std::expected<BuiltState, CarrierError> CarrierState::build(const std::vector<IceServer>& servers, bool relay_only) {
  const std::vector<ResolvedServer> resolved = resolve_servers(servers);
  const IpAddr primary_ip =
      primary_local_address(resolved.empty() ? std::nullopt : std::optional<SocketAddr>(resolved.front().address));
  auto primary = bind_primary_socket(primary_ip);
  if (!primary) return std::unexpected(primary.error());

  std::vector<HostSocket> interfaces;
  if (!relay_only) {
    const auto addresses = select_interface_addresses(system_interface_addresses(), primary_ip);
    interfaces = bind_interface_sockets(addresses, primary->local.port());
  }

  const Instant built_at = monotonic_now();
  auto rtc = std::make_unique<rtc::Rtc>(carrier_config(), built_at);
  fatal_unless(rtc != nullptr, "Failed to create Rtc from config");

  if (!relay_only) {
    std::vector<SocketAddr> addresses{primary->local};
    for (const HostSocket& s : interfaces) addresses.push_back(s.local);
    // A refused address (link-local, say) is left out; the carrier goes on
    // with its other candidates and its relays.
    for (Candidate& candidate : host_candidates(addresses)) rtc->add_local_candidate(std::move(candidate));
  }

  auto clients = turn_clients_for(resolved, primary_ip, relay_only, built_at);
  auto [sender, receiver] = make_event_channel();
  auto state = std::make_unique<CarrierState>(std::move(rtc), std::move(sender), std::move(*primary),
                                              std::move(interfaces), std::move(clients), relay_only, monotonic_now());
  return BuiltState{std::move(state), std::move(receiver)};
}

}  // namespace telvo::carrier
