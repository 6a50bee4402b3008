/*
 * Builds SCTP packets and chunk records for the codec tests and reads datagrams back into chunks.
 * packet_with puts a fixed common header before a chunk area and lets with_checksum fill in the
 * checksum, so its result can go straight to read_chunks, which previews the packet and then
 * decodes the chunk area. sample_init and sample_data give plain records that a caller may alter,
 * and every_decodable_chunk starts from them to build its list. The helpers share no state, so
 * changing one returned record does not affect a later call.
 */
#pragma once
// Decoding helpers and one record of every chunk kind, for the SCTP tests.
#include <vector>

#include "engine/sctp/chunks/chunk_abort.h"
#include "engine/sctp/chunks/chunk_cookie_ack.h"
#include "engine/sctp/chunks/chunk_cookie_echo.h"
#include "engine/sctp/chunks/chunk_error.h"
#include "engine/sctp/chunks/chunk_forward_tsn.h"
#include "engine/sctp/chunks/chunk_heartbeat.h"
#include "engine/sctp/chunks/chunk_heartbeat_ack.h"
#include "engine/sctp/chunks/chunk_iforward_tsn.h"
#include "engine/sctp/chunks/chunk_init.h"
#include "engine/sctp/chunks/chunk_payload_data.h"
#include "engine/sctp/chunks/chunk_reconfig.h"
#include "engine/sctp/chunks/chunk_selective_ack.h"
#include "engine/sctp/chunks/chunk_shutdown.h"
#include "engine/sctp/chunks/chunk_shutdown_ack.h"
#include "engine/sctp/chunks/chunk_shutdown_complete.h"
#include "engine/sctp/packet/packet.h"
#include "engine/sctp/params/param_chunk_list.h"
#include "engine/sctp/params/param_forward_tsn_supported.h"
#include "engine/sctp/params/param_heartbeat_info.h"
#include "engine/sctp/params/param_outgoing_reset_request.h"
#include "engine/sctp/params/param_random.h"
#include "engine/sctp/params/param_reconfig_response.h"
#include "engine/sctp/params/param_requested_hmac_algorithm.h"
#include "engine/sctp/params/param_state_cookie.h"
#include "engine/sctp/params/param_supported_address_types.h"
#include "engine/sctp/params/param_supported_extensions.h"
#include "engine/sctp/params/param_unknown.h"
#include "tests/engine/sctp/test_bytes.h"

