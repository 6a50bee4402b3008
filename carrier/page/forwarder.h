#pragma once
// The event forwarder: one thread per open carrier, "remote-carrier", that
// turns the carrier's events into carrier frames and delivers them to the
// page in batches, keeps the path slot, and once the carrier has closed
// reports its final state, takes it out of the registry and ends. It never
// takes the carrier's state lock or its lane queues' lock, so nothing the
// I/O thread or a command does holds received data back from the page.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "carrier/carrier.h"
#include "carrier/carriers.h"
#include "engine/common/time.h"

namespace telvo::carrier {

// The page's byte channel as the carrier sees it: sends one whole message
// from any thread (false once the page is gone), and tells how many bytes
// it was sent that the page has not taken yet (without it: none).
struct PageChannel {
  template <typename Send>
    requires std::is_invocable_r_v<bool, Send, std::vector<uint8_t>>
  PageChannel(Send send_message, std::function<uint64_t()> unread_bytes = {})  // NOLINT: a bare sender is a channel
      : send(std::move(send_message)), unread(std::move(unread_bytes)) {}

  std::function<bool(std::vector<uint8_t>)> send;
  std::function<uint64_t()> unread;
};

// A batch above this many bytes goes out at once instead of collecting more.
inline constexpr size_t kDeliverAbove = 0x3ffff;

// One wait for the next event; an empty wait only starts another.
inline constexpr Duration kEventWait = std::chrono::hours(1);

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
