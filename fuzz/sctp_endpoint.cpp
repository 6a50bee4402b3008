// An endpoint and its association driven from several handshake states by
// fuzz-chosen inputs: whole chunks with fuzz-chosen fields (DATA, SACK,
// FORWARD-TSN and RE-CONFIG near the association's own numbers, so stream
// resets, held chunks and retirement are reached), raw datagrams, timer
// steps and local calls (stream open, write, read and close). After every
// input the engine's steps run (timers, endpoint notifications, gathering,
// events), and the record must keep its invariants: every packet it or the
// endpoint sends previews again, the mtu follows the payload size, a closed
// association runs no timer, and the reset bookkeeping holds no empty entry.
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/common/fatal.h"
#include "engine/common/random.h"
#include "engine/sctp/chunks/chunk_abort.h"
#include "engine/sctp/chunks/chunk_cookie_ack.h"
#include "engine/sctp/chunks/chunk_cookie_echo.h"
#include "engine/sctp/chunks/chunk_error.h"
#include "engine/sctp/chunks/chunk_forward_tsn.h"
#include "engine/sctp/chunks/chunk_heartbeat.h"
#include "engine/sctp/chunks/chunk_payload_data.h"
#include "engine/sctp/chunks/chunk_reconfig.h"
#include "engine/sctp/chunks/chunk_selective_ack.h"
#include "engine/sctp/chunks/chunk_shutdown.h"
#include "engine/sctp/chunks/chunk_shutdown_ack.h"
#include "engine/sctp/chunks/chunk_shutdown_complete.h"
#include "engine/sctp/endpoint.h"
#include "engine/sctp/params/param_heartbeat_info.h"
#include "engine/sctp/params/param_state_cookie.h"

using namespace telvo;
using namespace telvo::sctp;

namespace {

// Reads the fuzz input; past its end every read gives zeros.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() << 8 | u8()); }
  uint32_t u32() { return static_cast<uint32_t>(u16()) << 16 | u16(); }
  // May return fewer than n bytes: unlike u8(), it stops at the end of the input instead of
  // padding with zeros, so the result can be empty.
  SharedBytes bytes(size_t n) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n && !done(); ++i) out.push_back(u8());
    return SharedBytes(std::move(out));
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

const SocketAddr kRemote(IpAddr::v4({127, 0, 0, 1}), 5000);

// Joins one endpoint to at most one association and plays the engine between them. step() picks an
// action, datagram() routes packets through the endpoint, and finish() runs the follow-up work and
// the checks.
struct Driver {
  // The fixed seed makes the endpoint's random choices repeat, so an input behaves the same each
  // time it is replayed.
  Driver()
      : endpoint(
            [] {
              EndpointConfig c;
              c.random = std::make_shared<SeededRandom>(99);
              return c;
            }(),
            ServerConfig{TransportConfig::make(262144), 4}) {}

