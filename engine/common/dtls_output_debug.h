#pragma once
// The debug form of a DTLS instance's output, as error texts quote it
// ("Unexpected DTLS output: {}"). Payloads that may be secret or private
// (keying material, application bytes) appear by length only, so a debug
// form can never leak them into a message.
#include <string>

#include "engine/common/crypto.h"
#include "engine/common/text.h"

namespace telvo {

// The profile's variant name: "Aes128CmSha1_80", "AeadAes128Gcm", "AeadAes256Gcm".
inline const char* debug_name(SrtpProfile profile) {
  switch (profile) {
    case SrtpProfile::Aes128CmSha1_80:
      return "Aes128CmSha1_80";
    case SrtpProfile::AeadAes128Gcm:
      return "AeadAes128Gcm";
    case SrtpProfile::AeadAes256Gcm:
      return "AeadAes256Gcm";
  }
  return "?";
}

inline std::string debug_string(const DtlsOutput& output) {
  struct Visitor {
    std::string operator()(const DtlsOutput::Packet& p) const { return format("Packet({})", p.length); }
    std::string operator()(const DtlsOutput::BufferTooSmall& b) const { return format("BufferTooSmall({})", b.needed); }
    std::string operator()(const DtlsOutput::Timeout& t) const { return format("Timeout({})", t.at); }
    std::string operator()(const DtlsOutput::Connected&) const { return "Connected"; }
    std::string operator()(const DtlsOutput::PeerCert& c) const { return format("PeerCert({} bytes)", c.der.size()); }
    std::string operator()(const DtlsOutput::KeyingMaterial& k) const {
      return format("KeyingMaterial(<{} bytes redacted>, {})", k.bytes.size(), debug_name(k.profile));
    }
    std::string operator()(const DtlsOutput::ApplicationData& d) const {
      return format("ApplicationData({} bytes)", d.bytes.size());
    }
    std::string operator()(const DtlsOutput::CloseNotify&) const { return "CloseNotify"; }
  };
  return std::visit(Visitor{}, output.value);
}

}  // namespace telvo
