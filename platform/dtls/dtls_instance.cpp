#include "platform/dtls/dtls_instance.h"

#include <openssl/err.h>
#include <openssl/srtp.h>

#include <algorithm>

#include "engine/common/fatal.h"
#include "platform/dtls/openssl_error.h"

namespace telvo::dtls {

namespace {

// RFC 6347 section 4.2.4.1: the first flight's timer starts at 1 s and
// doubles on every retransmission, up to 60 s.
unsigned int flight_timer_us(SSL*, unsigned int previous_us) {
  constexpr unsigned int kStart = 1'000'000;
  constexpr unsigned int kMax = 60'000'000;
  return previous_us == 0 ? kStart : std::min(previous_us * 2, kMax);
}

// The profiles of RFC 5764 / RFC 7714 and the length of their keying
// material: two master keys and two master salts.
std::optional<std::pair<SrtpProfile, size_t>> srtp_profile_of(unsigned long id) {
  switch (id) {
    case SRTP_AES128_CM_SHA1_80:
      return std::pair{SrtpProfile::Aes128CmSha1_80, size_t{2 * 16 + 2 * 14}};
    case SRTP_AEAD_AES_128_GCM:
      return std::pair{SrtpProfile::AeadAes128Gcm, size_t{2 * 16 + 2 * 12}};
    case SRTP_AEAD_AES_256_GCM:
      return std::pair{SrtpProfile::AeadAes256Gcm, size_t{2 * 32 + 2 * 12}};
    default:
      return std::nullopt;
  }
}

constexpr char kSrtpExporterLabel[] = "EXTRACTOR-dtls_srtp";  // RFC 5764 section 4.2
constexpr size_t kMaxRecordPlaintext = SSL3_RT_MAX_PLAIN_LENGTH;
// A handshake feeds OpenSSL one or two records of the next epoch (the
// peer's Finished, perhaps data sent right after it); a peer sending far
// more before it is done leaves its records with OpenSSL.
constexpr size_t kEarlyLimit = 32;

bool load_identity(SSL* ssl, const DtlsIdentity& identity) {
  const unsigned char* cert_bytes = identity.certificate_der.data();
  X509* cert = d2i_X509(nullptr, &cert_bytes, static_cast<long>(identity.certificate_der.size()));
  // Naming the key type spares OpenSSL 3.0 trying every decoder it has
  // (five times faster); keys of other types still load by guessing.
  auto key_length = static_cast<long>(identity.private_key_der.size());
  const unsigned char* key_bytes = identity.private_key_der.data();
  EVP_PKEY* key = d2i_PrivateKey(EVP_PKEY_EC, nullptr, &key_bytes, key_length);
  if (!key) {
    key_bytes = identity.private_key_der.data();
    key = d2i_AutoPrivateKey(nullptr, &key_bytes, key_length);
  }
  bool ok = cert && key && SSL_use_certificate(ssl, cert) == 1 && SSL_use_PrivateKey(ssl, key) == 1 &&
            SSL_check_private_key(ssl) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);  // the SSL holds its own references
  if (ok) ERR_clear_error();  // the typed attempt may have failed first
  return ok;
}

}  // namespace

std::expected<std::unique_ptr<AwsLcDtlsInstance>, std::string> AwsLcDtlsInstance::create(
    SSL_CTX* context, const DtlsIdentity& identity, Instant now, size_t mtu) {
  auto link = std::make_unique<DatagramLink>();
  link->mtu = mtu;
  SslPtr ssl(SSL_new(context));
  if (!ssl) return std::unexpected(take_openssl_error());
  if (!load_identity(ssl.get(), identity)) {
    take_openssl_error();
    return std::unexpected("the certificate or its key cannot be loaded");
  }
  BIO* bio = new_datagram_bio(link.get());
  SSL_set_bio(ssl.get(), bio, bio);
  SSL_set_accept_state(ssl.get());
  DTLS_set_timer_cb(ssl.get(), flight_timer_us);
  if (SSL_set_mtu(ssl.get(), static_cast<long>(mtu)) <= 0) {  // it answers the MTU it took
    take_openssl_error();
    return std::unexpected("the DTLS engine refused the MTU");
  }
  return std::unique_ptr<AwsLcDtlsInstance>(new AwsLcDtlsInstance(std::move(link), std::move(ssl), now));
}

AwsLcDtlsInstance::AwsLcDtlsInstance(std::unique_ptr<DatagramLink> link, SslPtr ssl, Instant now)
    : link_(std::move(link)), ssl_(std::move(ssl)), now_(now), read_buffer_(kMaxRecordPlaintext) {
  link_->on_record = [this](std::span<uint8_t> record) { return engine_wrote(record); };
}