  Endpoint endpoint;
  std::optional<AssociationHandle> handle;
  // Set together with handle, and never reset: a closed association stays here until the input
  // ends, so later steps still act on it.
  std::optional<Association> association;
  // Moves forward only: the steps add to it or take a maximum.
  Instant now = Instant::from_nanos(1'000'000'000);

  // Gives null for a handle other than the stored one. The pointer refers into the optional above.
  Association* lookup(AssociationHandle h) { return association && handle == h ? &*association : nullptr; }

  // The endpoint finds the association through the callback. The first one it creates is adopted
  // here; any created later is dropped with the result. finish() runs even when the datagram is
  // refused.
  void datagram(const std::vector<uint8_t>& bytes) {
    auto result = endpoint.handle_datagram(now, kRemote, SharedBytes(bytes),
                                           [this](AssociationHandle h) { return lookup(h); });
    if (result && result->created && !association) {
      handle = result->handle;
      association.emplace(std::move(*result->created));
    }
    finish();
  }

  // The engine's steps at the end of every input.
  void finish() {
    // Replies are checked before the early return below, because an endpoint without an
    // association can answer too.
    for (const auto& bytes : endpoint.take_replies())
      fatal_unless(PacketPreview::unmarshal(SharedBytes(bytes)).has_value(), "an endpoint reply must preview");
    if (!association) return;
    association->handle_timeout(now);
    // Each notification is taken as a request to remove the association from the endpoint. The
    // driver's own copy stays, so local calls can still reach it afterwards.
    while (!association->endpoint_notifications.empty()) {
      association->endpoint_notifications.pop_front();
      endpoint.remove_association(*handle);
    }
    for (const auto& bytes : association->gather_outbound(now)) {
      fatal_unless(PacketPreview::unmarshal(SharedBytes(bytes)).has_value(), "a sent packet must preview");
    }
    while (association->poll_event()) {
    }
    // For example, a payload size of 1172 must go with an mtu of 1200; code that changes one has
    // to change the other.
    fatal_unless(association->mtu == association->max_payload_size + 28, "mtu follows the payload size");
    for (const auto& [id, bounds] : association->stream_boundaries)
      fatal_unless(!bounds.empty(), "a retiring stream keeps a boundary");
    for (const auto& [id, skips] : association->deferred_skips)
      fatal_unless(!skips.empty(), "a deferred skip entry holds a record");
    // These three maps count per id, so whoever lowers a count to 0 must also erase its entry.
    for (const auto* counts : {&association->removals_ready, &association->removals_taken,
                               &association->closes_awaiting_reset}) {
      for (const auto& [id, n] : *counts) fatal_unless(n != 0, "a count of 0 has no entry");
    }
    // Checked last, since the timers and the gathering above may themselves have changed the
    // state.
    if (association->state == AssociationState::Closed)
      fatal_unless(!association->poll_timeout().has_value(), "a closed association runs no timer");
  }

  // 0 is the tag an INIT packet carries, and local_aid is the one the association expects on
  // packets sent to it. Without an association both aid choices fall back to 0. The last choice
  // reads four more bytes.
  uint32_t tag_choice(Input& in) {
    switch (in.u8() % 4) {
      case 0: return 0;
      case 1: return association ? association->local_aid : 0;
      case 2: return association ? association->remote_aid : 0;
      default: return in.u32();
    }
  }

  // A TSN near the peer's cumulative TSN, so chunks mostly land in the window.
  uint32_t peer_tsn(Input& in) {
    // One selector value in eight gives an arbitrary TSN. The rest give base - 2 to base + 13:
    // with a base of 100 that is 98 to 113, so old, next and skipped-ahead numbers all occur. The
    // unsigned arithmetic wraps around at 2^32, as TSNs do.
    const uint32_t base = association ? association->peer_cumulative_tsn : 0;
    return (in.u8() & 7) == 0 ? in.u32() : base + 1 + (in.u8() % 16) - 3;
  }

  // The peer's data, its acknowledgements and skips, and its reset
  // requests and answers, with fields near the association's own numbers.
  ChunkPtr data_path_chunk(Input& in) {
    switch (in.u8() % 4) {
      case 0: {
        // The four flag bits are independent, so whole messages, first, middle and last fragments
        // come in any order. Stream ids stay in 0 to 3, the range the local calls use, so both
        // sides meet on the same streams.
        auto data = std::make_unique<ChunkPayloadData>();
        const uint8_t flags = in.u8();
        data->beginning_fragment = flags & 1;
        data->ending_fragment = flags & 2;
        data->unordered = flags & 4;
        data->immediate_sack = flags & 8;
        data->tsn = peer_tsn(in);
        data->stream_identifier = in.u8() % 4;
        data->stream_sequence_number = in.u8() % 8;
        data->payload_type = PayloadProtocolIdentifier::Binary;
        data->user_data = in.bytes(in.u8() % 64 + 1);
        // bytes() comes back empty once the input has run out, whatever length was asked for; one
        // zero byte keeps the DATA chunk from being empty.
        if (data->user_data.size() == 0) data->user_data = SharedBytes(std::vector<uint8_t>{0});
        return data;
      }
      case 1: {
        auto sack = std::make_unique<ChunkSelectiveAck>();
        // Acknowledges 0 to 7 TSNs beyond the current point, which may be more than was ever sent.
        sack->cumulative_tsn_ack = (association ? association->cumulative_tsn_ack_point : 0) + in.u8() % 8;
        sack->advertised_receiver_window_credit = in.u32();
        for (uint8_t n = in.u8() % 3; n > 0; --n) {
          // Gap blocks are offsets from the cumulative TSN: with 100 acknowledged, a start of 3
          // and an end of 5 mean 103 to 105. Blocks are drawn independently, so they may overlap
          // or come out of order.
          const uint16_t start = static_cast<uint16_t>(in.u8() % 8 + 1);
          sack->gap_ack_blocks.push_back({start, static_cast<uint16_t>(start + in.u8() % 4)});
        }
        return sack;
      }
      case 2: {
        auto skip = std::make_unique<ChunkForwardTsn>();
        skip->new_cumulative_tsn = peer_tsn(in);
        // The braces fix the order of the two reads: stream id first, then sequence number.
        for (uint8_t n = in.u8() % 3; n > 0; --n) skip->streams.push_back({static_cast<uint16_t>(in.u8() % 4), in.u8()});
        return skip;
      }
      default: {
        auto reconfig = std::make_unique<ChunkReconfig>();
        if (in.u8() & 1) {
          ParamOutgoingResetRequest request;
          const uint32_t rsn = association && association->peer_last_rsn ? *association->peer_last_rsn : 0;
          // Gives the last number minus 1 up to plus 2. After 50 that is 49 to 52: an older
          // request, a repeat, the next one, and one that skips ahead.
          request.reconfig_request_sequence_number = rsn + in.u8() % 4 - 1;
          request.reconfig_response_sequence_number = association ? association->next_reconfig_rsn - 1 : 0;
          request.sender_last_tsn = peer_tsn(in) - 1;
          // The list may stay empty, which in RFC 6525 asks for a reset of all the streams.
          for (uint8_t n = in.u8() % 3; n > 0; --n) request.stream_identifiers.push_back(in.u8() % 4);
          reconfig->param_a.emplace(std::move(request));
        } else {
          // value_or() evaluates its argument in any case, so with an association four bytes are
          // read even when a reset is outstanding. Making this lazy would shift the meaning of all
          // later bytes in existing corpus inputs.
          const uint32_t rsn = association ? association->outstanding_reset_rsn.value_or(in.u32()) : 0;
          reconfig->param_a.emplace(ParamReconfigResponse(rsn, static_cast<ReconfigResult>(in.u8() % 7)));
        }
        return reconfig;
      }
    }
  }

  // One chunk of a fuzz-chosen kind with fuzz-chosen fields.
  ChunkPtr chunk(Input& in) {
    // Of the twelve values, INIT and the data path take two each and the other kinds one each.
    switch (in.u8() % 12) {
      case 10:
      case 11: return data_path_chunk(in);
      case 0:
      case 1: {
        auto init = std::make_unique<ChunkInit>();
        init->is_ack = in.u8() & 1;
        init->initiate_tag = in.u32();
        init->advertised_receiver_window_credit = in.u32();
        init->num_outbound_streams = in.u16();
        init->num_inbound_streams = in.u16();
        init->initial_tsn = in.u32();
        if (in.u8() & 1) push_supported_extensions_param(init->params);
        if (in.u8() & 1) {
          // Often the cookie the association issued, else fuzz bytes.
          SharedBytes cookie = association && association->issued_cookie && (in.u8() & 1) ? *association->issued_cookie
                                                                                            : in.bytes(in.u8() % 40);
          init->params.emplace_back(ParamStateCookie(cookie));
        }
        return init;
      }
      case 2: {
        auto echo = std::make_unique<ChunkCookieEcho>();
        // The selector byte is read only if a cookie was issued. Returning that very cookie lets a
        // handshake go on, which random bytes would hardly achieve.
        echo->cookie = association && association->issued_cookie && (in.u8() & 1) ? *association->issued_cookie
                                                                                  : in.bytes(in.u8() % 40);
        return echo;
      }
      case 3: return std::make_unique<ChunkCookieAck>();
      case 4: {
        auto hb = std::make_unique<ChunkHeartbeat>();
        hb->params.emplace_back(ParamHeartbeatInfo(in.bytes(in.u8() % 32)));
        return hb;
      }
      case 5: {
        auto abort = std::make_unique<ChunkAbort>();
        for (uint8_t n = in.u8() % 3; n > 0; --n) abort->error_causes.push_back({ErrorCauseCode{in.u16()}, in.bytes(in.u8() % 8)});
        return abort;
      }
      case 6: {
        auto error = std::make_unique<ChunkError>();
        for (uint8_t n = in.u8() % 3; n > 0; --n) error->error_causes.push_back({ErrorCauseCode{in.u16()}, in.bytes(in.u8() % 8)});
        return error;
      }
      case 7: {
        auto shutdown = std::make_unique<ChunkShutdown>();
        // Taken from the full 32-bit range, unlike the SACK's, so it is mostly far from the
        // association's numbers.
        shutdown->cumulative_tsn_ack = in.u32();
        return shutdown;
      }
      case 8: return std::make_unique<ChunkShutdownAck>();
      default: return std::make_unique<ChunkShutdownComplete>();
    }
  }

  void step(Input& in) {
    switch (in.u8() % 5) {
      case 0: {  // whole chunks, one to three in a packet
        Packet p{5000, 5000, tag_choice(in), {}};
        // One packet in eight gets an arbitrary source port, which need not match the address it
        // is said to come from.
        if (in.u8() % 8 == 0) p.source_port = in.u16();
        for (uint8_t n = in.u8() % 3 + 1; n > 0; --n) p.chunks.push_back(chunk(in));
        // A packet that cannot be marshalled is dropped, and finish() does not run for that step.
        if (auto bytes = p.marshal()) datagram(*bytes);
        break;
      }
      case 1: {  // raw bytes after a header of our tag, checksum fixed up
        // 0x1388 is port 5000, twice; then come four bytes of tag and four of checksum, making the
        // 12-byte SCTP common header.
        std::vector<uint8_t> bytes = {0x13, 0x88, 0x13, 0x88, 0, 0, 0, 0, 0, 0, 0, 0};
        const uint32_t tag = tag_choice(in);
        for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<uint8_t>(tag >> (24 - 8 * i));
        const SharedBytes rest = in.bytes(in.u8());
        bytes.insert(bytes.end(), rest.span().begin(), rest.span().end());
        if (in.u8() & 1) {
          // The sum is taken while its own field still holds zeros, as SCTP requires, and is
          // stored lowest byte first, whereas the tag goes highest byte first. Otherwise the field
          // stays zero.
          const uint32_t crc = packet_checksum(bytes);
          for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<uint8_t>(crc >> (8 * i));
        }
        datagram(bytes);
        break;
      }
      case 2:  // time passes: up to about 65 s
        now += std::chrono::milliseconds(in.u16());
        finish();
        break;
      case 3:  // jump to the next deadline exactly
        // The maximum keeps the clock from going back when the deadline has already passed.
        if (association && association->poll_timeout()) now = std::max(now, *association->poll_timeout());
        finish();
        break;
      default: {  // local calls
        if (!association) break;
        const uint16_t id = in.u8() % 4;
        switch (in.u8() % 8) {
          case 0: (void)association->shutdown(); break;
          case 1: association->close(CloseReason::Ended); break;
          case 2: association->abort_out_of_resource(); break;
          case 3: (void)association->open_local_stream(id); break;
          case 4: {
            // Asks for up to 2040 bytes, though never more than the input has left.
            const SharedBytes bytes = in.bytes(in.u8() * 8u);
            (void)association->stream_write(id, bytes.span(), PayloadProtocolIdentifier::Binary);
            break;
          }
          case 5: (void)association->close_stream(id); break;
          default:
            // Reads until no message is left, each into a buffer of exactly its length, so a
            // length reported too small shows up as a failed read.
            while (auto message = association->read_message(id)) {
              std::vector<uint8_t> buffer(message->length());
              fatal_unless(message->read(buffer).has_value(), "a message fits its own length");
            }
            break;
        }
        finish();
        break;
      }
    }
  }
};

// A peer's INIT token for SNAP.
std::vector<uint8_t> token(uint32_t tag, uint32_t tsn) {
  // The token is the bare INIT chunk, without a packet header around it.
  ChunkInit init;
  init.initiate_tag = tag;
  init.advertised_receiver_window_credit = 1048576;
  init.num_outbound_streams = init.num_inbound_streams = 65535;
  init.initial_tsn = tsn;
  push_supported_extensions_param(init.params);
  return *init.marshal();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  Driver d;
  // The starting state: a bare server endpoint, a client in CookieWait, a
  // client in CookieEchoed, or a SNAP association in Established.
  const uint8_t start = in.u8() % 4;
  // With a start of 0 nothing is set up, and an association appears only if the fuzzed packets
  // complete a handshake.
  if (start == 1 || start == 2) {
    auto made = d.endpoint.connect(ClientConfig{TransportConfig::make(262144), {}, {}}, kRemote, d.now);
    fatal_unless(made.has_value(), "a plain connect succeeds");
    d.handle = made->handle;
    d.association.emplace(std::move(made->association));
    // Runs the first round, so the opening packets are gathered and checked before anything
    // arrives.
    d.finish();
    if (start == 2) {
      ChunkInit ack;
      ack.is_ack = true;
      ack.initiate_tag = 0x5eed;
      ack.advertised_receiver_window_credit = 65536;
      ack.num_outbound_streams = ack.num_inbound_streams = 16;
      ack.initial_tsn = 1;
      // A client hands the cookie back without reading it, so any bytes will do.
      ack.params.emplace_back(ParamStateCookie(SharedBytes(std::vector<uint8_t>{1, 2, 3, 4})));
      // The tag has to be the association's own local_aid for the packet to be accepted as meant
      // for it.
      Packet p{5000, 5000, d.association->local_aid, {}};
      p.chunks.push_back(std::make_unique<ChunkInit>(ack));
      d.datagram(*p.marshal());
      fatal_unless(d.association->state == AssociationState::CookieEchoed, "the INIT-ACK is taken");
    }
  } else if (start == 3) {
    // Two tokens with different tags and first TSNs stand in for the INIT exchange, so no
    // handshake packet is fed here.
    auto made = d.endpoint.connect(
        ClientConfig{TransportConfig::make(262144), token(0x1234, 10), token(0x5678, 20)}, kRemote, d.now);
    fatal_unless(made.has_value(), "a SNAP connect succeeds");
    d.handle = made->handle;
    d.association.emplace(std::move(made->association));
    d.finish();
  }
  // The cap of 64 steps bounds the time a long input can take. The last step may run past the end
  // of the input and then reads zeros.
  for (int steps = 0; steps < 64 && !in.done(); ++steps) d.step(in);
  return 0;
}
