/*
 * Runs a Node driver as a child process and talks to it in JSON lines over two pipes, one for
 * requests and one for replies and events. The caller's thread writes a request under a fresh id
 * and then waits on `changed_`, while the reader thread splits the driver's output into lines and
 * files them as replies by id or as queued events. `mutex_` guards the id counter, both stores and
 * the exit flag that the two sides share. Channels, descriptions, candidates and transfers are
 * thin layers that build a request and unpack its reply. Shutting down ends the process group
 * before joining the reader, whose read ends once the pipe has no writer left.
 */
#include "tests/support/browser/browser_peer.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace telvo::testing {
namespace {

constexpr const char* kChromium = "/usr/bin/chromium";

// Walks the PATH entries in order and gives the first executable "node", skipping empty entries.
// With PATH unset, /usr/bin and /bin are tried; with PATH set but empty, nothing is found.
std::optional<std::string> find_node() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::filesystem::path dir(std::string(rest.substr(0, colon)));
    // The last entry has no colon. Without the npos case, colon + 1 would wrap to 0 and the loop
    // would look at the same entry forever.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    const auto candidate = dir / "node";
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// A pipe may take only part of a long request, so the loop drops what was written and goes on with
// the rest.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the driver is gone; the caller times out
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string browser_missing() {
  if (::access(kChromium, X_OK) != 0) return "no chromium at /usr/bin/chromium";
  if (!find_node()) return "no node on PATH";
  if (!std::filesystem::exists(std::filesystem::path(TELVO_NODE_MODULES) / "playwright-core")) {
    // Joined to the text at compile time, so the macro has to be a string literal.
    return "no playwright-core under " TELVO_NODE_MODULES;
  }
  return {};
}

// A negotiated channel is not announced to the other side: both peers must make it with the same
// id before it can carry messages.
BrowserChannel BrowserChannel::negotiated(std::string label, uint16_t id, bool ordered,
                                          std::optional<uint16_t> max_retransmits) {
  BrowserChannel channel;
  channel.label = std::move(label);
  channel.negotiated_id = id;
  channel.ordered = ordered;
  channel.max_retransmits = max_retransmits;
  return channel;
}

// Leaves `negotiated_id` empty, which is how `add_channel` tells the two kinds apart, and keeps
// the ordered, reliable defaults.
BrowserChannel BrowserChannel::in_band(std::string label, std::string protocol) {
  BrowserChannel channel;
  channel.label = std::move(label);
  channel.protocol = std::move(protocol);
  return channel;
}

// The order matters: a lane's place in the list equals its channel id, and callers index by it.
// "mv" alone is unordered with 0 retransmits, so its messages may arrive out of order or be lost.
std::vector<BrowserChannel> carrier_lanes() {
  return {
      BrowserChannel::negotiated("ctl", 0),
      BrowserChannel::negotiated("in", 1),
      BrowserChannel::negotiated("mv", 2, false, 0),
      BrowserChannel::negotiated("vid", 3),
      BrowserChannel::negotiated("file", 4),
  };
}

std::expected<void, std::string> enter_loopback_only_network() {
  if (::unshare(CLONE_NEWNET) != 0) return std::unexpected(std::string("unshare: ") + std::strerror(errno));
  // Opened after unshare on purpose: a socket belongs to the namespace it was made in, so an
  // earlier one would act on the old namespace's "lo".
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // The present flags are read first so that setting IFF_UP keeps the others. If this read fails,
  // the second ioctl is not run and errno still tells of the first failure.
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  // Kept before close, which may change errno.
  const int saved = errno;
  ::close(fd);
  if (!up) return std::unexpected(std::string("loopback up: ") + std::strerror(saved));
  return {};
}

BrowserPeer::BrowserPeer(std::chrono::milliseconds start_limit) {
  // On this return `pid_` is still -1, so later calls answer "no browser" with this text and
  // stop() has no process to end.
  if (error_ = browser_missing(); !error_.empty()) return;
  int in[2];
  int out[2];
  // `in` feeds the driver's standard input and `out` takes its standard output. Close-on-exec
  // keeps the original descriptors out of the child, while the copies on 0 and 1 survive. The
  // child thus holds no write end of its own input, and closing `to_driver_` reaches it as end of
  // input.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so that the browser it started can be ended with it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  // browser_missing() has just found node, so the optional holds a value. The full path is passed
  // on because posix_spawn does not search PATH.
  const std::string node = *find_node();
  std::string driver = TELVO_BROWSER_DRIVER;
  std::string modules = TELVO_NODE_MODULES;
  char* argv[] = {const_cast<char*>(node.c_str()), driver.data(), modules.data(), nullptr};
  const int spawned = ::posix_spawn(&pid_, node.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in[0]);
  ::close(out[1]);
  to_driver_ = in[1];
  from_driver_ = out[0];
  if (spawned != 0) {
    // A failed spawn leaves the pid unspecified; -1 keeps stop() from signalling an unrelated
    // process. The reason is in the return value, not in errno.
    pid_ = -1;
    error_ = std::string("spawn node: ") + std::strerror(spawned);
    return;
  }
  // Must run before the wait below, since this thread is what queues the "ready" event.
  reader_ = std::thread([this] { read_loop(); });
  // A "driver-error" ends the wait too, so a failed start is reported at once with its text
  // instead of after the whole limit.
  const auto ready = wait_event(
      [](const Json& e) { return e.value("event", "") == "ready" || e.value("event", "") == "driver-error"; },
      start_limit);
  if (!ready) {
    error_ = "the browser page did not come up in time";
  } else if ((*ready)["event"] == "driver-error") {
    error_ = "driver: " + ready->value("text", "");
  }
}

BrowserPeer::~BrowserPeer() { stop(); }

void BrowserPeer::stop() {
  if (pid_ > 0) {
    // Skipped after a failed start, where waiting for a reply could cost the full 10 seconds.
    if (error_.empty()) (void)call({{"cmd", "quit"}}, 10s);
    ::close(to_driver_);
    to_driver_ = -1;
    bool ended = false;
    // Gives the driver about 5 seconds (100 times 50 ms) to leave by itself before the group is
    // killed.
    for (int i = 0; i < 100 && !ended; ++i) {
      ended = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
      if (!ended) std::this_thread::sleep_for(50ms);
    }
    // Whatever is left of the group (a browser that outlived its driver).
    ::kill(-pid_, SIGKILL);
    // Reaps the killed driver so that it does not stay a zombie.
    if (!ended) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Joined before `from_driver_` is closed: the reader still uses that descriptor, and closing it
  // first could let the number be reused under it.
  if (reader_.joinable()) reader_.join();
  if (to_driver_ >= 0) ::close(to_driver_);
  if (from_driver_ >= 0) ::close(from_driver_);
  to_driver_ = from_driver_ = -1;
}

void BrowserPeer::read_loop() {
  std::string pending;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(from_driver_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      take_line(std::string_view(pending).substr(start, end - start));
    }
    // Keeps the unfinished tail for the next read. After `{"a":1}`, a newline and `{"b`, one line
    // is taken, `start` is 8 and `{"b` stays.
    pending.erase(0, start);
  }
  std::lock_guard lock(mutex_);
  // Set under the lock so that no waiter can miss it between testing its condition and going to
  // sleep.
  exited_ = true;
  changed_.notify_all();
}

void BrowserPeer::take_line(std::string_view line) {
  // With exceptions off, bad JSON gives a discarded value, which is not an object.
  Json value = Json::parse(line, nullptr, false);
  // Anything that is not one of ours (a stray line of a child) is ignored.
  if (!value.is_object()) return;
  std::lock_guard lock(mutex_);
  if (value.contains("reply")) {
    if (!value["reply"].is_number_integer()) return;
    const auto id = value["reply"].get<int64_t>();
    replies_[id] = std::move(value);
  } else {
    events_.push_back(std::move(value));
  }
  changed_.notify_all();
}

int64_t BrowserPeer::post(Json request) {
  int64_t id;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
  }
  request["id"] = id;
  // Written without holding `mutex_`: if the pipe is full, the reader can still file the driver's
  // output, so the two processes do not block each other. dump() escapes newlines inside strings,
  // so one request stays one line.
  if (pid_ > 0) write_all(to_driver_, request.dump() + "\n");
  return id;
}

