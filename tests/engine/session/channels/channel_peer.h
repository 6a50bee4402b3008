#pragma once
// One end of a data-channel test bed: an SCTP endpoint and association with
// a channel table on top, driven the way the engine session drives them
// (timers, channel hand-over, association events, entries pass, then the
// gathering). Two of these run over the SCTP harness's wire and clock.
#include <optional>
#include <vector>

#include "engine/session/channels/channel_handler.h"
#include "tests/engine/sctp/harness.h"

namespace telvo::rtc::testing {

class ChannelPeer final : public sctp::testing::Peer {
 public:
  // `client` decides the stream-id parity and who sends INIT.
  ChannelPeer(uint64_t seed, bool client);

  // Adds a channel whose answer is in: the configuration is installed at
  // once. Returns the id, or the refusal.
  std::expected<ChannelId, ChannelAddError> add(const ChannelConfig& config);
  // Adds a channel whose answer is still out; `install` brings it.
  std::expected<ChannelId, ChannelAddError> add_unanswered(const ChannelConfig& config);
  void install(ChannelId id, const ChannelConfig& config) { ids.replace(id, config); }

  // Writes on an open channel; nullopt when it is not open.
  std::optional<std::expected<bool, ChannelWriteError>> write(ChannelId id, std::span<const uint8_t> bytes,
                                                              bool binary = true);

  void receive(std::vector<uint8_t> bytes, Instant now) override;
  std::vector<std::vector<uint8_t>> finish_input(Instant now) override;
  OptInstant poll_timeout() const override;

  sctp::Association* association() { return side.association ? &*side.association : nullptr; }

  sctp::testing::SctpSide side;
  ChannelHandler handler;
  sdp::ChannelConfigs ids;
  bool client;
  bool established = false;
  uint64_t send_capacity = 4 * 1024 * 1024;
  // While set the channel work does not run: received messages and stream
  // events stay in the association, as with a reader that falls behind.
  bool paused = false;
  // Everything the channel work yielded, in order.
  std::vector<ChannelEvent> events;

  // The ChannelOpened events, and the data events of one channel.
  std::vector<ChannelOpened> opened() const;
  std::vector<ChannelData> data_of(ChannelId id) const;
  template <class T>
  size_t count() const {
    size_t n = 0;
    for (const auto& e : events) n += std::holds_alternative<T>(e);
    return n;
  }

 private:
  void run_channels(Instant now);
  Instant now_;
};

// Whether a write went through whole (an error or a full capacity is no).
inline bool wrote(const std::optional<std::expected<bool, ChannelWriteError>>& result) {
  return result && result->has_value() && **result;
}

// A readable form of an event, for failure messages.
std::string describe(const ChannelEvent& event);

// Connects two peers (the client side sends INIT) and runs until both are
// established.
void connect(sctp::testing::Simulation& sim, ChannelPeer& client, ChannelPeer& server);

// The payload protocol identifiers of the DATA chunks in a datagram.
std::vector<uint32_t> data_ppids(const std::vector<uint8_t>& datagram);

}  // namespace telvo::rtc::testing
