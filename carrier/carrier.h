#pragma once
// `Carrier` as the shell's command table and page-load hook see it: the
// shared handle of one open carrier with its slots and lane queues, and the
// operations that do the real work under the carrier's state lock.
#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "carrier/carrier_error.h"
#include "carrier/lanes/lane.h"
#include "carrier/page/event_channel.h"

namespace telvo::carrier {

// Outgoing messages of one lane that the carrier could not take yet, oldest
// first, with the count of their bytes.
struct LaneQueue {
  std::deque<std::vector<uint8_t>> messages;
  uint64_t bytes = 0;

  void push(std::vector<uint8_t> message) {
    bytes += message.size();
    messages.push_back(std::move(message));
  }
  bool empty() const { return messages.empty(); }
};

// What all lanes of one carrier may hold waiting, in bytes. A page that
// follows the "buffered" events keeps a few MiB waiting; even a burst
// written with no regard for them (the loopback benchmark queues 100 MiB at
// once) stays well below. The bound only stops a page that writes for ever
// from growing the process without limit.
inline constexpr uint64_t kMaxQueuedBytes = uint64_t{256} << 20;

// The five lane queues behind one lock. This lock is always taken before the
// carrier's state lock when both are held.
struct LaneQueues {
  std::mutex mutex;
  std::array<LaneQueue, kLaneCount> lanes;

  // Appends `message` to `lane`'s queue unless every lane together would
  // then hold more than `kMaxQueuedBytes`; the refusal is the page's error.
  // Called with `mutex` held.
  std::expected<void, CarrierError> push(Lane lane, std::vector<uint8_t> message) {
    uint64_t queued = message.size();
    for (const LaneQueue& queue : lanes) queued += queue.bytes;
    if (queued > kMaxQueuedBytes) return std::unexpected(CarrierError::protocol("too much data waiting to be sent"));
    lanes[lane_index(lane)].push(std::move(message));
    return {};
  }
};

// The path the engine has selected.
enum class Path { Direct, Relay };

// The SDP offer from the carrier's creation until `carrier_offer` takes it.
class OfferSlot {
 public:
  void put(std::string offer) {
    std::lock_guard lock(mutex_);
    offer_ = std::move(offer);
  }
  std::optional<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(offer_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> offer_;
};

// The selected path, written by the event forwarder, read by `carrier_path`.
class PathSlot {
 public:
  void set(Path path) {
    std::lock_guard lock(mutex_);
    path_ = path;
  }
  std::optional<Path> get() const {
    std::lock_guard lock(mutex_);
    return path_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Path> path_;
};

// What a send attempt did with a message that raised no error.
enum class SendOutcome { Sent, Refused };

class Carrier {
 public:
  virtual ~Carrier() = default;

  // Writes `message` on `lane` if the carrier's send limit and the engine's
  // room take it; refused means not sent and no error. Called with
  // `lane_queues` locked.
  virtual std::expected<SendOutcome, CarrierError> try_send(Lane lane, std::span<const uint8_t> message) = 0;
  // Why a message of `size` bytes on `lane` can never be sent: the carrier
  // is closed, or the message is larger than the association takes or the
  // engine's send buffer holds. Asked
  // before a message is queued behind others, so that neither waits for
  // ever. Takes the state lock; called with `lane_queues` locked.
  virtual std::expected<void, CarrierError> check_sendable(Lane, size_t) const { return {}; }
  // Parses and accepts the remote SDP answer against the pending offer.
  virtual std::expected<void, CarrierError> apply_answer(std::string_view sdp) = 0;
  // Adds one remote candidate line; a line that does not parse is dropped
  // without a report. The error is for a carrier that already holds as many
  // remote candidates as it takes.
  virtual std::expected<void, CarrierError> add_remote_candidate(std::string_view line) = 0;
  // Closes with the reason "closed here"; closing again does nothing. The
  // close reaches the forwarder as a `Closed` event.
  virtual void close() = 0;
  // The bytes the engine holds for `lane`'s channel, not yet sent; 0 when the
  // lane has no channel (and for a carrier without an engine session).
  // Takes the state lock, so it may be called with `lane_queues` locked.
  virtual uint64_t buffered_amount(Lane) const { return 0; }

  // Waits at most `wait` for the carrier's next event: the forwarder's one
  // way in. Nothing on time-out; `Closed` "ended" once no sender is left.
  std::optional<CarrierEvent> recv_event(Duration wait) { return events.recv(wait); }

  // The receiving end of the carrier's event channel; the carrier's state
  // keeps the sending end from `make_event_channel`.
  EventReceiver events;
  OfferSlot offer_slot;
  LaneQueues lane_queues;
  PathSlot path_slot;
};

}  // namespace telvo::carrier
