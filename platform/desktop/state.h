#pragma once
// Managed state: one value per type, kept for the application's life and
// found again by type from any thread.
#include <memory>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

namespace telvo::desktop {

// The application's managed values. A type is managed once only.
class StateRegistry {
 public:
  // Keeps `value` as the one value of type T; false (and `value` dropped)
  // when T is already managed.
  template <class T>
  bool manage(T value) {
    std::unique_lock lock(mutex_);
    auto [slot, inserted] = values_.try_emplace(std::type_index(typeid(T)));
    if (inserted) slot->second = std::make_shared<T>(std::move(value));
    return inserted;
  }

  // The managed value of type T, or null. The pointer stays valid as long as
  // the registry (the application) lives; the value's own fields need their
  // own locks when several threads change them.
  template <class T>
  T* get() const {
    std::shared_lock lock(mutex_);
    auto found = values_.find(std::type_index(typeid(T)));
    return found == values_.end() ? nullptr : static_cast<T*>(found->second.get());
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace telvo::desktop