void AwsLcDtlsInstance::set_active(bool active) {
  if (active == active_) return;
  active_ = active;
  if (started_) {
    // The role changes under a handshake already begun (our ClientHello
    // sent, or a peer's taken): start afresh in the new role, dropping what
    // the old one queued. SSL_clear keeps the certificate, BIO, MTU and timer.
    fatal_unless(!connected_ && SSL_clear(ssl_.get()) == 1, "DTLS role change before the handshake completes");
    link_->outgoing.clear();
    events_.clear();
    last_engine_record_.clear();
    early_records_.clear();
    early_overflow_ = false;
    started_ = false;
  }
  if (!active) {
    SSL_set_accept_state(ssl_.get());
    return;
  }
  SSL_set_connect_state(ssl_.get());
  started_ = true;
  (void)step();  // the ClientHello; a failure is kept and reported by the next call
}

std::expected<void, std::string> AwsLcDtlsInstance::handle_packet(std::span<const uint8_t> datagram) {
  if (failure_) return std::unexpected(*failure_);
  if (datagram.empty()) return step();
  started_ = true;
  if (!records_) {
    if (!connected_) keep_early_records(datagram);
    return feed_engine(datagram);
  }
  // Application records of the epoch are opened here; every other record
  // goes to OpenSSL in its turn.
  while (!datagram.empty()) {
    auto header = RecordHeader::parse(datagram);
    const size_t length = header ? header->record_size() : datagram.size();
    if (header && records_->takes(*header)) {
      // After the peer's close_notify its data is ignored, as OpenSSL does.
      auto plaintext = peer_closed_ ? std::nullopt : records_->open(datagram.first(length));
      if (plaintext && !plaintext->empty()) events_.push_back({DtlsOutput::ApplicationData{std::move(*plaintext)}});
    } else if (auto fed = feed_engine(datagram.first(length)); !fed) {
      return fed;
    }
    datagram = datagram.subspan(length);
  }
  return {};
}

std::expected<void, std::string> AwsLcDtlsInstance::feed_engine(std::span<const uint8_t> datagram) {
  link_->incoming = datagram;
  auto result = step();
  link_->incoming.reset();  // never keep the caller's bytes past this call
  return result;
}

std::expected<void, std::string> AwsLcDtlsInstance::handle_timeout(Instant now) {
  now_ = std::max(now_, now);
  if (failure_) return std::unexpected(*failure_);
  if (!started_) return {};
  // OpenSSL keeps its own clock: this retransmits only when its timer ran out.
  drop_stale_openssl_errors();
  if (DTLSv1_handle_timeout(ssl_.get()) < 0) return fail(take_openssl_error());
  return status();
}

// g++ 12 reports moving a variant that holds a vector with a custom
// allocator out of the queue as a use of uninitialised memory; it is not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
DtlsOutput AwsLcDtlsInstance::poll_output(std::span<uint8_t> buffer) {
  if (!link_->outgoing.empty()) {
    const auto& datagram = link_->outgoing.front();
    if (buffer.size() < datagram.size()) return {DtlsOutput::BufferTooSmall{datagram.size()}};
    std::copy(datagram.begin(), datagram.end(), buffer.begin());
    size_t length = datagram.size();
    link_->recycle(std::move(link_->outgoing.front()));
    link_->outgoing.pop_front();
    return {DtlsOutput::Packet{length}};
  }
  if (!events_.empty()) {
    DtlsOutput event = std::move(events_.front());
    events_.pop_front();
    return event;
  }
  return {DtlsOutput::Timeout{next_timeout()}};
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

std::optional<std::vector<uint8_t>> AwsLcDtlsInstance::take_datagram() {
  if (link_->outgoing.empty()) return std::nullopt;
  std::vector<uint8_t> datagram = std::move(link_->outgoing.front());
  link_->outgoing.pop_front();
  return datagram;
}

std::expected<size_t, std::string> AwsLcDtlsInstance::send_application_data(std::span<const uint8_t> bytes) {
  if (failure_) return std::unexpected(*failure_);
  if (closing_) return std::unexpected("the DTLS connection is closed");
  if (peer_closed_) return std::unexpected("the peer closed the DTLS connection");
  if (!connected_ || bytes.empty()) return 0;
  if (bytes.size() > kMaxRecordPlaintext) return std::unexpected("application data larger than one DTLS record");
  if (records_) {
    std::vector<uint8_t> datagram = link_->take_buffer();
    if (!records_->seal(kApplicationDataType, bytes, datagram)) return fail("DTLS record sequence numbers used up");
    link_->outgoing.push_back(std::move(datagram));
    return bytes.size();
  }
  drop_stale_openssl_errors();
  int written = SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size()));
  if (written > 0) return static_cast<size_t>(written);
  int error = SSL_get_error(ssl_.get(), written);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return 0;
  return fail(take_openssl_error());
}

std::expected<void, std::string> AwsLcDtlsInstance::close() {
  if (closing_) return {};
  closing_ = true;
  // Before the handshake completes there is no connection to close.
  if (!connected_ || failure_) return {};
  drop_stale_openssl_errors();
  if (SSL_shutdown(ssl_.get()) < 0) return fail(take_openssl_error());
  return status();
}

