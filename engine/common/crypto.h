#pragma once
// The engine reaches all cryptography through these provider interfaces,
// held together in one shared set. Provider objects are stateless and usable
// from any thread; only a DTLS instance has state, and it belongs to one
// session. Implementations live outside the engine libraries.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/common/secret_bytes.h"
#include "engine/common/time.h"

namespace telvo {

// A failure of a cipher operation; `Other` carries the fixed text with the
// library's reason ("AES-GCM decrypt failed: {}", ...).
struct CryptoError {
  enum class Kind { Other };
  Kind kind = Kind::Other;
  std::string text;
};

// SRTP protection profiles in their fixed order.
enum class SrtpProfile : uint8_t { Aes128CmSha1_80 = 0, AeadAes128Gcm = 1, AeadAes256Gcm = 2 };

// A certificate (DER) and its private key (PKCS #8 DER, wiped when released).
struct DtlsIdentity {
  std::vector<uint8_t> certificate_der;
  SecretBytes private_key_der;
};

// What a DTLS instance yields when polled.
struct DtlsOutput {
  struct Packet { size_t length; };            // written into the caller's buffer
  struct BufferTooSmall { size_t needed; };
  struct Timeout { Instant at; };
  struct Connected {};
  struct PeerCert { std::vector<uint8_t> der; };
  struct KeyingMaterial { SecretBytes bytes; SrtpProfile profile; };  // wiped when released
  struct ApplicationData { std::vector<uint8_t> bytes; };
  struct CloseNotify {};
  std::variant<Packet, BufferTooSmall, Timeout, Connected, PeerCert, KeyingMaterial, ApplicationData, CloseNotify>
      value;
};

// One DTLS connection, sans-IO: datagrams and instants in, outputs polled.
class DtlsInstance {
 public:
  virtual ~DtlsInstance() = default;
  virtual std::string debug_name() const = 0;
  virtual void set_active(bool active) = 0;
  virtual std::expected<void, std::string> handle_packet(std::span<const uint8_t> datagram) = 0;
  virtual DtlsOutput poll_output(std::span<uint8_t> buffer) = 0;
  // The oldest outgoing datagram itself, ahead of everything poll_output
  // would yield, from an instance that keeps its datagrams as vectors: the
  // caller is spared the copy through its buffer. None leaves it all to
  // poll_output.
  virtual std::optional<std::vector<uint8_t>> take_datagram() { return std::nullopt; }
  virtual std::expected<void, std::string> handle_timeout(Instant now) = 0;
  virtual std::expected<size_t, std::string> send_application_data(std::span<const uint8_t> bytes) = 0;
  virtual bool is_active() const = 0;
  virtual std::optional<uint16_t> protocol_version() const = 0;
  virtual bool is_closing() const = 0;
  virtual bool is_closed() const = 0;
  virtual std::expected<void, std::string> close() = 0;
};

// DTLS version choice of `DtlsProvider::new_dtls`.
enum class DtlsVersionChoice : uint8_t { Dtls12 = 0, Dtls13 = 1, Automatic = 2 };

class DtlsProvider {
 public:
  virtual ~DtlsProvider() = default;
  virtual std::string debug_name() const = 0;
  virtual std::optional<DtlsIdentity> generate_certificate() const = 0;
  // The error text says the DTLS engine's configuration could not be made.
  virtual std::expected<std::unique_ptr<DtlsInstance>, std::string> new_dtls(const DtlsIdentity& identity, Instant now,
                                                                             DtlsVersionChoice version,
                                                                             std::optional<size_t> mtu) const = 0;
  virtual bool is_test() const = 0;
};

// AES-128 counter mode with the HMAC-SHA1-80 profile's key.
class SrtpCtrCipher {
 public:
  virtual ~SrtpCtrCipher() = default;
  virtual std::string debug_name() const = 0;
  // Counter mode is its own inverse, so this also decrypts.
  virtual std::expected<void, CryptoError> encrypt(std::span<const uint8_t, 16> iv, std::span<const uint8_t> input,
                                                   std::span<uint8_t> output) = 0;
};

// AES-GCM for the AEAD profiles. A keyed context is made once and reused.
class SrtpAeadCipher {
 public:
  virtual ~SrtpAeadCipher() = default;
  virtual std::string debug_name() const = 0;
  // output = ciphertext (input length) followed by the 16-byte tag.
  virtual std::expected<void, CryptoError> encrypt(std::span<const uint8_t, 12> iv, std::span<const uint8_t> aad,
                                                   std::span<const uint8_t> input, std::span<uint8_t> output) = 0;
  // `aad` parts are taken as their concatenation; returns the plaintext length.
  virtual std::expected<size_t, CryptoError> decrypt(std::span<const uint8_t, 12> iv,
                                                     std::span<const std::span<const uint8_t>> aad,
                                                     std::span<const uint8_t> input, std::span<uint8_t> output) = 0;
};

class SrtpProvider {
 public:
  virtual ~SrtpProvider() = default;
  virtual std::string debug_name() const = 0;
  virtual std::unique_ptr<SrtpCtrCipher> aes_128_cm_sha1_80(std::span<const uint8_t> key, bool encrypt) const = 0;
  virtual std::unique_ptr<SrtpAeadCipher> aead_aes_128_gcm(std::span<const uint8_t> key, bool encrypt) const = 0;
  virtual std::unique_ptr<SrtpAeadCipher> aead_aes_256_gcm(std::span<const uint8_t> key, bool encrypt) const = 0;
  // output[0..input.size()) = AES-ECB encryption of `input` (a multiple of 16 bytes).
  virtual void srtp_aes_128_ecb_round(std::span<const uint8_t, 16> key, std::span<const uint8_t> input,
                                      std::span<uint8_t> output) const = 0;
  virtual void srtp_aes_256_ecb_round(std::span<const uint8_t, 32> key, std::span<const uint8_t> input,
                                      std::span<uint8_t> output) const = 0;
};

class Sha1Provider {
 public:
  virtual ~Sha1Provider() = default;
  virtual std::string debug_name() const = 0;
  virtual std::array<uint8_t, 20> sha1(std::span<const uint8_t> data) const = 0;
};

class Sha256Provider {
 public:
  virtual ~Sha256Provider() = default;
  virtual std::string debug_name() const = 0;
  virtual std::array<uint8_t, 32> sha256(std::span<const uint8_t> data) const = 0;
};

class Sha1HmacProvider {
 public:
  virtual ~Sha1HmacProvider() = default;
  virtual std::string debug_name() const = 0;
  // HMAC-SHA1 under `key` of the concatenation of `parts`.
  virtual std::array<uint8_t, 20> hmac_sha1(std::span<const uint8_t> key,
                                            std::span<const std::span<const uint8_t>> parts) const = 0;
};

// The shared set of the five providers.
struct CryptoProvider {
  std::shared_ptr<const SrtpProvider> srtp;
  std::shared_ptr<const Sha1HmacProvider> sha1_hmac;
  std::shared_ptr<const Sha1Provider> sha1;
  std::shared_ptr<const Sha256Provider> sha256;
  std::shared_ptr<const DtlsProvider> dtls;
};

}  // namespace telvo
