/*
 * Checks how ICE server URLs become a list of resolved addresses, and which of those get a TURN
 * client. The URL rules run against a fake resolver, so their results don't depend on the
 * machine's DNS; one test uses the system resolver on localhost. Each table row is compared as a
 * whole ordered list, so a wrong order or a stray duplicate fails as surely as a missing address.
 */
#include "carrier/server_list.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace telvo::carrier {
namespace {

IceServer stun(std::vector<std::string> urls) { return {std::move(urls), std::nullopt, std::nullopt}; }
IceServer turn(std::vector<std::string> urls, std::string user, std::string pass) {
  return {std::move(urls), std::move(user), std::move(pass)};
}

// Names the tests know; everything else fails to resolve.
std::vector<SocketAddr> fake_resolve(const std::string& host, uint16_t port) {
  if (host == "stun.example") return {{IpAddr::v4({10, 0, 0, 1}), port}, {IpAddr::v4({10, 0, 0, 2}), port}};
  if (host == "dual.example") return {{IpAddr::v4({10, 0, 0, 1}), port}, {IpAddr::parse("2001:db8::9").value(), port}};
  return {};
}

// Flattens each resolved server to "address:port", followed by " user/pass" only when it carries
// credentials, so a row also shows whether credentials were kept or dropped.
std::vector<std::string> listed(const std::vector<IceServer>& servers) {
  std::vector<std::string> out;
  for (const ResolvedServer& s : resolve_servers(servers, fake_resolve)) {
    std::string text = s.address.to_string();
    if (s.credentials) text += " " + s.credentials->username + "/" + s.credentials->credential;
    out.push_back(text);
  }
  return out;
}

struct UrlCase {
  const char* name;
  std::vector<IceServer> servers;
  std::vector<std::string> expected;
};

TEST(ServerListTest, UrlRules) {
  const std::vector<UrlCase> cases = {
      {"default port", {stun({"stun:1.2.3.4"})}, {"1.2.3.4:3478"}},
      {"own port", {stun({"stun:1.2.3.4:19302"})}, {"1.2.3.4:19302"}},
      {"leading slashes", {stun({"stun://1.2.3.4", "stun:////1.2.3.5:7"})}, {"1.2.3.4:3478", "1.2.3.5:7"}},
      {"bracketed v6 without port", {stun({"stun:[2001:db8::1]"})}, {"[2001:db8::1]:3478"}},
      {"bare v6", {stun({"stun:2001:db8::1"})}, {"[2001:db8::1]:3478"}},
      {"bracketed v6 with port", {stun({"stun:[2001:db8::1]:5349"})}, {"[2001:db8::1]:5349"}},
      {"tcp in any case, after other pieces",
       {stun({"stun:1.2.3.4?transport=tcp", "stun:1.2.3.5?x=1&TRANSPORT=Tcp", "stun:1.2.3.6?transport=udp",
              "stun:1.2.3.7?transport=tcpx"})},
       {"1.2.3.6:3478", "1.2.3.7:3478"}},
      {"schemes are exact", {turn({"turns:1.2.3.4", "STUN:1.2.3.5", "Turn:1.2.3.6", "1.2.3.7"}, "u", "p")}, {}},
      {"turn needs both credentials",
       {{{"turn:1.2.3.4"}, "u", std::nullopt}, {{"turn:1.2.3.5"}, std::nullopt, "p"}, turn({"turn:1.2.3.6"}, "u", "p")},
       {"1.2.3.6:3478 u/p"}},
      {"stun drops credentials", {turn({"stun:1.2.3.4"}, "u", "p")}, {"1.2.3.4:3478"}},
      {"resolved names in resolver order", {stun({"stun:stun.example:9"})}, {"10.0.0.1:9", "10.0.0.2:9"}},
      {"unreadable or unknown",
       {stun({"stun:nowhere.example", "stun:stun.example:99999", "stun:stun.example:x", "stun::5", "stun:"})},
       {}},
      {"same address and credentials once",
       {turn({"turn:10.0.0.1"}, "u", "p"), turn({"turn:dual.example:3478"}, "u", "p"),
        turn({"turn:10.0.0.1"}, "u", "q"), stun({"stun:10.0.0.1", "stun:stun.example"})},
       {"10.0.0.1:3478 u/p", "[2001:db8::9]:3478 u/p", "10.0.0.1:3478 u/q", "10.0.0.1:3478", "10.0.0.2:3478"}},
  };
  for (const UrlCase& c : cases) EXPECT_EQ(listed(c.servers), c.expected) << c.name;
}

TEST(ServerListTest, SystemResolverFindsLocalhost) {
  auto list = resolve_servers(std::vector<IceServer>{stun({"stun:localhost:3479"})});
  auto loopback = SocketAddr(IpAddr::v4({127, 0, 0, 1}), 3479);
  EXPECT_TRUE(std::any_of(list.begin(), list.end(), [&](const auto& s) { return s.address == loopback; }));
}

TEST(ServerListTest, ClientsByFamilyAndRelayOnly) {
  auto v4_stun = ResolvedServer{*SocketAddr::parse("10.0.0.1:3478"), std::nullopt};
  auto v4_turn = ResolvedServer{*SocketAddr::parse("10.0.0.2:3478"), TurnCredentials{"u", "p"}};
  auto v6_stun = ResolvedServer{*SocketAddr::parse("[2001:db8::1]:3478"), std::nullopt};
  auto v6_turn = ResolvedServer{*SocketAddr::parse("[2001:db8::2]:3478"), TurnCredentials{"u", "p"}};
  // Families and kinds are interleaved so that the expected lists show filtering that keeps the
  // input order: for a v6 primary the TURN server comes before the STUN one, as it does here.
  const std::vector<ResolvedServer> servers = {v4_stun, v6_turn, v4_turn, v6_stun};
  struct Case {
    const char* primary;
    bool relay_only;
    std::vector<SocketAddr> expected;
  };
  const std::vector<Case> cases = {
      {"192.168.1.2", false, {v4_stun.address, v4_turn.address}},
      {"192.168.1.2", true, {v4_turn.address}},
      {"2001:db8::9", false, {v6_turn.address, v6_stun.address}},
      {"2001:db8::9", true, {v6_turn.address}},
  };
  for (const Case& c : cases) {
    // The primary address picks the family: only servers of the same family get a client, and
    // relay-only further leaves out those without credentials.
    auto clients = turn_clients_for(servers, IpAddr::parse(c.primary).value(), c.relay_only, beginning_of_time());
    std::vector<SocketAddr> got;
    for (const TurnClient& client : clients) got.push_back(client.server());
    EXPECT_EQ(got, c.expected) << c.primary << " relay-only " << c.relay_only;
  }
  // Relay-only with only STUN servers: no client at all.
  EXPECT_TRUE(turn_clients_for(std::vector{v4_stun}, IpAddr::parse("10.9.9.9").value(), true, beginning_of_time()).empty());
}

}  // namespace
}  // namespace telvo::carrier