std::expected<void, std::string> AwsLcDtlsInstance::step() {
  if (failure_) return std::unexpected(*failure_);
  // SSL_get_error reads this thread's error queue: a stale entry left by any
  // other OpenSSL user would read as a failure of this connection.
  drop_stale_openssl_errors();
  if (!connected_) {
    int result = SSL_do_handshake(ssl_.get());
    if (result != 1) {
      int error = SSL_get_error(ssl_.get(), result);
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return {};
      return fail(take_openssl_error());
    }
    if (auto done = finish_handshake(); !done) return done;
  }
  if (auto read = read_records(); !read) return read;
  return status();
}

std::expected<void, std::string> AwsLcDtlsInstance::finish_handshake() {
  connected_ = true;
  // Both roles demand the peer's certificate; a server that sent none
  // (an anonymous suite never offered by us) is refused all the same.
  X509* peer = SSL_get0_peer_certificate(ssl_.get());
  int length = peer ? i2d_X509(peer, nullptr) : 0;
  if (length <= 0) return fail("the peer sent no certificate");
  std::vector<uint8_t> der(static_cast<size_t>(length));
  unsigned char* cursor = der.data();
  i2d_X509(peer, &cursor);
  events_.push_back({DtlsOutput::PeerCert{std::move(der)}});

  if (const SRTP_PROTECTION_PROFILE* selected = SSL_get_selected_srtp_profile(ssl_.get())) {
    auto profile = srtp_profile_of(selected->id);
    if (!profile) return fail("the peer chose an SRTP profile that was not offered");
    SecretBytes material(profile->second);
    if (SSL_export_keying_material(ssl_.get(), material.data(), material.size(), kSrtpExporterLabel,
                                   sizeof kSrtpExporterLabel - 1, nullptr, 0, 0) != 1) {
      return fail(take_openssl_error());
    }
    events_.push_back({DtlsOutput::KeyingMaterial{std::move(material), profile->first}});
  }
  events_.push_back({DtlsOutput::Connected{}});
  records_ = take_over_records();
  last_engine_record_ = {};
  early_records_ = {};
  return {};
}

std::optional<RecordProtection> AwsLcDtlsInstance::take_over_records() {
  auto written = RecordHeader::parse(last_engine_record_);
  if (!written || early_overflow_) return std::nullopt;
  auto records = RecordProtection::derive(ssl_.get(), active_, written->epoch, written->sequence + 1);
  drop_stale_openssl_errors();
  if (!records || !records->sealed_by_writer(last_engine_record_)) return std::nullopt;
  // The peer's Finished is among the early records, so one at least must
  // open. Every one that opens enters the replay window: OpenSSL may have
  // handed out its data already.
  bool read_key_holds = false;
  for (const auto& early : early_records_) {
    if (RecordHeader::parse(early)->epoch == records->epoch() && records->open(early)) read_key_holds = true;
  }
  if (!read_key_holds) return std::nullopt;
  return records;
}

void AwsLcDtlsInstance::keep_early_records(std::span<const uint8_t> datagram) {
  while (auto header = RecordHeader::parse(datagram)) {
    const auto record = datagram.first(header->record_size());
    datagram = datagram.subspan(record.size());
    if (header->epoch == 0) continue;
    if (early_records_.size() == kEarlyLimit) {
      early_overflow_ = true;
      return;
    }
    early_records_.emplace_back(record.begin(), record.end());
  }
}

bool AwsLcDtlsInstance::engine_wrote(std::span<uint8_t> record) {
  auto header = RecordHeader::parse(record);  // the link hands whole records only
  if (!records_) {
    if (header->epoch != 0) last_engine_record_.assign(record.begin(), record.end());
    return true;
  }
  if (header->epoch != records_->epoch() || records_->reseal(record)) return true;
  // Sent as OpenSSL sealed it, the record could repeat a nonce of ours.
  (void)fail("a DTLS record could not be sealed under a fresh sequence number");
  return false;
}

std::expected<void, std::string> AwsLcDtlsInstance::read_records() {
  while (true) {
    int read = SSL_read(ssl_.get(), read_buffer_.data(), static_cast<int>(read_buffer_.size()));
    if (read > 0) {
      events_.push_back({DtlsOutput::ApplicationData{{read_buffer_.begin(), read_buffer_.begin() + read}}});
      continue;
    }
    switch (SSL_get_error(ssl_.get(), read)) {
      case SSL_ERROR_WANT_READ:
      case SSL_ERROR_WANT_WRITE:
        return {};
      case SSL_ERROR_ZERO_RETURN:
        if (!peer_closed_) events_.push_back({DtlsOutput::CloseNotify{}});
        peer_closed_ = true;
        return {};
      default:
        return fail(take_openssl_error());
    }
  }
}

std::expected<void, std::string> AwsLcDtlsInstance::status() const {
  if (failure_) return std::unexpected(*failure_);
  return {};
}

std::unexpected<std::string> AwsLcDtlsInstance::fail(std::string reason) {
  failure_ = reason;
  return std::unexpected(std::move(reason));
}

Instant AwsLcDtlsInstance::next_timeout() const {
  timeval left{};
  if (failure_ || closing_ || DTLSv1_get_timeout(ssl_.get(), &left) != 1) return not_happening();
  return now_ + std::chrono::seconds(left.tv_sec) + std::chrono::microseconds(left.tv_usec);
}

}  // namespace telvo::dtls
