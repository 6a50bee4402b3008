#pragma once
// A data-channel answer in the form a browser writes it: read by the parse
// tests and timed by the parse benchmark, so both speak of the same text.
#include <string_view>

namespace telvo::sdp {

inline constexpr std::string_view kBrowserAnswer =
    "v=0\r\n"
    "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0\r\n"
    "a=extmap-allow-mixed\r\n"
    "a=msid-semantic: WMS\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=candidate:2999745851 1 udp 2122260223 192.168.56.1 53911 typ host generation 0 network-id 1\r\n"
    "a=candidate:1537606811 1 udp 1686052607 203.0.113.7 53911 typ srflx raddr 192.168.56.1 rport 53911 "
    "generation 0 network-id 1 network-cost 10\r\n"
    "a=candidate:4233069003 1 tcp 1518280447 192.168.56.1 9 typ host tcptype active generation 0 network-id 1\r\n"
    "a=ice-ufrag:Xp9Q\r\n"
    "a=ice-pwd:bNmQ1VYAbIcbxTW0IDgS5yOn\r\n"
    "a=ice-options:trickle\r\n"
    "a=fingerprint:sha-256 "
    "6B:8B:F0:65:5F:78:E2:51:3B:AC:6F:F3:3F:46:1B:35:DC:B8:5F:64:1A:24:C2:43:F0:A1:58:D0:A1:2C:19:08\r\n"
    "a=setup:active\r\n"
    "a=mid:0\r\n"
    "a=sctp-port:5000\r\n"
    "a=max-message-size:262144\r\n";

}  // namespace telvo::sdp
