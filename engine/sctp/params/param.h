#pragma once
// The interface of every SCTP parameter record and the factory that decodes
// one parameter from the bytes of a chunk. Parameters are owned through
// `ParamPtr`; byte values inside them share the received datagram's buffer.
#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/byte_writer.h"
#include "engine/common/shared_bytes.h"
#include "engine/sctp/error.h"
#include "engine/sctp/params/param_type.h"

namespace telvo::sctp {

class Param;
using ParamPtr = std::unique_ptr<Param>;

class Param {
 public:
  virtual ~Param() = default;

  // The type number this record is written with.
  virtual ParamType type() const = 0;
  // Number of value bytes, full width.
  virtual size_t value_length() const = 0;
  // A new boxed parameter with equal fields (byte values share storage).
  virtual ParamPtr boxed_clone() const = 0;
  // Text form for diagnostics.
  virtual std::string to_string() const = 0;
  // Field-by-field form: `Name { field: value, ... }`.
  virtual std::string debug_string() const = 0;

  // The header as written: the value length is cut to 16 bits. The chunk that
  // holds a parameter refuses to encode when its own length would not fit.
  ParamHeader header() const { return {type(), static_cast<uint16_t>(value_length())}; }
  // Appends header and value, no padding; returns the buffer's total length.
  size_t marshal_to(std::vector<uint8_t>& out) const;
  // The encoding in a new buffer of exactly 4 + value_length() bytes.
  std::vector<uint8_t> marshal() const;
  // The concrete record, or null when this parameter is of another kind.
  template <class T>
  const T* as_any() const {
    return dynamic_cast<const T*>(this);
  }

 protected:
  Param() = default;
  Param(const Param&) = default;
  Param& operator=(const Param&) = default;
  virtual void write_value(ByteWriter& w) const = 0;
};

// Gives each record its boxed_clone.
template <class Derived>
class ParamBase : public Param {
 public:
  ParamPtr boxed_clone() const override { return std::make_unique<Derived>(static_cast<const Derived&>(*this)); }
};

// Decodes the parameter at the start of `raw`; bytes after its own length are
// left alone. Types without a record fail with `ErrParamTypeUnhandled` when
// bit 15 of the type is clear and become `ParamUnknown` when it is set.
SctpResult<ParamPtr> build_param(const SharedBytes& raw);

// A decoded parameter with the length its header gave on the wire (4 + value,
// no padding). Walkers over several parameters step by this, so bytes inside
// a parameter's value are never read as a further parameter.
struct DecodedParam {
  ParamPtr param;
  size_t wire_length = 0;
};
SctpResult<DecodedParam> decode_param(const SharedBytes& raw);

// An owned parameter with value semantics: copying clones the record, so
// chunk records that hold parameters copy like plain values. Like a
// unique_ptr, a box that has been moved from holds nothing.
class ParamBox {
 public:
  explicit ParamBox(ParamPtr param) : param_(std::move(param)) {}
  template <class Record>
    requires std::derived_from<Record, Param>
  ParamBox(Record record)  // NOLINT: a record boxes implicitly
      : param_(std::make_unique<Record>(std::move(record))) {}
  ParamBox(const ParamBox& other) : param_(other.param_ ? other.param_->boxed_clone() : nullptr) {}
  ParamBox& operator=(const ParamBox& other) {
    if (this != &other) param_ = other.param_ ? other.param_->boxed_clone() : nullptr;
    return *this;
  }
  ParamBox(ParamBox&&) noexcept = default;
  ParamBox& operator=(ParamBox&&) noexcept = default;
  ~ParamBox() = default;

  const Param& operator*() const { return *param_; }
  const Param* operator->() const { return param_.get(); }
  Param& operator*() { return *param_; }
  Param* operator->() { return param_.get(); }

 private:
  ParamPtr param_;
};

// The parameters of one chunk, in wire order.
using ParamList = std::vector<ParamBox>;

// Debug form of a parameter list: "[A { .. }, B { .. }]".
std::string debug_params(const ParamList& params);

}  // namespace telvo::sctp
