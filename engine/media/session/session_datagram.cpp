// The send path's last step: the pacer's chosen queue gives one packet
// (a resend, a regular packet or padding), which is written with its
// header extensions, protected with SRTP and counted. RTCP always goes
// first.
#include <algorithm>

#include "engine/common/fatal.h"
#include "engine/media/rtcp/rtcp_compound.h"
#include "engine/media/rtp/extension_codec.h"
#include "engine/media/rtp/rtp_header.h"
#include "engine/media/session/session.h"

namespace telvo::media {

namespace {

// Capacity reserved up front, not a limit: a longer packet makes the vector grow.
constexpr size_t kSendBufferSize = 2000;

}  // namespace

// Yields at most one datagram per call. An empty result covers both an idle pacer and a chosen
// queue that cannot be served, for instance because its stream or media line is gone.
std::optional<std::vector<uint8_t>> Session::poll_datagram(Instant now) {
  // media_deadline uses this instant for work that should run at once, so it is no clock reading
  // to stamp a packet with.
  if (now == beginning_of_time()) return std::nullopt;
  RtcpWrittenFn log_rtcp;
  if (raw_packets_)
    log_rtcp = [this](const Rtcp& item) { raw_packets_->push_back(RawPacket{RawPacket::RtcpTx{item}}); };
  // Comes before the closing_ test, so queued feedback can still leave while the session closes.
  // srtp_tx_ may still be null here; its own test follows.
  if (auto rtcp = write_rtcp_compound(feedback_, settings_.mtu, srtp_tx_.get(), log_rtcp)) return rtcp;
  if (closing_ || !srtp_tx_) return std::nullopt;

  const auto queue = pacer_.poll_queue();
  if (!queue) return std::nullopt;
  StreamTx* stream = stream_tx_by_mid_rid(*queue);
  if (!stream) return std::nullopt;
  const Media* media = media_by_mid(stream->mid());
  if (!media) return std::nullopt;
  const bool twcc = media->extensions().contains(sdp::Extension(sdp::Extension::Kind::TransportWideCc));

  auto next = stream->next_packet(now);
  if (!next) return std::nullopt;
  RtpPacket& packet = *next->packet;
  const sdp::PayloadParams* params = codecs_.find(packet.pt);
  const bool regular = next->kind == NextPacket::Kind::Regular;
  if (!params) {
    if (regular) stream->sent(*next, now, packet.pt, false);  // dropped, never sent
    return std::nullopt;
  }

  // Header values: mid and rid ride along until the peer acknowledges the
  // stream; a resend names the stream it repairs.
  if (!stream->main_acked) {
    // Written into the packet, not just this header, so both branches below pick the values up
    // when they copy packet.ext_vals.
    packet.ext_vals.mid = stream->mid();
    packet.ext_vals.rid = stream->rid();
  }
  RtpHeader header;
  // A resend carries the original's marker (RFC 4588 section 4): the
  // receiver restores the packet from it, and a frame's last packet
  // without its marker never completes the frame.
  header.marker = next->kind != NextPacket::Kind::BlankPadding && packet.marker;
  header.timestamp = packet.time;
  SeqNo seq;
  Ssrc ssrc;
  if (regular) {
    header.payload_type = packet.pt;
    seq = packet.seq;
    ssrc = packet.ssrc;
    header.ext_vals = packet.ext_vals;
    // A packet sent as RED, or with a codec that has no RTX payload type, is marked as one that
    // cannot be resent on request.
    packet.nackable = params->rtx_pt.has_value() && params->red_pt != packet.pt;
    // G.722 samples at 16 kHz but its RTP clock is fixed at 8000 by RFC 3551.
    packet.clock_rate = params->codec == sdp::Codec::G722 ? 8000 : params->clock_rate;
  } else {
    // Everything but a regular packet leaves on the RTX SSRC under the RTX payload type, so
    // next_packet must not offer one for a stream that lacks either.
    fatal_unless(params->rtx_pt.has_value(), "PT for resend or blank");
    fatal_unless(stream->rtx().has_value(), "Should have RTX SSRC for resends");
    header.payload_type = *params->rtx_pt;
    seq = next->rtx_seq;
    ssrc = *stream->rtx();
    header.ext_vals = packet.ext_vals;
    // The header has its own copy of the values, so swapping rid for the repaired rid leaves the
    // packet's rid in place.
    header.ext_vals.rid.reset();
    header.ext_vals.rid_repair = stream->rid();
    if (!stream->rtx_acked) header.ext_vals.mid = stream->mid();
  }
  header.sequence_number = seq.wire();
  header.ssrc = ssrc;
  if (media->extensions().contains(sdp::Extension(sdp::Extension::Kind::AbsSendTime))) {
    header.ext_vals.abs_send_time = now;
  }
  // The counter is 64 bits wide and the wire carries the low 16: number 65537 goes out as 1, while
  // twcc_send_ records 65537. It advances after the last early return, so a choice given up above
  // leaves no gap in the numbers.
  const uint64_t twcc_seq = twcc_seq_;
  if (twcc) header.ext_vals.transport_cc = static_cast<uint16_t>(twcc_seq_++);

  send_buffer_.clear();
  send_buffer_.reserve(kSendBufferSize);
  const size_t header_length = header.write_to(send_buffer_, media->extensions());
  size_t payload_size = 0;
  switch (next->kind) {
    case NextPacket::Kind::Resend:
    case NextPacket::Kind::RtxPadding:
      // The RTX payload opens with the original sequence number, high byte first: 70000 is 4464 on
      // the wire, written as 0x11 0x70.
      send_buffer_.push_back(static_cast<uint8_t>(packet.seq.value >> 8));
      send_buffer_.push_back(static_cast<uint8_t>(packet.seq.value));
      send_buffer_.insert(send_buffer_.end(), packet.payload.begin(), packet.payload.end());
      payload_size = 2 + packet.payload.size();
      break;
    case NextPacket::Kind::Regular:
      send_buffer_.insert(send_buffer_.end(), packet.payload.begin(), packet.payload.end());
      payload_size = packet.payload.size();
      break;
    case NextPacket::Kind::BlankPadding:
      payload_size = rtp_write_padding(send_buffer_, header_length, next->padding);
      break;
  }

  const Pt main_pt = packet.pt;
  const bool padding = next->kind == NextPacket::Kind::RtxPadding || next->kind == NextPacket::Kind::BlankPadding;
  // From here on only the copied header, ssrc and seq and the written buffer are used, no longer
  // the stream's packet.
  stream->sent(*next, now, main_pt, params->rtx_pt.has_value());
  pacer_.register_send(now, payload_size, *queue);

  const std::span<const uint8_t> written(send_buffer_);
  if (raw_packets_) {
    const auto payload = written.subspan(header_length);
    raw_packets_->push_back(RawPacket{RawPacket::RtpTx{header, {payload.begin(), payload.end()}}});
  }
  auto protected_packet =
      srtp_tx_->protect_rtp(written.first(header_length), written.subspan(header_length), ssrc, seq);
  if (twcc) twcc_send_.register_send(TwccSeq{twcc_seq}, now, static_cast<uint16_t>(payload_size));
  // Padding counts for the pacer and for TWCC but not as media. A resend is not padding, so it
  // does spend budget and adds to the media bytes.
  if (!padding) {
    if (budget_) budget_->spend(payload_size, now);
    media_bytes_sent_ += payload_size;
  }
  return protected_packet;
}

}  // namespace telvo::media