std::expected<Json, std::string> BrowserPeer::unpack_reply(int64_t id) {
  auto found = replies_.find(id);
  Json reply = std::move(found->second);
  replies_.erase(found);
  if (reply.contains("error")) return std::unexpected(reply["error"].get<std::string>());
  reply.erase("reply");
  return reply;
}

std::optional<std::expected<Json, std::string>> BrowserPeer::take_reply(int64_t id) {
  std::lock_guard lock(mutex_);
  // Looked at before `exited_`, so a reply that came just before the driver ended is still
  // delivered.
  if (replies_.contains(id)) return unpack_reply(id);
  if (exited_ || pid_ <= 0) return std::unexpected("the driver ended");
  return std::nullopt;
}

std::expected<Json, std::string> BrowserPeer::call(Json request, std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::unexpected("no browser: " + error_);
  const std::string command = request.value("cmd", "?");
  const int64_t id = post(std::move(request));
  std::unique_lock lock(mutex_);
  // The condition is tested before sleeping, so a reply that came between post() and taking the
  // lock is not missed.
  changed_.wait_for(lock, limit, [&] { return replies_.contains(id) || exited_; });
  if (!replies_.contains(id)) return std::unexpected(exited_ ? "the driver ended" : "no reply to " + command + " in time");
  return unpack_reply(id);
}

