#pragma once
// The bounded entry list of RTCP records: at most 31 entries, because the
// count of reports and sources travels in a 5-bit header field.
#include <cstddef>
#include <utility>
#include <vector>

#include "engine/common/fatal.h"

namespace telvo::media {

// Entries fill from the front without gaps; producers check `full()` before
// pushing, so pushing into a full list is a broken invariant.
template <class T>
class ReportList {
 public:
  static constexpr size_t kCapacity = 31;

  ReportList() = default;
  ReportList(std::initializer_list<T> items) {
    for (const auto& item : items) push(item);
  }

  void push(T value) {
    fatal_unless(items_.size() < kCapacity, "push into a full ReportList");
    items_.push_back(std::move(value));
  }
  // Takes the first `n` entries off the front; the rest move up.
  void erase_front(size_t n) { items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(n)); }

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  bool full() const { return items_.size() == kCapacity; }
  const T& operator[](size_t i) const { return items_[i]; }
  T& operator[](size_t i) { return items_[i]; }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

  bool operator==(const ReportList&) const = default;

 private:
  std::vector<T> items_;
};

}  // namespace telvo::media
