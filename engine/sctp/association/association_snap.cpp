// An association made Established from two pre-exchanged INIT chunks.
#include <algorithm>

#include "engine/sctp/association/association.h"

namespace telvo::sctp {

// Only the tag and initial TSN are read from `local_init`; our stream limits come from `config`,
// so the two must agree.
SctpResult<Association> Association::from_snap(const TransportConfigPtr& config, uint32_t max_payload_size, SocketAddr remote,
                                               const ChunkInit& local_init, const ChunkInit& remote_init,
                                               std::shared_ptr<RandomSource> random) {
  // Each end compares the same two tags from its own view: with 5 and 9, the holder of 5 is
  // Server, the other Client.
  const Side side = local_init.initiate_tag <= remote_init.initiate_tag ? Side::Server : Side::Client;
  Association a(config, max_payload_size, remote, side, local_init.initiate_tag, local_init.initial_tsn,
                std::move(random));
  // Our inbound is the peer's outbound: 1024 here against 256 there gives 256.
  a.inbound_streams = std::min(config->inbound_streams, remote_init.num_outbound_streams);
  a.outbound_streams = std::min(config->outbound_streams, remote_init.num_inbound_streams);
  a.remote_aid = remote_init.initiate_tag;
  a.handle_init_params(remote_init.initial_tsn, remote_init.advertised_receiver_window_credit, remote_init.params);
  // Comes last, once the peer's tag, stream limits and parameters are set.
  a.enter_established();
  return a;
}

}  // namespace telvo::sctp
