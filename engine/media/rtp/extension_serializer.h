#pragma once
// How an extension the engine does not know is written and read.
#include <cstdint>
#include <span>
#include <string>

#include "engine/media/rtp/extension_values.h"

namespace telvo::media {

class ExtensionSerializer {
 public:
  virtual ~ExtensionSerializer() = default;
  virtual std::string debug_name() const = 0;
  // Bytes written into `out` (0: nothing to write).
  virtual size_t write_to(std::span<uint8_t> out, const ExtensionValues& values) const = 0;
  // Stores a received value.
  virtual void parse_value(std::span<const uint8_t> bytes, ExtensionValues& values) const = 0;
  virtual bool is_video() const = 0;
  virtual bool is_audio() const = 0;
  virtual bool requires_two_byte_form(const ExtensionValues& values) const = 0;
};

// The serializer of an extension that only SDP negotiated: it writes
// nothing, reads nothing and belongs to no media kind, so a received packet
// can never reach a stop through it.
class SdpUnknownUri final : public ExtensionSerializer {
 public:
  std::string debug_name() const override { return "SdpUnknownUri"; }
  size_t write_to(std::span<uint8_t>, const ExtensionValues&) const override { return 0; }
  void parse_value(std::span<const uint8_t>, ExtensionValues&) const override {}
  bool is_video() const override { return false; }
  bool is_audio() const override { return false; }
  bool requires_two_byte_form(const ExtensionValues&) const override { return false; }
};

}  // namespace telvo::media
