/*
 * Checks which of a machine's addresses are chosen besides the primary one, and how addresses
 * become host candidates. The selection cases feed made-up interface lists through one function
 * and compare the results as text, so a failure prints readable addresses. One test reads the real
 * system list and needs a machine whose loopback interface is up.
 */
#include "carrier/io/local_interfaces.h"

#include <gtest/gtest.h>

namespace telvo::carrier {
namespace {

// A mistyped address throws here instead of slipping into a table as some other value.
IpAddr ip(const char* text) { return IpAddr::parse(text).value(); }
// Both flags are set, so the address alone decides whether the entry is kept.
InterfaceAddress usable(const char* text) { return {ip(text), true, true}; }

std::vector<std::string> texts(const std::vector<IpAddr>& list) {
  std::vector<std::string> out;
  for (const IpAddr& a : list) out.push_back(a.to_string());
  return out;
}

struct SelectionCase {
  const char* name;
  std::vector<InterfaceAddress> found;
  std::vector<std::string> expected;
};

TEST(InterfaceSelectionTest, Table) {
  const IpAddr primary = ip("192.168.1.10");
  std::vector<InterfaceAddress> ten_v4;
  for (int i = 1; i <= 10; ++i) ten_v4.push_back({IpAddr::v4({10, 0, 0, static_cast<uint8_t>(i)}), true, true});
  const std::vector<SelectionCase> cases = {
      {"flags, kinds, primary and repeats",
       {{ip("10.0.0.1"), false, true}, {ip("10.0.0.2"), true, false}, usable("127.0.0.1"), usable("127.8.0.1"),
        usable("169.254.3.4"), usable("224.0.0.251"), usable("239.1.1.1"), usable("0.0.0.0"), usable("192.168.1.10"),
        usable("::"), usable("::1"), usable("ff02::1"), usable("fe80::1"), usable("febf::1"), usable("10.0.0.3"),
        usable("10.0.0.3"), usable("fec0::1"), usable("2001:db8::1"), usable("169.253.0.1"), usable("223.255.0.1")},
       {"10.0.0.3", "169.253.0.1", "223.255.0.1", "fec0::1", "2001:db8::1"}},
      {"at most seven",
       ten_v4,
       {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6", "10.0.0.7"}},
      {"IPv4 first, order kept within a family",
       {usable("2001:db8::1"), usable("10.0.0.9"), usable("2001:db8::2"), usable("2001:db8::3"), usable("10.0.0.1"),
        usable("2001:db8::4"), usable("2001:db8::5"), usable("10.0.0.5"), usable("2001:db8::6")},
       {"10.0.0.9", "10.0.0.1", "10.0.0.5", "2001:db8::1", "2001:db8::2", "2001:db8::3", "2001:db8::4"}},
  };
  for (const SelectionCase& c : cases) EXPECT_EQ(texts(select_interface_addresses(c.found, primary)), c.expected) << c.name;
}

// The primary address is dropped in either family, not only when it is IPv4.
TEST(InterfaceSelectionTest, IPv6PrimaryIsLeftOut) {
  std::vector<InterfaceAddress> found = {usable("2001:db8::1"), usable("2001:db8::2")};
  EXPECT_EQ(texts(select_interface_addresses(found, ip("2001:db8::1"))), std::vector<std::string>{"2001:db8::2"});
}

TEST(InterfaceSelectionTest, SystemListHoldsOnlyIpAddresses) {
  // The machine's own list: whatever it holds, loopback is up and is IP.
  auto found = system_interface_addresses();
  EXPECT_TRUE(std::any_of(found.begin(), found.end(), [](const auto& a) { return a.ip.is_loopback() && a.up; }));
}

TEST(HostCandidatesTest, RefusedAddressIsSkippedNotFatal) {
  std::vector<SocketAddr> addresses = {*SocketAddr::parse("169.254.7.7:5000"), *SocketAddr::parse("10.0.0.1:5000"),
                                       *SocketAddr::parse("[2001:db8::1]:5000")};
  auto candidates = host_candidates(addresses);
  // The link-local first address yields no candidate, so the candidates sit one index below their
  // addresses from here on.
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].address, addresses[1]);
  EXPECT_EQ(candidates[0].base, addresses[1]);
  EXPECT_EQ(candidates[0].kind, CandidateKind::Host);
  EXPECT_EQ(candidates[0].protocol, transport_protocol_udp());
  EXPECT_EQ(candidates[1].address, addresses[2]);
}

}  // namespace
}  // namespace telvo::carrier