std::optional<Json> BrowserPeer::wait_event(const std::function<bool(const Json&)>& match,
                                            std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  std::optional<Json> found;
  // `match` runs with `mutex_` held and must not call back into methods that lock it. Queued
  // events are searched before `exited_` counts, so those left by an ended driver can still be
  // taken; otherwise its end cuts the wait short with an empty result.
  changed_.wait_for(lock, limit, [&] {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (match(*it)) {
        found = std::move(*it);
        events_.erase(it);
        return true;
      }
    }
    return exited_;
  });
  return found;
}

std::optional<Json> BrowserPeer::wait_event(std::string_view kind, std::optional<int> ref,
                                            std::chrono::milliseconds limit) {
  return wait_event(
      [&](const Json& e) {
        return e.value("event", "") == kind && (!ref || e.value("ref", -1) == *ref);
      },
      limit);
}

std::vector<Json> BrowserPeer::take_events(std::string_view kind) {
  std::lock_guard lock(mutex_);
  std::vector<Json> taken;
  std::erase_if(events_, [&](Json& e) {
    if (e.value("event", "") != kind) return false;
    taken.push_back(std::move(e));
    return true;
  });
  return taken;
}

std::expected<Json, std::string> BrowserPeer::create(const Json& ice_servers, std::string_view policy) {
  return call({{"cmd", "create"}, {"iceServers", ice_servers}, {"iceTransportPolicy", policy}});
}

std::expected<int, std::string> BrowserPeer::add_channel(const BrowserChannel& channel) {
  // Optional fields are sent when set, not when nonzero: lane "mv" goes out with channelId 2 and
  // maxRetransmits 0. The `ref` that comes back names the channel in later sends and events.
  Json request = {{"cmd", "channel"}, {"label", channel.label}, {"ordered", channel.ordered}};
  if (channel.negotiated_id) {
    request["negotiated"] = true;
    request["channelId"] = *channel.negotiated_id;
  }
  if (channel.max_retransmits) request["maxRetransmits"] = *channel.max_retransmits;
  if (!channel.protocol.empty()) request["protocol"] = channel.protocol;
  auto reply = call(std::move(request));
  if (!reply) return std::unexpected(reply.error());
  return (*reply)["ref"].get<int>();
}

