// The media receive path: one RTP datagram from the peer through header
// checks, SSRC binding, replay refusal, SRTP, repair unwrapping and RED
// restoration into the depacketizing buffers. Nothing here fails the
// session: whatever does not fit is dropped and counted.
#include <algorithm>

#include "engine/media/rtp/extension_codec.h"
#include "engine/media/rtp/red.h"
#include "engine/media/session/payload_lookup.h"
#include "engine/media/session/session.h"

namespace telvo::media {

namespace {

// The payload parameters of the peer's SSRC-0 probe padding.
sdp::PayloadParams probe_params(Pt pt) {
  sdp::PayloadParams p;
  p.pt = pt;
  p.codec = sdp::Codec::Null;
  p.clock_rate = 90000;
  p.fb_transport_cc = true;
  return p;
}

// Whether `media` takes packets of `rid` (none: packets without a rid).
bool accepts_rid(const Media& media, const std::optional<Rid>& rid) {
  // A line without a rid list takes only packets without a rid. A line with a list takes only
  // packets naming one of its entries, so a packet without a rid is refused there.
  const auto& rids = media.recv_rids();
  if (!rid) return !rids.has_value();
  return rids && std::ranges::find(*rids, *rid) != rids->end();
}

// A repair packet names its stream in rid_repair, so main and repair packets of one stream give
// the same rid.
std::optional<Rid> rid_of(const RtpHeader& h) { return h.ext_vals.rid ? h.ext_vals.rid : h.ext_vals.rid_repair; }

}  // namespace

// Both failures add to rtp_dropped_; the outcome tells an unreadable header from a packet refused
// later.
RtpOutcome Session::handle_rtp(Instant now, std::span<const uint8_t> datagram) {
  auto header = RtpHeader::parse(datagram, extensions_);
  if (!header) {
    ++rtp_dropped_;
    return RtpOutcome::Malformed;
  }
  if (!receive_rtp(now, datagram, std::move(*header))) {
    ++rtp_dropped_;
    return RtpOutcome::Dropped;
  }
  return RtpOutcome::Taken;
}

// Ties a new SSRC to the stream that the packet's mid and rid name. The caller must have checked
// that the mid is present. Failure is silent: receive_rtp repeats its lookup to learn whether a
// binding came about.
void Session::bind_by_mid(const RtpHeader& h) {
  Media* media = media_by_mid(*h.ext_vals.mid);
  if (!media) return;
  const sdp::PayloadParams* entry = find_payload_params(codecs_.params(), h.payload_type);
  if (!entry) return;
  // RED travels on the main SSRC, so both payload types identify a main packet.
  const bool main = entry->pt == h.payload_type || entry->red_pt == h.payload_type;
  const std::optional<Rid> rid = rid_of(h);
  if (!accepts_rid(*media, rid)) return;
  const bool nack = entry->rtx_pt.has_value();
  const StreamRx* found = streams_rx_.find_stream(media->mid(), rid);
  // A new stream would add an SSRC to a line that holds its limit already.
  if (!found && !streams_rx_.has_room(media->mid(), h.ssrc)) return;
  // A main packet may create the stream or move it to a new SSRC, keeping the repair SSRC already
  // known. A repair packet can only add its SSRC to an existing stream, because the update needs
  // the main SSRC too; arriving first, it binds nothing.
  if (main) {
    streams_rx_.update_stream_ssrc(media->mid(), rid, h.ssrc, found ? found->repair_ssrc() : std::nullopt,
                                   buffers_[media->mid()], nack);
  } else if (found) {
    streams_rx_.update_stream_ssrc(media->mid(), rid, found->ssrc(), h.ssrc, buffers_[media->mid()], nack);
  }
}

// Recognises padding sent on a repair SSRC before its main stream is known. It needs a mid, a
// repaired rid and no plain rid, which lets receive_rtp count it under the line without having a
// stream.
bool Session::is_unbound_repair_padding(const RtpHeader& h) {
  if (!h.padding || !h.ext_vals.mid || h.ext_vals.rid || !h.ext_vals.rid_repair) return false;
  const Media* media = media_by_mid(*h.ext_vals.mid);
  const sdp::PayloadParams* entry = find_payload_params(codecs_.params(), h.payload_type);
  return media && entry && entry->rtx_pt && accepts_rid(*media, h.ext_vals.rid_repair);
}

// Returns true once the packet is taken up, even if it yields no media, as with padding or probes.
// The header is taken by value because a repair packet's header is rewritten below into that of
// the original.
bool Session::receive_rtp(Instant now, std::span<const uint8_t> datagram, RtpHeader h) {
  if (h.ext_vals.abs_send_time) h.ext_vals.abs_send_time = unwrap_abs_send_time(*h.ext_vals.abs_send_time, now);

  // Which media line and stream the SSRC belongs to.
  std::optional<SsrcOwner> owner;
  if (h.ssrc.value == 0) {
    // Rebuilt when the probe's payload type changes, so that entry->pt matches the header and the
    // packet is not taken for a repair by its payload type.
    if (!probe_params_ || probe_params_->pt != h.payload_type) probe_params_ = probe_params(h.payload_type);
    if (!streams_rx_.stream(Ssrc{0}))
      streams_rx_.stream_rx_or_insert(Ssrc{0}, std::nullopt, Mid::probe(), std::nullopt, true);
    owner = SsrcOwner{Mid::probe(), Ssrc{0}};
  } else {
    auto bound = streams_rx_.mid_for_ssrc(now, h.ssrc);
    // Only an SSRC without a stream is worth binding. If that fails, the second lookup supplies
    // the error that the branches below sort out.
    if (!bound && bound.error() == Unbound::NoStream && h.ext_vals.mid) {
      bind_by_mid(h);
      bound = streams_rx_.mid_for_ssrc(now, h.ssrc);
    }
    // Past this chain owner is empty only for unbound repair padding. Packets over a line's SSRC
    // limit get their own counter on top of the general one in handle_rtp.
    if (bound) {
      owner = *bound;
    } else if (bound.error() == Unbound::LineFull ||
               (is_unbound_repair_padding(h) && !streams_rx_.has_room(*h.ext_vals.mid, h.ssrc))) {
      ++dropped_over_ssrc_limit_;
      return false;
    } else if (!is_unbound_repair_padding(h)) {
      return false;
    }
  }
  if (!srtp_rx_) return false;

  const sdp::PayloadParams* entry = h.ssrc.value == 0 ? (probe_params_ ? &*probe_params_ : nullptr)
                                                      : find_payload_params(codecs_.params(), h.payload_type);
  if (!entry) return false;
  const uint32_t clock_rate = entry->codec == sdp::Codec::G722 ? 8000 : entry->clock_rate;
  const bool red = entry->red_pt == h.payload_type;
  StreamRx* stream = owner ? streams_rx_.stream(owner->main_ssrc) : nullptr;
  // The payload type alone can show a repair, even before the SSRC is known as one: with media on
  // 96 and RTX on 97, a packet with 97 counts as a repair.
  const bool repair = (stream && stream->repair_ssrc() == h.ssrc) || (h.payload_type != entry->pt && !red);

  // Replays and duplicates are refused before any decryption work.
  ReceiveRegisters& registers = streams_rx_.registers();
  const auto ssrc_window = [&]() -> const ReceiveRegister* {
    auto it = registers.find(h.ssrc);
    return it == registers.end() ? nullptr : &it->second.window;
  };
  // A number that cannot be placed next to the newest one (it would lie
  // before roll-over 0) is dropped rather than wrapped to the top.
  std::optional<SeqNo> extended;
  if (stream) {
    extended = stream->extend_seq(h.sequence_number, repair, registers);
  } else {
    const ReceiveRegister* window = ssrc_window();
    extended = extend_u16_seq(window ? std::optional(window->newest.value) : std::nullopt, h.sequence_number);
  }
  if (!extended) return false;
  // n includes the roll-overs: with 65534 as the newest, a wire value of 3 becomes 65539. SRTP
  // needs this full index to open the packet, so it has to be settled before unprotect_rtp.
  SeqNo n = *extended;
  if (stream) {
    // Repairs are numbered apart from the main packets and are checked against a replay window. A
    // main packet must still be unseen in the NACK register, and a stream without a register takes
    // none.
    if (repair) {
      const ReceiveRegister* window =
          h.padding ? ssrc_window() : (stream->repair_window() ? &*stream->repair_window() : nullptr);
      if (window && window->refuses(n)) return false;
    } else if (!stream->nack_register() || !stream->nack_register()->is_unseen(n)) {
      return false;
    }
  } else if (const ReceiveRegister* window = ssrc_window(); window && window->refuses(n)) {
    return false;
  }

  auto plain = srtp_rx_->unprotect_rtp(datagram, h.header_length, h.ssrc, n);
  if (!plain) return false;
  std::span<const uint8_t> payload = *plain;
  // The padding length is the last byte of the decrypted payload and counts itself: 10 bytes
  // ending in 4 leave 6. The test against the size keeps the subtraction from wrapping.
  if (h.padding) {
    if (payload.empty() || payload.back() > payload.size()) return false;
    payload = payload.first(payload.size() - payload.back());
    // Without a stream nothing could take media, so only a packet that is padding throughout may
    // pass.
    if (!stream && !payload.empty()) return false;
  }
  if (raw_packets_) raw_packets_->push_back(RawPacket{RawPacket::RtpRx{h, {payload.begin(), payload.end()}}});

  if (h.ext_vals.transport_cc) {
    const std::optional<TwccSeq> newest = twcc_recv_.max_seq();
    const auto t = extend_u16_seq(newest ? std::optional(newest->value) : std::nullopt, *h.ext_vals.transport_cc);
    // A number more than 32768 ahead of the newest is not recorded, though the packet itself goes
    // on. With 100 as the newest, 32868 is recorded and 32869 is not.
    if (t && (!newest || t->value <= newest->value + 32768)) twcc_recv_.update_seq(TwccSeq{t->value}, now);
  }
  // Without a binding the packet is repair padding of a line its mid names.
  const Mid& line = owner ? owner->mid : *h.ext_vals.mid;
  // Comes after SRTP has opened the packet, so a datagram that fails there is not entered under
  // this number.
  extend_seq_for_ssrc(registers, h.ssrc, n, line, now);
  if (!stream) return true;

  // A repair is registered twice: here under its own number, and again below under the number of
  // the packet it restores.
  RegisteredPacket registered = stream->register_packet(now, h.timestamp, clock_rate, repair, n, repair);
  if (repair) {
    if (payload.empty()) return true;
    // RFC 4588: the original sequence number leads the payload; a payload
    // too short to hold it repairs nothing.
    auto rtx = parse_rtx_payload(payload);
    if (!rtx) return false;
    payload = rtx->second;
    // From here the packet is handled as if the original had arrived. An RTX packet with number
    // 500 and payload type 97 whose payload starts 0x04 0xD2 becomes packet 1234 with payload type
    // 96. The timestamp stays, since RTX keeps the original's.
    h.sequence_number = rtx->first;
    h.ssrc = stream->ssrc();
    h.payload_type = entry->pt;
    h.ext_vals.rid = h.ext_vals.rid_repair;
    h.ext_vals.rid_repair.reset();
    // Extended against the main stream's numbers this time; n still held the repair number.
    const auto original = stream->extend_seq(h.sequence_number, false, registers);
    if (!original) return false;
    n = *original;
    extend_seq_for_ssrc(registers, stream->ssrc(), n, line, now);
    registered = stream->register_packet(now, h.timestamp, clock_rate, false, n, true);
  }

  // Taken after the RTX prefix is gone but before RED is split, so the byte counts include the
  // redundant blocks.
  const size_t delivered_length = payload.size();
  std::vector<ReceivedPacket> restored;
  if (red && !settings_.rtp_mode) {
    auto split = split_red_blocks(payload, entry->pt);
    if (!split) return false;
    // Must precede restore_red, which compares each block's payload type with the header's and
    // copies the header for restored packets.
    h.payload_type = entry->pt;
    restore_red(*stream, h, n, registered, split->redundant, now, restored);
    payload = split->primary;
  }
  // Probe packets have done their work in the registers and TWCC and have no media line to go to.
  // A stream was found only through owner, so owner is set here.
  if (owner->main_ssrc.value == 0) return true;

  Media* media = media_by_mid(owner->mid);
  if (!media) return false;
  media_bytes_received_ += delivered_length;
  stream->stats.bytes += delivered_length;
  ++stream->stats.packets;
  std::optional<SenderInfo> sender_info;
  if (stream->last_sender_report) sender_info = stream->last_sender_report->info;
  const MediaTime time{registered.extended_timestamp, Frequency{registered.clock_rate}};
  ReceivedPacket packet{std::move(h), n, time, now, SharedBytes::copy_of(payload), sender_info};
  if (settings_.rtp_mode) {
    // rtp_packet_ holds one packet, which the next new one replaces, so it has to be collected
    // between datagrams. A duplicate is taken but not handed out.
    if (registered.is_new) rtp_packet_ = std::move(packet);
    return true;
  }
  const auto [audio_limit, video_limit] = settings_.reorder_limits;
  DepacketizingBuffers& buffers = buffers_[media->mid()];
  route_to_depacketizer(buffers, media->receives(), stream->rid(), std::move(packet), audio_limit, video_limit,
                        codecs_.params());
  for (auto& restored_packet : restored) {
    restored_packet.sender_info = sender_info;
    route_to_depacketizer(buffers, media->receives(), stream->rid(), std::move(restored_packet), audio_limit,
                          video_limit, codecs_.params());
  }
  return true;
}

// Recovers lost packets from the redundant blocks of a RED packet. A block carries only a
// timestamp offset, so its sequence number is worked out from the neighbours in the stream's
// history. Whenever the number is not certain enough, the block is skipped and the loss stays for
// other repair.
void Session::restore_red(StreamRx& stream, const RtpHeader& h, SeqNo n, const RegisteredPacket& primary,
                          std::span<const RedBlock> blocks, Instant now, std::vector<ReceivedPacket>& restored) {
  using Entry = StreamRx::HistoryEntry;
  for (const RedBlock& block : blocks) {
    if (block.pt != h.payload_type || block.timestamp_offset == 0) continue;
    // Keeps the unsigned subtraction below from wrapping near the start of the timeline.
    if (block.timestamp_offset > primary.extended_timestamp) continue;
    const uint64_t t = primary.extended_timestamp - block.timestamp_offset;
    const auto& nack = stream.nack_register();
    if (!nack) continue;
    const auto& history = stream.history();
    // A packet with this timestamp is already in the history, so the block brings nothing new.
    if (std::ranges::any_of(history, [&](const Entry& e) { return e.extended_timestamp == t; })) continue;
    const Entry* prev = nullptr;
    const Entry* next = nullptr;
    // Finds the closest neighbours around t: the highest number with an earlier timestamp and the
    // lowest with a later one. The history's order does not matter.
    for (const Entry& e : history) {
      if (e.extended_timestamp < t && (!prev || e.seq >= prev->seq)) prev = &e;
      if (e.extended_timestamp > t && (!next || e.seq < next->seq)) next = &e;
    }
    if (!prev || !next || next->seq.value <= prev->seq.value + 1) continue;
    // The primary may lie at most 9 past the earlier neighbour: with prev at 100, n must be within
    // 100 to 109.
    if (n < prev->seq || n.value > prev->seq.value + 9) continue;
    // Only numbers the register covers can be missing (below its first
    // number nothing is unseen): the walk stays within its span, however
    // far apart the history's neighbours lie.
    std::vector<SeqNo> missing;
    const uint64_t from = std::max(prev->seq.value + 1, nack->first().value);
    const uint64_t to = std::min(next->seq.value, nack->newest().value + 1);
    for (uint64_t m = from; m < to; ++m) {
      if (nack->is_unseen(SeqNo{m})) missing.push_back(SeqNo{m});
    }
    if (missing.empty()) continue;
    SeqNo m = missing.front();
    // A single missing number needs no further proof. With several, the timestamps must be evenly
    // spaced to tell them apart: prev 100 at 48000 and next 103 at 50880 give a step of 960, so a
    // block at 49920 is number 102.
    if (missing.size() > 1) {
      const uint64_t gap = next->seq.value - prev->seq.value;
      const uint64_t span = next->extended_timestamp - prev->extended_timestamp;
      // A span smaller than the gap would make step zero and the division below fail.
      if (span < gap || span % gap != 0) continue;
      const uint64_t step = span / gap;
      if ((t - prev->extended_timestamp) % step != 0) continue;
      m = SeqNo{prev->seq.value + (t - prev->extended_timestamp) / step};
      if (!nack->is_unseen(m)) continue;
    }
    // The block's number may trail the primary by at most 8: for n of 110, nothing below 102 is
    // restored.
    if (n < m || n.value > m.value + 8) continue;
    stream.update_receive_registers(m, t);
    RtpHeader header = h;
    // The rest of the header is the primary's; the block's own time travels in the MediaTime.
    header.sequence_number = m.wire();
    restored.push_back(ReceivedPacket{std::move(header), m, MediaTime{t, Frequency{primary.clock_rate}}, now,
                                      SharedBytes::copy_of(block.data), std::nullopt});
  }
}

// Hands out one frame per call, the first that is ready in the order of the media lines, so a
// caller repeats it until it returns nothing.
std::optional<ReceivedFrame> Session::poll_frame(Instant now) {
  for (const Media& media : media_) {
    auto line = buffers_.find(media.mid());
    // Looked up with find, because indexing would create an empty entry for a line that has
    // received nothing.
    if (line == buffers_.end()) continue;
    for (auto& [key, buffer] : line->second) {
      if (auto popped = buffer.pop(now, settings_.hold_back)) {
        return ReceivedFrame{media.mid(), key.first, key.second, std::move(*popped)};
      }
    }
  }
  return std::nullopt;
}

}  // namespace telvo::media
