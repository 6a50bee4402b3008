#pragma once
// Random datagram loss on this network namespace's loopback, as a real path
// loses datagrams: the sender's socket call succeeds and the datagram never
// arrives. The drop sits at nftables' prerouting hook (one at the output hook
// would make sendmsg fail with EPERM, which no real network does), and UDP
// segmentation is switched off on loopback first, so that a segmented send
// is judged datagram by datagram rather than as one packet.
//
// It changes the firewall of the namespace it runs in, so it refuses to act
// anywhere but in a namespace that holds only loopback (one a test or
// benchmark made for itself). Needs root, `nft` and `ethtool`.
#include <cstdint>
#include <expected>
#include <string>

namespace telvo::testing {

// Why this namespace's loss cannot be set (not loopback only, no nft or
// ethtool), or the empty text when it can.
std::string lossy_path_missing();

// From now on each UDP datagram that enters the stack of this namespace is
// dropped with probability `percent` / 100 (resolution 0.01 %); 0 takes the
// drop away. Both directions of every path in the namespace lose alike, so a
// datagram relayed through the test crosses the drop twice.
std::expected<void, std::string> set_udp_loss(double percent);

// UDP datagrams dropped since loss was first set in this namespace.
std::expected<uint64_t, std::string> udp_datagrams_dropped();

}  // namespace telvo::testing
