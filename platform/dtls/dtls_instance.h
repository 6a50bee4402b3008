#pragma once
// One DTLS 1.2 connection over OpenSSL libssl, sans-IO: received datagrams
// and instants go in, datagrams and events are polled out. It never opens a
// socket, starts a thread or sleeps.
#include <openssl/ssl.h>

#include <deque>
#include <memory>

#include "engine/common/crypto.h"
#include "platform/dtls/datagram_bio.h"

namespace telvo::dtls {

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslPtr = std::unique_ptr<SSL, SslFree>;

// The DTLS instance of one session. It starts as a server; set_active(true)
// turns it into the client, which sends its ClientHello at once, and
// set_active(false) back into a server (a handshake begun in the old role
// starts over; after the handshake the role is fixed). After the handshake it yields, in this order, the
// peer's certificate, the SRTP keying material (when use_srtp was agreed)
// and Connected, all before any application data.
class AwsLcDtlsInstance final : public DtlsInstance {
 public:
  // Wraps a fresh server-state SSL of `context` with `identity` as its
  // certificate, a datagram BIO and `mtu` as the largest datagram; the
  // error text says what OpenSSL refused.
  static std::expected<std::unique_ptr<AwsLcDtlsInstance>, std::string> create(SSL_CTX* context,
                                                                                const DtlsIdentity& identity,
                                                                                Instant now, size_t mtu);

  std::string debug_name() const override { return "AwsLcDtlsInstance"; }
  void set_active(bool active) override;
  std::expected<void, std::string> handle_packet(std::span<const uint8_t> datagram) override;
  DtlsOutput poll_output(std::span<uint8_t> buffer) override;
  std::expected<void, std::string> handle_timeout(Instant now) override;
  std::expected<size_t, std::string> send_application_data(std::span<const uint8_t> bytes) override;
  bool is_active() const override { return active_; }
  std::optional<uint16_t> protocol_version() const override { return DTLS1_2_VERSION; }
  bool is_closing() const override { return closing_ && !link_->outgoing.empty(); }
  bool is_closed() const override { return closing_ && link_->outgoing.empty(); }
  std::expected<void, std::string> close() override;

 private:
  AwsLcDtlsInstance(std::unique_ptr<DatagramLink> link, SslPtr ssl, Instant now);

  // Advances the handshake, or reads every record that is ready once it is
  // done; records the first fatal error, after which every call repeats it.
  std::expected<void, std::string> step();
  std::expected<void, std::string> finish_handshake();
  std::expected<void, std::string> read_records();
  std::unexpected<std::string> fail(std::string reason);
  Instant next_timeout() const;

  // Declared before `ssl_`: the BIO inside the SSL points into it.
  std::unique_ptr<DatagramLink> link_;
  SslPtr ssl_;
  Instant now_;
  bool active_ = false;
  bool started_ = false;
  bool connected_ = false;
  bool closing_ = false;
  bool peer_closed_ = false;
  std::optional<std::string> failure_;
  std::deque<DtlsOutput> events_;
  std::vector<uint8_t> read_buffer_;
};

}  // namespace telvo::dtls
