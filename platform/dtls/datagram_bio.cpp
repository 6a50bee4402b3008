#include "platform/dtls/datagram_bio.h"

#include <algorithm>
#include <climits>

#include "engine/common/fatal.h"
#include "platform/dtls/record_header.h"

namespace telvo::dtls {

namespace {

DatagramLink* link_of(BIO* bio) { return static_cast<DatagramLink*>(BIO_get_data(bio)); }

// The length of the DTLS record at the front of `bytes`, or none when the
// bytes do not start with a whole record.
std::optional<size_t> record_length(std::span<const uint8_t> bytes) {
  auto header = RecordHeader::parse(bytes);
  if (!header) return std::nullopt;
  return header->record_size();
}

// Queues `bytes` as datagrams of whole records, each at most `mtu` bytes
// unless one record alone is larger, after the link's hook saw each record.
// Bytes that are not whole records go nowhere: no peer could read them.
void queue_datagrams(DatagramLink& link, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    std::vector<uint8_t> datagram = link.take_buffer();
    bool kept = true;
    while (auto next = record_length(bytes)) {
      if (!datagram.empty() && datagram.size() + *next > link.mtu) break;
      size_t start = datagram.size();
      datagram.insert(datagram.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(*next));
      kept = kept && (!link.on_record || link.on_record(std::span(datagram).subspan(start)));
      bytes = bytes.subspan(*next);
    }
    if (datagram.empty()) return;
    if (kept) link.outgoing.push_back(std::move(datagram));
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

std::vector<uint8_t> DatagramLink::take_buffer() {
  if (spare_.empty()) return {};
  std::vector<uint8_t> buffer = std::move(spare_.back());
  spare_.pop_back();
  buffer.clear();
  return buffer;
}

void DatagramLink::recycle(std::vector<uint8_t>&& buffer) {
  // A few are enough: datagrams are polled out soon after they are made.
  constexpr size_t kSpares = 8;
  if (spare_.size() < kSpares) spare_.push_back(std::move(buffer));
}

BIO* new_datagram_bio(DatagramLink* link) {
  BIO* bio = BIO_new(datagram_method());
  fatal_unless(bio != nullptr, "datagram BIO made");
  BIO_set_data(bio, link);
  return bio;
}

}  // namespace telvo::dtls
