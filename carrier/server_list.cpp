/*
 * Turns configured ICE server entries into clients in two stages. The first reads each URL into an
 * address text and a TURN flag, turns that text into socket addresses, directly or through the
 * resolver passed in, and collects address and credential pairs. The second builds clients from
 * that list, filtered by address family and relay policy. Nothing is kept between calls, and
 * lookups run on the caller's thread.
 */
#include "carrier/server_list.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <memory>

#include "engine/common/text.h"

namespace telvo::carrier {

bool same_server(const ResolvedServer& a, const ResolvedServer& b) {
  if (a.address != b.address || a.credentials.has_value() != b.credentials.has_value()) return false;
  if (!a.credentials) return true;
  return a.credentials->username == b.credentials->username &&
         a.credentials->credential == b.credentials->credential;
}

namespace {

// Compares whole pieces between '&' signs: "a=1&transport=TCP" tests "a=1", then "transport=TCP",
// and matches. Without another '&' the substr takes all that is left, so the last piece is tested
// before the loop ends.
bool query_asks_tcp(std::string_view query) {
  while (true) {
    size_t amp = query.find('&');
    if (ascii_iequals(query.substr(0, amp), "transport=tcp")) return true;
    if (amp == std::string_view::npos) return false;
    query.remove_prefix(amp + 1);
  }
}

// Gives the host part its port: a bare IPv6 address is bracketed first.
std::string with_port(std::string_view host) {
  std::string text(host);
  if (host.starts_with('[')) {
    if (host.find("]:") == std::string_view::npos) text += ":3478";
    return text;
  }
  // The colon count tells the forms apart: "host" has none and becomes "host:3478", "host:5000"
  // has one and stays, "::1" has two and becomes "[::1]:3478".
  size_t colons = static_cast<size_t>(std::count(host.begin(), host.end(), ':'));
  if (colons == 1) return text;
  if (colons >= 2) text = "[" + text + "]";
  return text + ":3478";
}

}  // namespace

std::optional<ServerUrl> read_server_url(std::string_view url, bool has_credentials) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view scheme = url.substr(0, colon);
  std::string_view rest = url.substr(colon + 1);
  size_t question = rest.find('?');
  std::string_view host = rest.substr(0, question);
  if (question != std::string_view::npos && query_asks_tcp(rest.substr(question + 1))) return std::nullopt;
  bool turn = scheme == "turn";
  if (!(scheme == "stun" || (turn && has_credentials))) return std::nullopt;
  while (host.starts_with("//")) host.remove_prefix(2);
  return ServerUrl{with_port(host), turn};
}

std::vector<SocketAddr> system_resolve(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo may list the same address once per type.
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return {};
  // Frees the list on every way out, also when push_back throws.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, freeaddrinfo);
  std::vector<SocketAddr> out;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (auto addr = SocketAddr::from_sockaddr(ai->ai_addr)) out.push_back(*addr);
  }
  return out;
}

std::vector<SocketAddr> resolve_address_text(std::string_view text, const HostResolver& resolve) {
  if (auto literal = SocketAddr::parse(text)) return {*literal};
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return {};
  std::string_view host = text.substr(0, colon);
  std::string_view port_text = text.substr(colon + 1);
  uint16_t port = 0;
  // Parsing into a uint16_t refuses 65536 as out of range, and the end check refuses trailing text
  // such as "3478x".
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc{} || end != port_text.data() + port_text.size() || host.empty()) return {};
  return resolve(std::string(host), port);
}

std::vector<ResolvedServer> resolve_servers(std::span<const IceServer> servers, const HostResolver& resolve) {
  std::vector<ResolvedServer> list;
  for (const IceServer& server : servers) {
    bool has_credentials = server.username.has_value() && server.credential.has_value();
    for (const std::string& url : server.urls) {
      auto read = read_server_url(url, has_credentials);
      if (!read) continue;
      std::optional<TurnCredentials> credentials;
      // read_server_url sets turn only when has_credentials was true, so both optionals hold a
      // value here.
      if (read->turn) credentials = TurnCredentials{*server.username, *server.credential};
      for (const SocketAddr& address : resolve_address_text(read->address_text, resolve)) {
        ResolvedServer entry{address, credentials};
        // Searches the whole list, so repeats are caught across URLs and entries too. One address
        // with and without credentials stays as two servers.
        bool known = std::any_of(list.begin(), list.end(), [&](const auto& e) { return same_server(e, entry); });
        if (!known) list.push_back(std::move(entry));
      }
    }
  }
  return list;
}

std::vector<TurnClient> turn_clients_for(std::span<const ResolvedServer> servers, const IpAddr& primary,
                                         bool relay_only, Instant now) {
  std::vector<TurnClient> clients;
  for (const ResolvedServer& server : servers) {
    if (server.address.ip().family() != primary.family()) continue;
    // A server without credentials gets only a Binding request, which can never yield a relayed
    // address.
    if (!server.credentials && relay_only) continue;
    clients.emplace_back(server.address, server.credentials, now);
  }
  return clients;
}

}  // namespace telvo::carrier
