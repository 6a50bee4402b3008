#pragma once
// A headless Chromium WebRTC peer for tests: one driver process (driver.mjs
// under Node with playwright-core) holding one page with one
// RTCPeerConnection, spoken to in JSON lines. Tests that use it run inside a
// network namespace with only loopback (see in_netns.sh and netns.cmake), so
// the browser reaches nothing but the test itself.
//
// Requests are JSON objects with "cmd" (see the driver's command list:
// create, media, capabilities, channel, offer, answer, accept, candidate,
// mode, send, burst, received, buffered, describe, close_channel, close,
// stats, all_stats, loopback_bench, loopback_rtt, loopback_load, pair_candidate);
// the peer adds the request id. Events the page reports on its own ("candidate",
// "connection", "ice", "track", "channel", "open", "close", "message",
// "channel-error", "page-error", "pair-candidate") queue up until a test
// waits for them.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace telvo::testing {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Why a Chromium peer cannot run on this machine (no chromium, no node, no
// playwright-core under tests/node), or the empty text when it can.
std::string browser_missing();

// How one data channel is made in the page.
struct BrowserChannel {
  std::string label;
  std::optional<uint16_t> negotiated_id;  // none: an in-band open
  bool ordered = true;
  std::optional<uint16_t> max_retransmits;
  std::string protocol;

  static BrowserChannel negotiated(std::string label, uint16_t id, bool ordered = true,
                                   std::optional<uint16_t> max_retransmits = std::nullopt);
  static BrowserChannel in_band(std::string label, std::string protocol = "");
};

// The carrier's five lanes as negotiated channels 0 to 4.
std::vector<BrowserChannel> carrier_lanes();

// Moves the calling thread (and the threads and processes it starts from now
// on) into a new network namespace with only loopback up: for programs run
// by hand, such as benchmarks, that have no in_netns.sh around them. Needs
// root; the error is the system's text.
std::expected<void, std::string> enter_loopback_only_network();

// What a candidate line becomes on its way to the other connection (such as
// the same candidate at a relay's address); none drops it.
using CandidateRoute = std::function<std::optional<std::string>(const std::string& line)>;

// What a loopback pair's candidates pass through on their way to the other
// connection: the first connection's (the sender of its transfers) through
// `from_a`, the second's through `from_b`, so a relay knows which end each
// one sits at. A route takes both; without one, candidates pass directly.
struct PairRoute {
  CandidateRoute from_a, from_b;
  bool routed() const { return from_a && from_b; }
};

// One bulk transfer between two connections inside one Chromium page.
struct BrowserTransfer {
  double open_ms = 0;  // from creating the connections to all five lanes open
  uint64_t bytes = 0;
  double seconds = 0;  // from the first send to the last byte received
  double gbit_per_s() const { return seconds > 0 ? static_cast<double>(bytes) * 8 / seconds / 1e9 : 0; }
};

// A transfer between two connections inside one Chromium page with round
// trips on "in" beside it.
struct BrowserLoad {
  double open_ms = 0;
  uint64_t bytes = 0;          // arrived on "file"
  double seconds = 0;          // from the first send to the last byte, or to the time limit
  bool finished = false;       // every byte arrived in time
  std::vector<double> rtt_ms;  // one per round trip on "in", in order
};

// Round trips on "in" between two connections inside one Chromium page.
struct BrowserRoundTrips {
  double open_ms = 0;
  std::vector<double> rtt_ms;  // one per round trip, in order
  double bulk_gbit_per_s = 0;  // what "file" moved meanwhile (0 without bulk)
};

class BrowserPeer {
 public:
  // Starts the driver and waits until its page is up; check `error()`.
  explicit BrowserPeer(std::chrono::milliseconds start_limit = 90s);
  ~BrowserPeer();
  BrowserPeer(const BrowserPeer&) = delete;
  BrowserPeer& operator=(const BrowserPeer&) = delete;

  // Empty once the page is up; else why the peer could not start.
  const std::string& error() const { return error_; }

