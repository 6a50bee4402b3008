#pragma once
// The usable STUN and TURN servers of the page's ICE server list.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "carrier/ice_server.h"
#include "carrier/turn/turn_client.h"
#include "engine/common/socket_addr.h"

namespace telvo::carrier {

// Port of a STUN or TURN URL that names none (RFC 8489 section 9).
inline constexpr uint16_t default_server_port = 3478;

// One usable server. A "turn" URL always gives credentials, a "stun" URL never.
struct ResolvedServer {
  SocketAddr address;
  std::optional<TurnCredentials> credentials;
};

// Equal address and equal credentials (both none, or both texts equal): the
// rule that keeps a server once in the list.
bool same_server(const ResolvedServer& a, const ResolvedServer& b);

// What one URL asks for before name resolution: the address text with its
// port ("host:port", "1.2.3.4:port" or "[v6]:port") and whether it is TURN.
struct ServerUrl {
  std::string address_text;
  bool turn = false;
};

// Reads one URL of an entry; none when the URL is not usable here (no
// scheme, a scheme other than exactly "stun" or "turn", "turn" without both
// credentials, or a "transport=tcp" query piece in any letter case).
std::optional<ServerUrl> read_server_url(std::string_view url, bool has_credentials);

// Lists the addresses of a host name for a port, in the resolver's order;
// empty when the lookup fails.
using HostResolver = std::function<std::vector<SocketAddr>(const std::string& host, uint16_t port)>;

// The system resolver (getaddrinfo); blocks for as long as the lookup takes.
std::vector<SocketAddr> system_resolve(const std::string& host, uint16_t port);

// The addresses an address text names: a literal socket address as it is,
// else "host:port" through `resolve`; empty when the text or port is
// unreadable or the lookup finds nothing.
std::vector<SocketAddr> resolve_address_text(std::string_view text, const HostResolver& resolve);

// Every usable server of `servers`, in order of appearance, without repeats.
// Unusable URLs and failed lookups are skipped without report.
std::vector<ResolvedServer> resolve_servers(std::span<const IceServer> servers,
                                            const HostResolver& resolve = system_resolve);

// One client per server that can serve the carrier, in list order: servers
// of the primary address's family only, TURN always, STUN only when the
// carrier is not relay-only. Each has its first request queued at `now`.
std::vector<TurnClient> turn_clients_for(std::span<const ResolvedServer> servers, const IpAddr& primary,
                                         bool relay_only, Instant now);

}  // namespace telvo::carrier