namespace telvo::sctp::testing {

// Stores the right checksum into a packet's bytes 8 to 11.
inline std::vector<uint8_t> with_checksum(std::vector<uint8_t> packet) {
  // The sum is taken before the field is written; packet_with hands these four bytes over as zero.
  // The packet must hold at least the 12 header bytes, because the writes below are not
  // bounds-checked.
  const uint32_t crc = packet_checksum(packet);
  // Lowest byte first: a sum of 0x11223344 is stored as 44 33 22 11.
  for (size_t i = 0; i < 4; ++i) packet[8 + i] = static_cast<uint8_t>(crc >> (8 * i));
  return packet;
}

// A packet of port 5000 to 5000, tag 1, with the given chunk area.
inline std::vector<uint8_t> packet_with(const std::vector<uint8_t>& chunk_area) {
  // The chunk area is appended as it stands, so the caller supplies any chunk padding.
  return with_checksum(concat(hex("13 88 13 88 00 00 00 01 00 00 00 00"), chunk_area));
}

// The first two reading steps, as the endpoint and association run them.
inline SctpResult<std::vector<ChunkPtr>> read_chunks(const std::vector<uint8_t>& datagram) {
  auto preview = PacketPreview::unmarshal(SharedBytes(datagram));
  // A failed preview ends the read with its own error, as there are then no chunk_bytes to decode.
  if (!preview) return std::unexpected(preview.error());
  return Packet::unmarshal_chunks(preview->chunk_bytes);
}

// INIT and INIT ACK get the same fields and differ only in the flag. The four bytes of the tag all
// differ, so a mistake in byte order changes the value.
inline ChunkInit sample_init(bool is_ack) {
  ChunkInit init;
  init.is_ack = is_ack;
  init.initiate_tag = 0x01020304;
  init.advertised_receiver_window_credit = 131072;
  init.num_outbound_streams = 1024;
  init.num_inbound_streams = 65535;
  init.initial_tsn = 77;
  init.params.emplace_back(ParamSupportedExtensions({ChunkType::Reconfig, ChunkType::ForwardTsn}));
  return init;
}

// Both fragment flags are set, so the record is a whole message in one chunk.
inline ChunkPayloadData sample_data(std::vector<uint8_t> payload) {
  ChunkPayloadData data;
  data.beginning_fragment = data.ending_fragment = true;
  data.tsn = 1;
  data.stream_identifier = 2;
  data.stream_sequence_number = 7;
  data.payload_type = PayloadProtocolIdentifier::Binary;
  data.user_data = SharedBytes(std::move(payload));
  return data;
}

// One record of every chunk kind that the reader decodes, and inside them
// every parameter and cause kind.
inline std::vector<ChunkPtr> every_decodable_chunk() {
  std::vector<ChunkPtr> out;
  auto data = sample_data(hex("61 62 63 64 65"));
  // With the two fragment flags from sample_data, all four flags are now set. The five payload
  // bytes make a DATA chunk of 16 + 5 = 21 bytes, which needs three bytes of padding.
  data.unordered = data.immediate_sack = true;
  out.push_back(std::make_unique<ChunkPayloadData>(data));

  auto init = sample_init(false);
  // These parameters follow the extension list that sample_init already added. Values of three and
  // five bytes give lengths of 7 and 9, so parameters in the middle of the chunk need one and
  // three bytes of padding.
  init.params.emplace_back(ParamHeartbeatInfo(shared_hex("01 02 03")));
  init.params.emplace_back(ParamStateCookie(shared_hex("AA BB CC DD EE")));
  init.params.emplace_back(ParamRandom(shared_hex("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 10 20 30 40 50 60 70 80 90 A0 B0 C0 D0 E0 F0 00")));
  init.params.emplace_back(ParamChunkList({ChunkType::Init, ChunkType::Abort, static_cast<ChunkType>(77)}));
  init.params.emplace_back(ParamForwardTsnSupported());
  ParamSupportedAddressTypes addresses;
  addresses.address_types = {ParamType::Ipv4Addr, ParamType::Ipv6Addr, ParamType::from_number(0x1234)};
  init.params.emplace_back(addresses);
  ParamRequestedHmacAlgorithm hmac;
  hmac.available_algorithms = {HmacAlgorithm::HmacSha256, HmacAlgorithm::HmacSha128};
  init.params.emplace_back(hmac);
  // Kept as a named record because both RE-CONFIG chunks below carry it again.
  ParamOutgoingResetRequest reset;
  reset.reconfig_request_sequence_number = 9;
  reset.reconfig_response_sequence_number = 8;
  reset.sender_last_tsn = 7;
  reset.stream_identifiers = {1, 3, 5};
  init.params.emplace_back(reset);
  init.params.emplace_back(ParamReconfigResponse(4, ReconfigResult::InProgress));
  // The top two bits of 0x8123 are 10, which in SCTP tells a receiver that does not know the type
  // to skip the parameter and read on.
  init.params.emplace_back(ParamUnknown(0x8123, shared_hex("AA")));
  out.push_back(std::make_unique<ChunkInit>(init));
  out.push_back(std::make_unique<ChunkInit>(sample_init(true)));

  ChunkSelectiveAck sack;
  sack.cumulative_tsn_ack = 100;
  sack.advertised_receiver_window_credit = 5000;
  // Gap blocks are offsets from the cumulative TSN: with 100 they cover 102 to 103 and 105 to 109,
  // leaving 101 and 104 missing.
  sack.gap_ack_blocks = {{2, 3}, {5, 9}};
  sack.duplicate_tsn = {98, 99};
  out.push_back(std::make_unique<ChunkSelectiveAck>(sack));

  ChunkHeartbeat heartbeat;
  heartbeat.params.emplace_back(ParamHeartbeatInfo(shared_hex("DE AD BE EF 01")));
  out.push_back(std::make_unique<ChunkHeartbeat>(heartbeat));

  ChunkAbort abort;
  // One cause is empty and the other carries three bytes, so both forms occur in one chunk.
  abort.error_causes.push_back({ErrorCauseCode{4}, {}});
  abort.error_causes.push_back({ErrorCauseCode{13}, shared_hex("41 42 43")});
  out.push_back(std::make_unique<ChunkAbort>(abort));

  ChunkShutdown shutdown;
  // The largest TSN; the one after it wraps to 0.
  shutdown.cumulative_tsn_ack = 0xFFFFFFFF;
  out.push_back(std::make_unique<ChunkShutdown>(shutdown));
  out.push_back(std::make_unique<ChunkShutdownAck>());

  ChunkError error;
  // The bound is inclusive, giving 15 causes without a value; the next line adds a sixteenth with
  // one byte.
  for (uint16_t code = 0; code <= 14; ++code) error.error_causes.push_back({ErrorCauseCode{code}, {}});
  error.error_causes.push_back({ErrorCauseCode{99}, shared_hex("01")});
  out.push_back(std::make_unique<ChunkError>(error));

  ChunkCookieEcho echo;
  echo.cookie = shared_hex("C0 0C 1E 5A 17");
  out.push_back(std::make_unique<ChunkCookieEcho>(echo));
  out.push_back(std::make_unique<ChunkCookieAck>());
  out.push_back(std::make_unique<ChunkShutdownComplete>());

  ChunkReconfig reconfig;
  reconfig.param_a.emplace(ParamReconfigResponse(3, ReconfigResult::SuccessPerformed));
  reconfig.param_b.emplace(reset);
  out.push_back(std::make_unique<ChunkReconfig>(reconfig));
  // Only param_a is set here, covering the form with one parameter beside the form with two.
  ChunkReconfig single;
  single.param_a.emplace(reset);
  out.push_back(std::make_unique<ChunkReconfig>(single));

  ChunkForwardTsn forward;
  forward.new_cumulative_tsn = 55;
  forward.streams = {{1, 2}, {3, 4}};
  out.push_back(std::make_unique<ChunkForwardTsn>(forward));

  ChunkIForwardTsn iforward;
  iforward.new_cumulative_tsn = 56;
  // 70000 does not fit in 16 bits: a codec that cut the message identifier down would return 4464.
  iforward.streams = {{1, true, 70000}, {2, false, 3}};
  out.push_back(std::make_unique<ChunkIForwardTsn>(iforward));
  return out;
}

}  // namespace telvo::sctp::testing
