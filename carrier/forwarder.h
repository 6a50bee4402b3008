#pragma once
// The event forwarder: one thread per open carrier, "remote-carrier", that
// turns the carrier's events into carrier frames and delivers them to the
// page in batches, drains the lane queues when the engine has room again,
// keeps the path slot, and once the carrier has closed reports its final
// state, takes it out of the registry and ends.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "carrier/carrier.h"
#include "carrier/carriers.h"
#include "engine/common/time.h"

namespace telvo::carrier {

// The page's byte channel as the carrier sees it: sends one whole message
// from any thread; false once the page is gone.
using PageChannel = std::function<bool(std::vector<uint8_t>)>;

// A batch above this many bytes goes out at once instead of collecting more.
inline constexpr size_t kDeliverAbove = 0x3ffff;

// How long the forwarder waits for an event before it looks at the lane
// queues itself. A queued message must not depend on a buffered-amount-low
// crossing alone: the engine may drain below the carrier's limit without any
// channel ever having been above its low mark. Waiting messages are looked at
// often, empty queues now and then (the page may have queued one meanwhile).
inline constexpr Duration kQueuedCheck = std::chrono::milliseconds(10);
inline constexpr Duration kIdleCheck = std::chrono::milliseconds(100);

// The forwarder's body: runs until the carrier's `Closed` event has been
// delivered, then removes `id` from `carriers` if it still names this
// carrier and releases its handle (the last one joins the I/O thread).
void forward_events(std::shared_ptr<Carrier> carrier, uint32_t id, std::shared_ptr<Carriers> carriers,
                    PageChannel page);

// Starts `forward_events` on a detached thread named "remote-carrier". The
// error is the system's text when the thread cannot start.
std::expected<void, std::string> start_forwarder(std::shared_ptr<Carrier> carrier, uint32_t id,
                                                 std::shared_ptr<Carriers> carriers, PageChannel page);

}  // namespace telvo::carrier
