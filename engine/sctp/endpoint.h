#pragma once
// The front door of the SCTP association: checks every received packet,
// routes it by verification tag, creates associations for a peer's INIT and
// opens associations on request, plainly or from two pre-exchanged INIT
// chunks (SNAP). No I/O, no threads, no timers of its own.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/common/random.h"
#include "engine/common/socket_addr.h"
#include "engine/sctp/association/association.h"
#include "engine/sctp/association/connect_error.h"

namespace telvo::sctp {

// Makes association ids (verification tags).
class AidGenerator {
 public:
  virtual ~AidGenerator() = default;
  // One candidate id; the endpoint draws again when it is 0 or taken.
  virtual uint32_t generate() = 0;
};

// Uniformly random 32-bit ids from a random source.
class RandomAidGenerator final : public AidGenerator {
 public:
  explicit RandomAidGenerator(std::shared_ptr<RandomSource> random) : random_(std::move(random)) {}
  // The default factory product.
  static std::unique_ptr<AidGenerator> new_boxed(std::shared_ptr<RandomSource> random) {
    return std::make_unique<RandomAidGenerator>(std::move(random));
  }
  uint32_t generate() override { return random_->next_u32(); }

 private:
  std::shared_ptr<RandomSource> random_;
};

// Settings of one endpoint.
struct EndpointConfig {
  // The source of ids, initial TSNs and state cookies. The default draws
  // from the operating system's cryptographic source; tests seed one.
  std::shared_ptr<RandomSource> random = std::make_shared<OsRandom>();
  // Makes the endpoint's id generator from its random source.
  std::function<std::unique_ptr<AidGenerator>(std::shared_ptr<RandomSource>)> aid_generator_factory =
      &RandomAidGenerator::new_boxed;
  // The largest user data of one DATA chunk.
  uint32_t max_payload_size = 1062;
};

// Settings for associations created from a peer's INIT.
struct ServerConfig {
  TransportConfigPtr transport;
  uint32_t max_associations = 100000;
};

// The argument of `Endpoint::connect`: SNAP happens only with both tokens.
struct ClientConfig {
  TransportConfigPtr transport;
  std::optional<std::vector<uint8_t>> local_token;
  std::optional<std::vector<uint8_t>> remote_token;
};

// An index into the endpoint's association table.
using AssociationHandle = size_t;

// A new association and its handle.
struct NewAssociation {
  AssociationHandle handle;
  Association association;
};

// What a received datagram led to.
struct DatagramResult {
  AssociationHandle handle = 0;
  // Set when the datagram created this association; otherwise the packet
  // went to the existing association of `handle`.
  std::optional<Association> created;
};

class Endpoint {
 public:
  Endpoint(EndpointConfig config, ServerConfig server);

  // Checks and routes one received SCTP packet. `associations` resolves a
  // handle to the caller's association (null when it holds none for it).
  // Result: nothing when the packet was dropped; the handle of the
  // association that took it; or a new association that already took it.
  std::optional<DatagramResult> handle_datagram(Instant now, const SocketAddr& remote, const SharedBytes& datagram,
                                                const std::function<Association*(AssociationHandle)>& associations);

  // Opens an association: from both SNAP tokens, Established at once; else
  // plainly, in CookieWait with its INIT queued and T1-init started at `now`.
  std::expected<NewAssociation, ConnectError> connect(const ClientConfig& config, const SocketAddr& remote,
                                                      Instant now);

  // Registers a new association (server side when `server` is given).
  NewAssociation add_association(uint32_t remote_aid, uint32_t local_aid, const SocketAddr& remote, Instant now,
                                 const ServerConfig* server, TransportConfigPtr transport);

  // Packets the endpoint answers itself, for the caller to send with the
  // association's: a SHUTDOWN-COMPLETE for a SHUTDOWN-ACK that reaches an
  // association already removed. Taking them empties the queue.
  std::vector<std::vector<uint8_t>> take_replies();

  // Stops routing to a finished association and frees its slot.
  void remove_association(AssociationHandle handle);

  // The number of associations in the table.
  size_t association_count() const { return occupied_; }
  // Routing by this side's tag (`association_ids`), for diagnostics and tests.
  const std::unordered_map<uint32_t, AssociationHandle>& ids() const { return association_ids_; }
  // Routing of a peer's INIT by its initiate tag (`association_ids_init`).
  const std::unordered_map<uint32_t, AssociationHandle>& init_ids() const { return association_ids_init_; }

 private:
  struct Entry {
    std::unordered_set<uint32_t> local_aids;
    std::optional<uint32_t> init_remote_aid;
    SocketAddr remote;
  };

  // A non-zero id not yet in `association_ids_`.
  uint32_t fresh_local_aid();
  // Puts an entry at the next free slot and registers its local id.
  AssociationHandle insert_entry(uint32_t local_aid, uint32_t remote_aid, const SocketAddr& remote);
  // The association a SHUTDOWN-COMPLETE with the T bit set belongs to: the
  // one whose peer tag it carries.
  std::optional<AssociationHandle> reflected_to(const PacketPreview& preview,
                                                const std::function<Association*(AssociationHandle)>& associations) const;
  // Queues the answer to a SHUTDOWN-ACK for no association of ours.
  void reply_shutdown_complete(const PacketPreview& preview);
  std::expected<NewAssociation, SnapError> connect_snap(const ClientConfig& config, const SocketAddr& remote);

  EndpointConfig config_;
  ServerConfig server_;
  std::unique_ptr<AidGenerator> aid_generator_;
  std::unordered_map<uint32_t, AssociationHandle> association_ids_init_;
  std::unordered_map<uint32_t, AssociationHandle> association_ids_;
  std::vector<std::optional<Entry>> table_;
  std::vector<AssociationHandle> free_slots_;
  std::vector<std::vector<uint8_t>> replies_;
  size_t occupied_ = 0;
};

}  // namespace telvo::sctp
