#pragma once
// A BIO that keeps datagram boundaries between OpenSSL's DTLS record layer
// and the sans-IO instance: each write OpenSSL makes is one outgoing
// datagram, and each read hands OpenSSL at most the one received datagram
// that the current call is feeding. No socket is involved.
#include <openssl/bio.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace telvo::dtls {

// The two sides of the BIO. The instance owns it; the BIO only points here.
struct DatagramLink {
  // The largest datagram to send. OpenSSL packs a flight's records up to
  // its MTU but may overshoot by a record header or a ChangeCipherSpec; the
  // BIO cuts such a write at record boundaries so no datagram passes this.
  size_t mtu = 0;
  // The received datagram being fed; taken by OpenSSL's next read. It
  // borrows the caller's bytes and is cleared before the feeding call ends.
  std::optional<std::span<const uint8_t>> incoming;
  // Datagrams OpenSSL (or the instance) wrote, oldest first, waiting to be
  // polled out.
  std::deque<std::vector<uint8_t>> outgoing;
  // When set, sees each record OpenSSL writes before it is queued and may
  // rewrite it in place; false drops the datagram that holds it.
  std::function<bool(std::span<uint8_t> record)> on_record;

  // An empty buffer for a new outgoing datagram: one a polled datagram left
  // behind when there is one, so that sending allocates nothing.
  std::vector<uint8_t> take_buffer();
  // Keeps the buffer of a polled datagram for reuse.
  void recycle(std::vector<uint8_t>&& buffer);

 private:
  std::vector<std::vector<uint8_t>> spare_;
};

// A new BIO over `link` (which must outlive it). The caller owns the
// reference; SSL_set_bio takes it over.
BIO* new_datagram_bio(DatagramLink* link);

}  // namespace telvo::dtls
