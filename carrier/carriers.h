#pragma once
// The process's registry of open carriers, keyed by carrier id. Its lock is
// held only to look up, insert or remove, never while a carrier's own locks
// are taken; removed handles are released after the lock is released, so a
// final release (which joins the carrier's I/O thread) never runs under it.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "carrier/carrier.h"

namespace telvo::carrier {

// Carriers the page may hold open at once, those still opening included.
// Each holds up to eight sockets with 4 MiB buffers and two threads; the
// web client opens one at a time (two while it replaces one), so this only
// stops a page that opens for ever.
inline constexpr size_t kMaxOpenCarriers = 16;

class Carriers {
 public:
  // Makes room for one more carrier before it is built: false when the
  // registered carriers and those still opening reach `kMaxOpenCarriers`.
  // Every true is followed by one `end_open`, after the insert or the failure.
  bool begin_open();
  void end_open();

  // The next id: counts up from 0 and wraps at 2^32.
  uint32_t take_next_id() { return next_id_.fetch_add(1, std::memory_order_relaxed); }

  // Inserts under `id`, replacing (and releasing) any carrier already there.
  void insert(uint32_t id, std::shared_ptr<Carrier> carrier);

  // A new reference, or "closed" when the id is not registered.
  std::expected<std::shared_ptr<Carrier>, std::string> get(uint32_t id) const;

  // Removes `id`; the removed handle, if any, goes to the caller.
  std::shared_ptr<Carrier> remove(uint32_t id);

  // Removes `id` only while it still names `carrier`: after the id counter
  // wraps, one carrier's end must not remove another that took its id.
  bool remove_if_same(uint32_t id, const Carrier* carrier);

  // Empties the map and hands every carrier to the caller.
  std::vector<std::shared_ptr<Carrier>> take_all();

 private:
  mutable std::mutex mutex_;
  std::unordered_map<uint32_t, std::shared_ptr<Carrier>> map_;
  std::atomic<uint32_t> next_id_{0};
  size_t opening_ = 0;
};

// Closes every registered carrier and leaves the registry empty (the id
// counter goes on); run whenever a page load commits.
void close_all_carriers(Carriers& carriers);

}  // namespace telvo::carrier
