#pragma once
// Two DTLS instances joined by an in-memory wire: the test takes what one
// side sent and hands it to the other, and may drop datagrams on the way.
#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "engine/common/crypto.h"
#include "platform/dtls/dtls_instance.h"
#include "platform/dtls/dtls_provider.h"

namespace telvo::dtls::test {

// One side: its instance, the datagrams it sent and not yet delivered, and
// every non-packet, non-timeout output in the order it was polled.
struct Side {
  std::unique_ptr<DtlsInstance> dtls;
  DtlsIdentity identity;
  std::vector<std::vector<uint8_t>> outbox;
  std::vector<DtlsOutput> events;
  Instant timeout;

  // Polls until the instance yields its Timeout (a BufferTooSmall that
  // asks for more room is met and not kept as an event).
  void drain() {
    std::vector<uint8_t> buffer(2048);
    while (true) {
      DtlsOutput out = dtls->poll_output(buffer);
      if (auto* p = std::get_if<DtlsOutput::Packet>(&out.value)) {
        outbox.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(p->length));
      } else if (auto* small = std::get_if<DtlsOutput::BufferTooSmall>(&out.value); small && small->needed > buffer.size()) {
        buffer.resize(small->needed);  // a record larger than a usual datagram
      } else if (auto* t = std::get_if<DtlsOutput::Timeout>(&out.value)) {
        timeout = t->at;
        return;
      } else {
        events.push_back(std::move(out));
      }
    }
  }

  template <class T>
  std::vector<const T*> events_of() const {
    std::vector<const T*> found;
    for (const auto& e : events) {
      if (auto* v = std::get_if<T>(&e.value)) found.push_back(v);
    }
    return found;
  }
  template <class T>
  bool has() const {
    return !events_of<T>().empty();
  }
};

inline Side make_side(const DtlsProvider& provider, std::optional<size_t> mtu = std::nullopt) {
  Side side;
  side.identity = *provider.generate_certificate();
  auto made = provider.new_dtls(side.identity, Instant::from_nanos(1'000'000'000), DtlsVersionChoice::Dtls12, mtu);
  side.dtls = std::move(*made);
  return side;
}

// Whether to deliver a datagram (its sender, its index on the wire, itself).
using WireFilter = std::function<bool(const Side& from, size_t index, const std::vector<uint8_t>& datagram)>;

// Moves datagrams both ways until neither side has anything left to send.
// Returns the first error a side reported on input, if any.
inline std::optional<std::string> pump(Side& a, Side& b, const WireFilter& deliver = nullptr) {
  size_t index = 0;
  for (int round = 0; round < 64; ++round) {
    a.drain();
    b.drain();
    if (a.outbox.empty() && b.outbox.empty()) return std::nullopt;
    for (auto [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
      auto datagrams = std::move(from->outbox);
      from->outbox.clear();
      for (const auto& d : datagrams) {
        if (deliver && !deliver(*from, index++, d)) continue;
        if (auto r = to->dtls->handle_packet(d); !r) return r.error();
      }
    }
  }
  return "the wire never went quiet";
}

// A client (a) and a server (b) that completed their handshake.
inline std::pair<Side, Side> connected_pair(const DtlsProvider& client_provider,
                                            const DtlsProvider& server_provider) {
  Side client = make_side(client_provider);
  Side server = make_side(server_provider);
  client.dtls->set_active(true);
  (void)pump(client, server);
  return {std::move(client), std::move(server)};
}

// Whether the side's application records are sealed and opened by our own
// record protection rather than by OpenSSL.
inline bool protects_records(const Side& side) {
  return static_cast<const AwsLcDtlsInstance&>(*side.dtls).protects_records();
}

inline std::vector<uint8_t> received_data(const Side& side) {
  std::vector<uint8_t> all;
  for (const auto* d : side.events_of<DtlsOutput::ApplicationData>()) all.insert(all.end(), d->bytes.begin(), d->bytes.end());
  return all;
}

}  // namespace telvo::dtls::test
