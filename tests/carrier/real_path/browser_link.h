#pragma once
// A carrier of this process answered by a headless Chromium page, each
// reaching the other through the relay the environment asks for (see
// path_relay.h): the set-up the scenarios against Chromium share.
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "tests/carrier/pair/page_peer.h"
#include "tests/support/browser/browser_peer.h"
#include "tests/support/net/udp_relay.h"

namespace telvo::carrier::testing {

// The page and the relay, kept while the carrier talks to them, once all
// five lanes are open on both sides.
struct BrowserLink {
  std::unique_ptr<telvo::testing::BrowserPeer> peer;
  std::unique_ptr<telvo::testing::UdpRelay> relay;  // none without one
  double open_ms = 0;                               // from creating the page's connection to all lanes open
  std::vector<int> refs;                            // the page's channel of each lane, in lane order
};

// Starts the page, opens `carrier`, has the page answer it with the
// carrier's five lanes, and passes the candidates both ways until every
// lane is open; the error says which step failed.
std::expected<BrowserLink, std::string> connect_to_browser(PagePeer& carrier);

}  // namespace telvo::carrier::testing