std::expected<std::string, std::string> BrowserPeer::offer() {
  auto reply = call({{"cmd", "offer"}});
  if (!reply) return std::unexpected(reply.error());
  return (*reply)["sdp"].get<std::string>();
}

std::expected<Json, std::string> BrowserPeer::open_media(bool audio, bool video) {
  auto reply = call({{"cmd", "media"}, {"audio", audio}, {"video", video}});
  if (!reply) return std::unexpected(reply.error());
  return (*reply)["tracks"];
}

std::expected<std::string, std::string> BrowserPeer::answer(const std::string& offer_sdp, bool add_tracks) {
  auto reply = call({{"cmd", "answer"}, {"sdp", offer_sdp}, {"addTracks", add_tracks}});
  if (!reply) return std::unexpected(reply.error());
  return (*reply)["sdp"].get<std::string>();
}

std::expected<Json, std::string> BrowserPeer::all_stats() {
  auto reply = call({{"cmd", "all_stats"}});
  if (!reply) return std::unexpected(reply.error());
  return (*reply)["stats"];
}

std::expected<Json, std::string> BrowserPeer::accept(const std::string& answer_sdp) {
  return call({{"cmd", "accept"}, {"sdp", answer_sdp}});
}

std::expected<Json, std::string> BrowserPeer::add_candidate(const std::string& candidate,
                                                            std::optional<std::string> mid) {
  Json request = {{"cmd", "candidate"}, {"candidate", candidate}};
  if (mid) request["sdpMid"] = *mid;
  return call(std::move(request));
}

std::expected<Json, std::string> BrowserPeer::send(int ref, std::span<const uint8_t> bytes) {
  // JSON strings cannot hold arbitrary bytes, so binary goes as base64 under "data", while
  // send_text uses "text".
  return call({{"cmd", "send"}, {"ref", ref}, {"data", base64(bytes)}});
}

std::expected<Json, std::string> BrowserPeer::send_text(int ref, const std::string& text) {
  return call({{"cmd", "send"}, {"ref", ref}, {"text", text}});
}

std::expected<Json, std::string> BrowserPeer::call_routed(Json request, const PairRoute& route,
                                                          std::chrono::milliseconds limit) {
  if (!route.routed()) return call(std::move(request), limit);
  request["route"] = true;
  // Posted rather than called, because the candidates must be passed on while this request is
  // still unanswered. Replies are kept by id, so the nested calls below cannot take this one's
  // reply.
  const int64_t id = post(std::move(request));
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    for (const Json& c : take_events("pair-candidate")) {
      const bool from_a = c.value("side", "") == "a";
      const auto routed = (from_a ? route.from_a : route.from_b)(c.value("candidate", ""));
      if (!routed) continue;
      // A candidate of side "a" goes through `from_a` and is then added on side "b", and the
      // reverse.
      const std::string other = from_a ? "b" : "a";
      Json passed = {{"cmd", "pair_candidate"}, {"side", other}, {"candidate", *routed}};
      for (const char* key : {"sdpMid", "sdpMLineIndex"}) {
        if (c.contains(key)) passed[key] = c[key];
      }
      if (auto added = call(std::move(passed)); !added) return std::unexpected("pair_candidate: " + added.error());
    }
    // The outer optional is empty while no reply has come; an error from the page or the driver's
    // end also leaves the loop here.
    if (auto reply = take_reply(id)) return *reply;
    std::this_thread::sleep_for(2ms);
  }
  return std::unexpected("no reply in time");
}

std::expected<BrowserTransfer, std::string> BrowserPeer::loopback_transfer(size_t count, size_t size,
                                                                           const PairRoute& route) {
  auto reply = call_routed({{"cmd", "loopback_bench"}, {"count", count}, {"size", size}}, route, 300s);
  if (!reply) return std::unexpected(reply.error());
  BrowserTransfer transfer;
  transfer.open_ms = (*reply)["openMs"].get<double>();
  transfer.bytes = (*reply)["bytes"].get<uint64_t>();
  transfer.seconds = (*reply)["ms"].get<double>() / 1000;
  return transfer;
}

