#pragma once
// One DTLS 1.2 connection over OpenSSL libssl, sans-IO: received datagrams
// and instants go in, datagrams and events are polled out. It never opens a
// socket, starts a thread or sleeps.
#include <openssl/ssl.h>

#include <deque>
#include <memory>

#include "engine/common/crypto.h"
#include "platform/dtls/datagram_bio.h"
#include "platform/dtls/record_protection.h"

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
// and Connected, all before any application data. With an AES-GCM suite its
// application records are then sealed and opened by RecordProtection;
// everything else stays with OpenSSL.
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
  std::optional<std::vector<uint8_t>> take_datagram() override;
  std::expected<void, std::string> handle_timeout(Instant now) override;
  std::expected<size_t, std::string> send_application_data(std::span<const uint8_t> bytes) override;
  bool is_active() const override { return active_; }
  std::optional<uint16_t> protocol_version() const override { return DTLS1_2_VERSION; }
  bool is_closing() const override { return closing_ && !link_->outgoing.empty(); }
  bool is_closed() const override { return closing_ && link_->outgoing.empty(); }
  std::expected<void, std::string> close() override;

  // Whether application records are protected here rather than by OpenSSL
  // (from the handshake's end, for the AES-GCM suites).
  bool protects_records() const { return records_.has_value(); }

 private:
  AwsLcDtlsInstance(std::unique_ptr<DatagramLink> link, SslPtr ssl, Instant now);

  // Advances the handshake, or reads every record that is ready once it is
  // done; records the first fatal error, after which every call repeats it.
  std::expected<void, std::string> step();
  std::expected<void, std::string> finish_handshake();
  std::expected<void, std::string> read_records();
  // Feeds one datagram (or the records of one) to OpenSSL and steps it.
  std::expected<void, std::string> feed_engine(std::span<const uint8_t> datagram);
  // Sees every record OpenSSL writes (see DatagramLink::on_record).
  bool engine_wrote(std::span<uint8_t> record);
  // Keeps the records of later epochs that OpenSSL is fed before the
  // handshake ends, for take_over_records.
  void keep_early_records(std::span<const uint8_t> datagram);
  // RecordProtection for this connection once the handshake is done, when
  // its suite is one it handles and its keys open what OpenSSL sealed and
  // was sent; none leaves every record with OpenSSL.
  std::optional<RecordProtection> take_over_records();
  std::unexpected<std::string> fail(std::string reason);
  // The recorded fatal error, if any (a record hook may have set it).
  std::expected<void, std::string> status() const;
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
  std::optional<RecordProtection> records_;
  // Until the switch: the last record OpenSSL wrote in an epoch after the
  // first, and the records of such epochs it was fed (at most kEarlyLimit;
  // more leave the connection with OpenSSL).
  std::vector<uint8_t> last_engine_record_;
  std::vector<std::vector<uint8_t>> early_records_;
  bool early_overflow_ = false;
};

}  // namespace telvo::dtls