  // Sends one request and waits for its reply; the error is the page's text
  // or a time-out.
  std::expected<Json, std::string> call(Json request, std::chrono::milliseconds limit = 30s);
  // The same in two steps, for callers that must keep a loop of their own
  // running meanwhile: `post` sends and gives the request id, `take_reply`
  // gives the reply once it has come (none before; an error once the driver
  // has ended without one).
  int64_t post(Json request);
  std::optional<std::expected<Json, std::string>> take_reply(int64_t id);

  // The oldest queued event that `match` accepts (taken off the queue),
  // waiting up to `limit` for it.
  std::optional<Json> wait_event(const std::function<bool(const Json&)>& match,
                                 std::chrono::milliseconds limit = 20s);
  // The oldest queued event of `kind`, optionally on channel `ref`.
  std::optional<Json> wait_event(std::string_view kind, std::optional<int> ref = std::nullopt,
                                 std::chrono::milliseconds limit = 20s);
  // Every queued event of `kind`, taken off the queue without waiting.
  std::vector<Json> take_events(std::string_view kind);

  // Shorthands over `call`.
  std::expected<Json, std::string> create(const Json& ice_servers = Json::array(),
                                          std::string_view policy = "all");
  std::expected<int, std::string> add_channel(const BrowserChannel& channel);
  std::expected<std::string, std::string> offer();
  // The fake camera's and microphone's tracks (the driver starts Chromium
  // with fake devices); gives each track's kind and settings.
  std::expected<Json, std::string> open_media(bool audio = true, bool video = true);
  // With `add_tracks`, the tracks of `open_media` go out on the offer's
  // media lines of their kind.
  std::expected<std::string, std::string> answer(const std::string& offer_sdp, bool add_tracks = false);
  // Every record of the connection's getStats, as a JSON array.
  std::expected<Json, std::string> all_stats();
  std::expected<Json, std::string> accept(const std::string& answer_sdp);
  std::expected<Json, std::string> add_candidate(const std::string& candidate,
                                                 std::optional<std::string> mid = std::nullopt);
  std::expected<Json, std::string> send(int ref, std::span<const uint8_t> bytes);
  std::expected<Json, std::string> send_text(int ref, const std::string& text);
  // Two connections in this page, connected over loopback with the
  // carrier's five lanes, then `count` messages of `size` bytes on "file".
  // With a `route`, each connection's candidates pass through it on their
  // way to the other (so the pair can talk through a relay of the test's).
  std::expected<BrowserTransfer, std::string> loopback_transfer(size_t count, size_t size,
                                                                const PairRoute& route = {});
  // Two such connections, then `count` round trips of `size` bytes on "in"
  // (the second side echoes), with "file" running at full speed meanwhile
  // when `bulk` holds; stops early after `limit`.
  std::expected<BrowserRoundTrips, std::string> loopback_round_trips(size_t count, size_t size, bool bulk,
                                                                     std::chrono::milliseconds limit,
                                                                     const PairRoute& route = {});
  // Two such connections, then `count` messages of `size` bytes on "file"
  // with, while they go, round trips of `ping_size` bytes on "in" one at a
  // time (none when 0); sending stops after `limit`.
  std::expected<BrowserLoad, std::string> loopback_load(size_t count, size_t size, size_t ping_size,
                                                        std::chrono::milliseconds limit, const PairRoute& route = {});

  // Bytes of a "message" event (its base64 or its text).
  static std::vector<uint8_t> message_bytes(const Json& event);
  // Byte i is (seed + i) mod 256, as the page's own pattern.
  static std::vector<uint8_t> pattern(uint8_t seed, size_t size);
  static std::string base64(std::span<const uint8_t> bytes);

 private:
  void read_loop();
  void take_line(std::string_view line);
  void stop();
  // `call` for a loopback pair's command, passing the pair's candidates
  // through `route` meanwhile when there is one.
  std::expected<Json, std::string> call_routed(Json request, const PairRoute& route,
                                               std::chrono::milliseconds limit);
  // Takes the reply to `id`; called with `mutex_` held and the reply present.
  std::expected<Json, std::string> unpack_reply(int64_t id);

  pid_t pid_ = -1;
  int to_driver_ = -1;
  int from_driver_ = -1;
  std::string error_;
  std::thread reader_;

  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t next_id_ = 1;
  std::map<int64_t, Json> replies_;
  std::deque<Json> events_;
  bool exited_ = false;
};

}  // namespace telvo::testing
