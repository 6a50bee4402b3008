/*
 * Plays the page for one carrier and can join two such pages into a working connection. Calls go
 * out through the `app::carrier_*` functions with this peer's registry and the id that `open`
 * stores, so `open` comes first. Batches come back on the forwarder's thread into
 * `Channel::deliver`, where `read` splits them into the log and wakes `wait_for`. The channel's
 * mutex guards everything the test's thread and the forwarder share. `connect_pair` puts the steps
 * in order: open both, take both offers, set both answers, then pass candidates until both report
 * "open".
 */
#include "tests/carrier/pair/page_peer.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/carrier_open.h"
#include "carrier/open_carrier.h"
#include "carrier/page/forwarder.h"
#include "engine/common/byte_reader.h"

namespace telvo::carrier::testing {

bool enter_private_network() {
  // This moves the calling thread, and threads it creates later inherit the namespace, so call it
  // before anything starts threads that need the private network. A new namespace begins with its
  // loopback interface down, hence the steps below.
  if (unshare(CLONE_NEWNET) != 0) return false;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // Setting the flags replaces the whole set, so the current ones are read first and two bits are
  // added. When the read fails, the write is skipped but the socket is still closed.
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
  up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up;
}

ForwardersGone::~ForwardersGone() {
  const auto forwarder_running = [] {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
      // A thread can end between the listing and this open; the read then fails and the entry is
      // passed over.
      std::ifstream comm(task.path() / "comm");
      std::string name;
      if (std::getline(comm, name) && name == "remote-carrier") return true;
    }
    return false;
  };
  // At most 500 polls of 10 ms, about five seconds. After that it returns even if a forwarder is
  // still running.
  for (int i = 0; i < 500 && forwarder_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

PagePeer::PagePeer() : carriers_(std::make_shared<Carriers>()), channel_(std::make_shared<Channel>()) {}

// Asks the carriers to close but does not wait for their forwarders.
PagePeer::~PagePeer() { close_all_carriers(*carriers_); }

std::expected<uint32_t, std::string> PagePeer::open(const std::vector<IceServer>& servers, bool relay_only) {
  const app::ForwarderStarter start = [this](std::shared_ptr<Carrier> carrier, uint32_t id) {
    // The callbacks hold this copy and not `this`, because they run on the forwarder's thread and
    // may be called after the peer is destroyed.
    auto channel = channel_;
    return start_forwarder(std::move(carrier), id, carriers_,
                           PageChannel(
                               [channel](std::vector<uint8_t> batch) {
                                 channel->deliver(std::move(batch));
                                 // Accepts the batch even while the page is held. A refusal would
                                 // make the forwarder close the carrier, whereas a held page
                                 // should show up only as unread bytes.
                                 return true;
                               },
                               [channel] {
                                 std::lock_guard lock(channel->mutex);
                                 return channel->unread_bytes;
                               }));
  };
  auto opened = app::carrier_open(*carriers_, servers, relay_only, open_carrier, start);
  if (!opened) return std::unexpected(opened.error());
  id_ = opened->get<uint32_t>();
  return id_;
}

std::string PagePeer::offer() {
  auto text = app::carrier_offer(*carriers_, id_);
  // An error becomes an empty string.
  return text ? text->get<std::string>() : std::string();
}

app::CommandAnswer PagePeer::answer(const std::string& sdp) {
  return app::carrier_answer(*carriers_, id_, route_description(sdp, route_));
}

void PagePeer::candidate(const std::string& line) {
  // Without a route the line passes unchanged; a route that returns nothing drops the candidate.
  const auto routed = route_ ? route_(line) : std::optional(line);
  if (routed) (void)app::carrier_candidate(*carriers_, id_, *routed);
}

app::CommandAnswer PagePeer::send(uint8_t lane, const std::vector<uint8_t>& message) {
  // The body starts with the id in four bytes, highest first, then the lane, then the message. Id
  // 258 on lane 4 gives 0, 1, 2, 4 after a leading 0.
  std::vector<uint8_t> body = {static_cast<uint8_t>(id_ >> 24), static_cast<uint8_t>(id_ >> 16),
                               static_cast<uint8_t>(id_ >> 8), static_cast<uint8_t>(id_), lane};
  body.insert(body.end(), message.begin(), message.end());
  return app::carrier_send(*carriers_, body);
}

std::string PagePeer::path() { return app::carrier_path(*carriers_, id_)->get<std::string>(); }

void PagePeer::close() { (void)app::carrier_close(*carriers_, id_); }

void PagePeer::Channel::deliver(std::vector<uint8_t> batch) {
  std::lock_guard lock(mutex);
  if (held) {
    // Held batches are stored unparsed, so they reach neither the counters nor the sink until
    // `release`. The peak is updated here and stays after the backlog is cleared.
    unread_bytes += batch.size();
    log.most_unread = std::max(log.most_unread, unread_bytes);
    unread.push_back(std::move(batch));
    return;
  }
  read(batch);
  changed.notify_all();
}

// A batch is a run of frames: a tag byte, a 32-bit length and that many bytes. The bytes 0 0 0 0 0
// 3 0 0 0 2 'a' 'b' give an empty message on lane 0 and "ab" on lane 3.
void PagePeer::Channel::read(const std::vector<uint8_t>& batch) {
  ByteReader reader(batch);
  while (reader.remaining() > 0) {
    const auto tag = reader.u8();
    const auto length = reader.u32();
    const auto payload = length ? reader.bytes(*length) : std::nullopt;
    // A frame cut short ends the reading; the frames before it stay in the log. A length of 0 is a
    // complete frame and counts as a message.
    if (!tag || !payload) break;
    if (*tag == 255) {
      log.events.push_back(nlohmann::json::parse(payload->begin(), payload->end()));
    } else {
      // The sink runs before the message is counted. Its span is good only during the call, so it
      // must copy what it wants to keep.
      if (sink) sink(*tag, *payload);
      ++log.message_count;
      log.message_bytes += payload->size();
      // The check keeps an unknown tag from writing past the array; such a message still counts in
      // the totals.
      if (*tag < kLaneCount) ++log.lane_counts[*tag];
      if (keep_messages) log.messages.emplace_back(*tag, std::vector<uint8_t>(payload->begin(), payload->end()));
    }
  }
}

void PagePeer::hold() {
  std::lock_guard lock(channel_->mutex);
  channel_->held = true;
}

void PagePeer::release() {
  std::lock_guard lock(channel_->mutex);
  // The mutex is held until the backlog is read, so a batch arriving meanwhile cannot overtake the
  // stored ones.
  channel_->held = false;
  for (const auto& batch : channel_->unread) channel_->read(batch);
  channel_->unread.clear();
  channel_->unread_bytes = 0;
  channel_->changed.notify_all();
}

void PagePeer::keep_messages(bool keep) {
  std::lock_guard lock(channel_->mutex);
  channel_->keep_messages = keep;
}

// The condition is checked at once, after each delivery or release, and a last time at the limit.
// It runs with the mutex held, so it must not call `log` or another method that takes that mutex.
// A condition on something outside the log, such as `path`, is not checked again the moment that
// changes.
bool PagePeer::wait_for(const std::function<bool(const PageLog&)>& done, Duration limit) {
  std::unique_lock lock(channel_->mutex);
  return channel_->changed.wait_for(lock, limit, [&] { return done(channel_->log); });
}

void PagePeer::on_message(MessageSink sink) {
  std::lock_guard lock(channel_->mutex);
  channel_->sink = std::move(sink);
}

PageLog PagePeer::log() const {
  std::lock_guard lock(channel_->mutex);
  return channel_->log;
}

std::vector<std::string> PagePeer::take_candidates() {
  std::lock_guard lock(channel_->mutex);
  std::vector<std::string> lines;
  size_t seen = 0;
  // Counts candidates from the start of the log each time and skips those already handed out: with
  // two taken and three logged, only the third is returned. The end-of-candidates event has no
  // "candidate" key and is passed over.
  for (const auto& e : channel_->log.events) {
    if (e.value("t", "") != "candidate" || !e.contains("candidate")) continue;
    if (seen++ >= candidates_taken_) lines.push_back(e["candidate"].get<std::string>());
  }
  candidates_taken_ = seen;
  return lines;
}

std::string route_description(const std::string& sdp, const CandidateRoute& route) {
  if (!route) return sdp;
  std::string out;
  for (size_t from = 0; from < sdp.size();) {
    size_t end = sdp.find('\n', from);
    // Keeps the line break with its line; a last line without one runs to the end of the text.
    end = end == std::string::npos ? sdp.size() : end + 1;
    const std::string line = sdp.substr(from, end - from);
    from = end;
    if (!line.starts_with("a=candidate:")) {
      out += line;
    } else if (auto routed = route(line.substr(0, line.find_first_of("\r\n")))) {
      // The route saw the line without its break, so the break is put back here.
      out += *routed + "\r\n";
    }
  }
  return out;
}

std::string answer_from_offer(const std::string& other_offer, const std::string& own_mid, bool active) {
  std::string other_mid;
  const size_t at = other_offer.find("a=mid:");
  if (at != std::string::npos) other_mid = other_offer.substr(at + 6, other_offer.find_first_of("\r\n", at) - at - 6);
  std::string out;
  size_t from = 0;
  while (from < other_offer.size()) {
    size_t end = other_offer.find('\n', from);
    // Points at the last character, so a final line without a break is still copied and the loop
    // then ends.
    if (end == std::string::npos) end = other_offer.size() - 1;
    std::string line = other_offer.substr(from, end - from + 1);
    from = end + 1;
    // `connect_pair` asks for active on one side and passive on the other, so that one starts the
    // DTLS handshake and the other waits for it.
    if (line.starts_with("a=setup:")) line = std::string("a=setup:") + (active ? "active" : "passive") + "\r\n";
    if (line.starts_with("a=mid:")) line = "a=mid:" + own_mid + "\r\n";
    // The group has to name the same media id as the rewritten "a=mid:" line, or it would refer to
    // a section that the description does not have.
    if (line.starts_with("a=group:BUNDLE")) line = "a=group:BUNDLE " + own_mid + "\r\n";
    out += line;
  }
  return out;
}

std::expected<void, std::string> connect_pair(PagePeer& a, PagePeer& b, const std::vector<IceServer>& servers,
                                              bool relay_only, Duration limit,
                                              const std::function<std::string(std::string)>& edit_a_answer) {
  if (auto opened = a.open(servers, relay_only); !opened) return std::unexpected("open: " + opened.error());
  if (auto opened = b.open(servers, relay_only); !opened) return std::unexpected("open: " + opened.error());
  // Both offers are taken before either answer is set, since each answer is built from the other
  // side's offer and this side's own media id.
  const std::string offer_a = a.offer(), offer_b = b.offer();
  std::string answer_a = answer_from_offer(offer_b, offer_mid(offer_a), true);
  if (edit_a_answer) answer_a = edit_a_answer(std::move(answer_a));
  if (auto r = a.answer(answer_a); !r) return std::unexpected(r.error());
  if (auto r = b.answer(answer_from_offer(offer_a, offer_mid(offer_b), false)); !r) return std::unexpected(r.error());
  const Instant end = monotonic_now() + limit;
  auto open = [](const PageLog& log) { return has_event(log, "open"); };
  while (!(open(a.log()) && open(b.log()))) {
    if (monotonic_now() > end) return std::unexpected(std::string("lanes did not open"));
    // Candidates reported before the answers were set are not lost: they wait in the log until
    // this first asks for them.
    for (const auto& line : a.take_candidates()) b.candidate(line);
    for (const auto& line : b.take_candidates()) a.candidate(line);
    a.wait_for(open, std::chrono::milliseconds(5));
  }
  return {};
}

bool has_event(const PageLog& log, const std::string& t, const std::string& state) {
  // An event without the key reads as an empty string and does not throw. An empty `state` matches
  // whatever state the event has.
  for (const auto& e : log.events) {
    if (e.value("t", "") == t && (state.empty() || e.value("state", "") == state)) return true;
  }
  return false;
}

}  // namespace telvo::carrier::testing
