/*
 * Tracks open carriers in a map behind one mutex. An opening carrier reserves a place with
 * begin_open, enters the map through insert and then gives the reservation back with end_open, so
 * it briefly counts twice rather than not at all. Carriers taken out leave the lock's scope before
 * their references are dropped.
 */
#include "carrier/carriers.h"

#include <utility>

namespace telvo::carrier {

bool Carriers::begin_open() {
  std::lock_guard lock(mutex_);
  // With 14 registered and 2 opening the sum is 16 and the call fails; opening_ stays unchanged,
  // so no end_open may follow.
  if (map_.size() + opening_ >= kMaxOpenCarriers) return false;
  ++opening_;
  return true;
}

void Carriers::end_open() {
  std::lock_guard lock(mutex_);
  --opening_;
}

void Carriers::insert(uint32_t id, std::shared_ptr<Carrier> carrier) {
  // Declared outside the block so that the old carrier's reference is dropped after the mutex is
  // unlocked.
  std::shared_ptr<Carrier> replaced;
  {
    std::lock_guard lock(mutex_);
    auto& slot = map_[id];
    replaced = std::exchange(slot, std::move(carrier));
  }
}

std::expected<std::shared_ptr<Carrier>, std::string> Carriers::get(uint32_t id) const {
  std::lock_guard lock(mutex_);
  auto it = map_.find(id);
  if (it == map_.end()) return std::unexpected(std::string("closed"));
  return it->second;
}

std::shared_ptr<Carrier> Carriers::remove(uint32_t id) {
  std::lock_guard lock(mutex_);
  auto node = map_.extract(id);
  return node.empty() ? nullptr : std::move(node.mapped());
}

bool Carriers::remove_if_same(uint32_t id, const Carrier* carrier) {
  std::shared_ptr<Carrier> removed;
  {
    std::lock_guard lock(mutex_);
    auto it = map_.find(id);
    if (it == map_.end() || it->second.get() != carrier) return false;
    removed = std::move(it->second);
    map_.erase(it);
  }
  return true;
}

std::vector<std::shared_ptr<Carrier>> Carriers::take_all() {
  std::unordered_map<uint32_t, std::shared_ptr<Carrier>> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(map_);
  }
  std::vector<std::shared_ptr<Carrier>> out;
  out.reserve(taken.size());
  for (auto& [id, carrier] : taken) out.push_back(std::move(carrier));
  return out;
}

void close_all_carriers(Carriers& carriers) {
  for (auto& carrier : carriers.take_all()) {
    carrier->close();
    carrier.reset();  // a last reference runs the final release here
  }
}

}  // namespace telvo::carrier
