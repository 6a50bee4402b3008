#include "platform/dtls/datagram_bio.h"

#include <algorithm>
#include <climits>

#include "engine/common/fatal.h"

namespace telvo::dtls {

namespace {

DatagramLink* link_of(BIO* bio) { return static_cast<DatagramLink*>(BIO_get_data(bio)); }

constexpr size_t kRecordHeader = 13;  // RFC 6347 section 4.1

// The length of the DTLS record at the front of `bytes`, or none when the
// bytes do not start with a whole record.
std::optional<size_t> record_length(std::span<const uint8_t> bytes) {
  if (bytes.size() < kRecordHeader) return std::nullopt;
  size_t length = kRecordHeader + (size_t{bytes[11]} << 8 | bytes[12]);
  if (length > bytes.size()) return std::nullopt;
  return length;
}

// Queues `bytes` as datagrams of whole records, each at most `mtu` bytes
// unless one record alone is larger.
void queue_datagrams(DatagramLink& link, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    size_t take = 0;
    while (auto next = record_length(bytes.subspan(take))) {
      if (take > 0 && take + *next > link.mtu) break;
      take += *next;
    }
    if (take == 0) take = bytes.size();  // not records: pass the write on whole
    link.outgoing.emplace_back(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    bytes = bytes.subspan(take);
  }
}

int datagram_write(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  if (length < 0) return -1;
  queue_datagrams(*link_of(bio), {reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(length)});
  return length;
}

int datagram_read(BIO* bio, char* out, int capacity) {
  BIO_clear_retry_flags(bio);
  DatagramLink* link = link_of(bio);
  if (!link->incoming) {
    BIO_set_retry_read(bio);
    return -1;
  }
  // A datagram larger than OpenSSL's buffer is cut, as a datagram socket
  // would; the record layer then drops what it cannot parse.
  auto datagram = *link->incoming;
  link->incoming.reset();
  size_t n = std::min(datagram.size(), static_cast<size_t>(std::max(capacity, 0)));
  std::copy_n(datagram.begin(), n, reinterpret_cast<uint8_t*>(out));
  return static_cast<int>(n);
}

long datagram_ctrl(BIO* bio, int command, long, void*) {
  DatagramLink* link = link_of(bio);
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_PENDING:
      return link->incoming ? static_cast<long>(std::min<size_t>(link->incoming->size(), LONG_MAX)) : 0;
    case BIO_CTRL_WPENDING:
      return 0;  // writes are never held back
    case BIO_CTRL_DGRAM_GET_MTU_OVERHEAD:
      return 0;  // the MTU given to the instance is the datagram size itself
    default:
      return 0;
  }
}

int datagram_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* datagram_method() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "telvo datagram link");
    fatal_unless(m != nullptr && BIO_meth_set_write(m, datagram_write) == 1 &&
                     BIO_meth_set_read(m, datagram_read) == 1 && BIO_meth_set_ctrl(m, datagram_ctrl) == 1 &&
                     BIO_meth_set_create(m, datagram_create) == 1,
                 "datagram BIO method made");
    return m;
  }();
  return method;
}

}  // namespace

BIO* new_datagram_bio(DatagramLink* link) {
  BIO* bio = BIO_new(datagram_method());
  fatal_unless(bio != nullptr, "datagram BIO made");
  BIO_set_data(bio, link);
  return bio;
}

}  // namespace telvo::dtls
