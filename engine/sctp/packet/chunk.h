#pragma once
// The chunk header, 4-byte chunk padding and the interface that every chunk
// record implements (RFC 4960 section 3.2). Decoders are per record type
// (`ChunkInit::unmarshal`, ...); `Packet::unmarshal_chunks` picks them by type.
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/common/byte_writer.h"
#include "engine/common/shared_bytes.h"
#include "engine/sctp/error.h"
#include "engine/sctp/packet/chunk_type.h"

namespace telvo::sctp {

// The largest value a chunk can carry: its 16-bit length counts the 4-byte
// header too.
constexpr size_t kMaxChunkValueLength = 65535 - 4;

// Zero bytes (0 to 3) that bring `length` to a multiple of 4.
constexpr size_t padding_of(size_t length) { return (4 - length % 4) % 4; }

// The decoded first four bytes of a chunk.
struct ChunkHeader {
  ChunkType typ = ChunkType::PayloadData;
  uint8_t flags = 0;
  uint16_t value_length = 0;  // the wire length minus 4, padding not counted

  // Decodes the header at the start of `raw` (the chunk's first byte to the
  // end of the packet) and checks that the chunk fits and that any 1 to 3
  // bytes after it, which can only be its padding, are zero.
  static SctpResult<ChunkHeader> unmarshal(std::span<const uint8_t> raw);
  // Appends type, flags and value_length + 4; returns the buffer's length.
  size_t marshal_to(std::vector<uint8_t>& out) const;
  // The type's text form.
  std::string to_string() const { return sctp::to_string(typ); }

  friend bool operator==(const ChunkHeader&, const ChunkHeader&) = default;
};

// One chunk record. A packet owns its chunks through `ChunkPtr`.
class Chunk {
 public:
  virtual ~Chunk() = default;

  // The type this record is written with.
  virtual ChunkType type() const = 0;
  // The flags byte this record is written with (0 for all but DATA).
  virtual uint8_t flags() const { return 0; }
  // Value length from the record's fields, full width.
  virtual size_t value_length() const = 0;
  // Appends header and value, no trailing padding; returns the buffer's total
  // length. Fails when the chunk cannot be encoded (value too long for the
  // 16-bit length, or a rule of the record's encoder).
  virtual SctpResult<size_t> marshal_to(std::vector<uint8_t>& out) const = 0;
  // The record's own validity rules; only INIT/INIT-ACK and RE-CONFIG have any.
  virtual SctpResult<void> check() const { return {}; }
  // Text form for diagnostics; most begin with the type's text form.
  virtual std::string to_string() const { return sctp::to_string(type()); }
  // Field-by-field form for diagnostics.
  virtual std::string debug_string() const = 0;

  // The header the chunk would be written with (length cut to 16 bits).
  ChunkHeader header() const { return {type(), flags(), static_cast<uint16_t>(value_length())}; }
  // The chunk alone, without padding.
  SctpResult<std::vector<uint8_t>> marshal() const;
  // The concrete record, or null when this chunk is of another record type.
  // Records are final and each type byte has one record, so the type tells
  // the class without a run-time type lookup, which the receive path would
  // pay for every chunk.
  template <class T>
  const T* as_any() const {
    static_assert(std::is_final_v<T>);
    bool same;
    if constexpr (requires { T::kType; }) {
      same = type() == T::kType;
    } else {
      same = T::is_type(type());
    }
    return same ? static_cast<const T*>(this) : nullptr;
  }

 protected:
  Chunk() = default;
  Chunk(const Chunk&) = default;
  Chunk& operator=(const Chunk&) = default;
  // Writes this chunk's header, refusing a value that the 16-bit length
  // cannot describe instead of cutting it.
  SctpResult<void> begin_marshal(ByteWriter& w) const;
};

using ChunkPtr = std::unique_ptr<Chunk>;

namespace detail {
// Decodes the header of `raw` and requires it to be `expected`, else `wrong`.
// The value view that follows the header is returned through `value`.
SctpResult<ChunkHeader> expect_header(const SharedBytes& raw, ChunkType expected, SctpError::Kind wrong,
                                      SharedBytes& value);
}  // namespace detail

}  // namespace telvo::sctp
