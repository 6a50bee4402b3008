#pragma once
// Received bytes are held once in a reference-counted buffer and sliced:
// chunk records and queues keep slices, never copies of the payload.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace telvo {

class SharedBytes {
 public:
  SharedBytes() = default;
  // Takes ownership of `bytes` as a new buffer; the slice covers all of it.
  explicit SharedBytes(std::vector<uint8_t> bytes)
      : buffer_(std::make_shared<const std::vector<uint8_t>>(std::move(bytes))), offset_(0), length_(buffer_->size()) {}
  // Copies `bytes` into a new buffer.
  static SharedBytes copy_of(std::span<const uint8_t> bytes) {
    return SharedBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }

  // A narrower slice of the same buffer; offsets past the end are clamped.
  SharedBytes slice(size_t offset, size_t length) const {
    SharedBytes out = *this;
    offset = offset < length_ ? offset : length_;
    out.offset_ = offset_ + offset;
    out.length_ = length < length_ - offset ? length : length_ - offset;
    return out;
  }
  // The slice that starts at the same place as `view`, which must lie inside.
  SharedBytes slice_of(std::span<const uint8_t> view) const {
    return slice(static_cast<size_t>(view.data() - data()), view.size());
  }

  const uint8_t* data() const { return buffer_ ? buffer_->data() + offset_ : nullptr; }
  size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  std::span<const uint8_t> span() const { return {data(), length_}; }
  operator std::span<const uint8_t>() const { return span(); }  // NOLINT: a slice is a view
  uint8_t operator[](size_t i) const { return data()[i]; }

  friend bool operator==(const SharedBytes& a, const SharedBytes& b) {
    auto x = a.span(), y = b.span();
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
  }

 private:
  std::shared_ptr<const std::vector<uint8_t>> buffer_;
  size_t offset_ = 0;
  size_t length_ = 0;
};

}  // namespace telvo
