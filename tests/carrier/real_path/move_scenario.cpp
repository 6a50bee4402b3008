/*
 * Sends small moves at a fixed pace while a second thread keeps another lane of the same carrier
 * full, then asks the page how many moves came through. The page counts what it receives on both
 * lanes, and the upload's rate is the difference of two counts around the moves. The upload thread
 * borrows the carrier and locals of the function, so it is joined before any later return.
 */
#include "tests/carrier/real_path/move_scenario.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/sctp/pacing/knob.h"
#include "tests/carrier/real_path/browser_link.h"

namespace telvo::carrier::testing {
namespace {

using Clock = std::chrono::steady_clock;
using telvo::testing::BrowserPeer;

// What may wait at the carrier for "file", and what one write on it holds.
constexpr uint64_t kFileWaiting = 8 << 20;
constexpr size_t kFileChunk = 64 * 1024;
// How long moves still in flight after the last one may take to arrive.
constexpr auto kLastArrival = std::chrono::milliseconds(500);

// The bytes (`bytes`) or messages (`messages`) the page's channel `ref` has
// received so far.
std::expected<uint64_t, std::string> received(BrowserPeer& peer, int ref, const char* field) {
  // Asking for 0 bytes is met at once, so this reads the counters without waiting for traffic.
  auto got = peer.call({{"cmd", "received"}, {"ref", ref}, {"bytes", 0}});
  if (!got) return std::unexpected("received: " + got.error());
  return (*got)[field].get<uint64_t>();
}

}  // namespace

std::expected<nlohmann::json, std::string> carrier_moves_to_browser(size_t count, size_t size,
                                                                    std::chrono::milliseconds interval,
                                                                    std::chrono::seconds limit) {
  ForwardersGone forwarders_gone;
  PagePeer carrier;
  carrier.keep_messages(false);
  auto link = connect_to_browser(carrier);
  if (!link) return std::unexpected(link.error());
  BrowserPeer& peer = *link->peer;
  const int move_ref = link->refs[lane_index(Lane::mv)];
  const int file_ref = link->refs[lane_index(Lane::file)];
  for (int ref : {move_ref, file_ref}) {
    if (auto mode = peer.call({{"cmd", "mode"}, {"ref", ref}, {"mode", "count"}}); !mode) {
      return std::unexpected("mode: " + mode.error());
    }
  }

  auto found = carrier.carriers().get(carrier.id());
  if (!found) return std::unexpected("carrier gone");
  Carrier& sender = **found;
  // Bytes can wait in two places, the carrier's own lane queue and the buffer behind it, and the
  // limit applies to their sum.
  auto file_waiting = [&] {
    std::lock_guard lock(sender.lane_queues.mutex);
    return sender.lane_queues.lanes[lane_index(Lane::file)].bytes + sender.buffered_amount(Lane::file);
  };
  std::atomic<bool> stop{false};
  std::thread upload([&] {
    const std::vector<uint8_t> chunk(kFileChunk, 0x33);
    while (!stop) {
      // Checked before each chunk, so the total can pass the limit by less than one chunk: at
      // 8388607 bytes waiting, another 65536 are still sent.
      if (file_waiting() >= kFileWaiting) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else if (!carrier.send(lane_index(Lane::file), chunk)) {
        break;
      }
    }
  });
  // The moves start once the upload is under way, as with Chromium's pair.
  const auto upload_start = Clock::now();
  // Waits for 2 MiB at the page, but goes on after about a second, or when a count fails, so a
  // slow path delays the moves without preventing them.
  for (auto got = received(peer, file_ref, "bytes"); got && *got < (2u << 20);
       got = received(peer, file_ref, "bytes")) {
    if (Clock::now() - upload_start > std::chrono::seconds(1)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  const auto file_before = received(peer, file_ref, "bytes");
  std::string failure;
  size_t sent = 0;
  const auto moving = Clock::now();
  for (; sent < count && Clock::now() - moving < limit; ++sent) {
    // Each time is reckoned from the start, so a late wake-up does not push back the rest: with an
    // interval of 10 ms, move 5 is due at 50 ms.
    std::this_thread::sleep_until(moving + interval * sent);
    std::vector<uint8_t> move(size, static_cast<uint8_t>(sent));
    if (auto done = carrier.send(lane_index(Lane::mv), move); !done) {
      failure = "send: " + done.error();
      // Leaves before the increment, so `sent` counts just the moves the carrier accepted.
      break;
    }
  }
  // Taken before the wait for late moves, so that the wait does not lower the upload's rate.
  const double move_seconds = std::chrono::duration<double>(Clock::now() - moving).count();
  const auto file_after = received(peer, file_ref, "bytes");
  // The upload keeps running through this wait, so the last moves travel under the same load as
  // the others.
  std::this_thread::sleep_for(kLastArrival);
  stop = true;
  // Must come before the returns below: destroying a thread that is still joinable ends the
  // program.
  upload.join();
  const auto arrived = received(peer, move_ref, "messages");
  if (!arrived) return std::unexpected(arrived.error());
  if (!file_before || !file_after) return std::unexpected("file: no count");
  const double file_gbit = static_cast<double>(*file_after - *file_before) * 8 / move_seconds / 1e9;
  return nlohmann::json{{"open_ms", link->open_ms},  {"moves_sent", sent},
                        {"moves_arrived", *arrived}, {"file_gbit", file_gbit},
                        {"stopped", failure},        {"paced", telvo::sctp::sctp_knob_enabled(telvo::sctp::kKnobRate)}};
}

}  // namespace telvo::carrier::testing