std::expected<BrowserRoundTrips, std::string> BrowserPeer::loopback_round_trips(size_t count, size_t size, bool bulk,
                                                                                std::chrono::milliseconds limit,
                                                                                const PairRoute& route) {
  // The page gets `limit` as its own stopping time; the extra 60 seconds leave room for connecting
  // and for the reply after an early stop.
  auto reply = call_routed(
      {{"cmd", "loopback_rtt"}, {"count", count}, {"size", size}, {"bulk", bulk}, {"limitMs", limit.count()}}, route,
      limit + 60s);
  if (!reply) return std::unexpected(reply.error());
  BrowserRoundTrips trips;
  trips.open_ms = (*reply)["openMs"].get<double>();
  trips.rtt_ms = (*reply)["rtts"].get<std::vector<double>>();
  const double bulk_ms = (*reply)["bulkMs"].get<double>();
  // Bytes to bits, milliseconds to seconds, then to 10^9 bits: 250,000,000 bytes in 2000 ms give 1
  // Gbit/s. A time of zero leaves the rate at 0 instead of dividing by it.
  if (bulk && bulk_ms > 0) trips.bulk_gbit_per_s = (*reply)["bulkBytes"].get<double>() * 8 / (bulk_ms / 1000) / 1e9;
  return trips;
}

std::expected<BrowserLoad, std::string> BrowserPeer::loopback_load(size_t count, size_t size, size_t ping_size,
                                                                   std::chrono::milliseconds limit,
                                                                   const PairRoute& route) {
  auto reply = call_routed(
      {{"cmd", "loopback_load"}, {"count", count}, {"size", size}, {"pingSize", ping_size}, {"limitMs", limit.count()}},
      route, limit + 60s);
  if (!reply) return std::unexpected(reply.error());
  BrowserLoad load;
  load.open_ms = (*reply)["openMs"].get<double>();
  load.bytes = (*reply)["bytes"].get<uint64_t>();
  load.seconds = (*reply)["ms"].get<double>() / 1000;
  // Widened so the product is computed in 64 bits: 1000 messages of 65536 bytes need 65,536,000.
  // Fewer bytes mean the transfer was cut short.
  load.finished = load.bytes >= uint64_t{count} * size;
  load.rtt_ms = (*reply)["rtts"].get<std::vector<double>>();
  return load;
}

std::vector<uint8_t> BrowserPeer::message_bytes(const Json& event) {
  const std::string data = event.value("data", "");
  if (!event.value("binary", false)) return {data.begin(), data.end()};
  // Four base64 characters give three bytes; the 3 on top keep the buffer non-empty for an empty
  // message.
  std::vector<uint8_t> bytes(data.size() / 4 * 3 + 3);
  const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                static_cast<int>(data.size()));
  // Text that is not valid base64 gives an empty result, the same as an empty message.
  if (n < 0) return {};
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t size = static_cast<size_t>(n);
  // Four characters ending in two "=" decode to n = 3, and the loop brings that down to the 1 real
  // byte.
  for (size_t i = data.size(); i > 0 && data[i - 1] == '='; --i) --size;
  bytes.resize(size);
  return bytes;
}

std::vector<uint8_t> BrowserPeer::pattern(uint8_t seed, size_t size) {
  std::vector<uint8_t> bytes(size);
  // The cast wraps at 256: seed 250 gives 4 at index 10.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i);
  return bytes;
}

std::string BrowserPeer::base64(std::span<const uint8_t> bytes) {
  // Each started group of three bytes takes four characters, and EVP_EncodeBlock also writes a
  // closing NUL. One byte needs 5 places; the returned length is 4, and the resize below cuts the
  // NUL off.
  std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(n));
  return text;
}

}  // namespace telvo::testing
