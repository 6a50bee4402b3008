#include "tests/carrier/pair/page_peer.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "app/carrier_open.h"
#include "carrier/forwarder.h"
#include "carrier/open_carrier.h"
#include "engine/common/byte_reader.h"

namespace telvo::carrier::testing {

bool enter_private_network() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
  up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up;
}

PagePeer::PagePeer() : carriers_(std::make_shared<Carriers>()) {}

PagePeer::~PagePeer() { close_all_carriers(*carriers_); }

std::expected<uint32_t, std::string> PagePeer::open(const std::vector<IceServer>& servers, bool relay_only) {
  const app::ForwarderStarter start = [this](std::shared_ptr<Carrier> carrier, uint32_t id) {
    return start_forwarder(std::move(carrier), id, carriers_,
                           [this](std::vector<uint8_t> batch) {
                             deliver(std::move(batch));
                             return true;
                           });
  };
  auto opened = app::carrier_open(*carriers_, servers, relay_only, open_carrier, start);
  if (!opened) return std::unexpected(opened.error());
  id_ = opened->get<uint32_t>();
  return id_;
}

std::string PagePeer::offer() {
  auto text = app::carrier_offer(*carriers_, id_);
  return text ? text->get<std::string>() : std::string();
}

app::CommandAnswer PagePeer::answer(const std::string& sdp) { return app::carrier_answer(*carriers_, id_, sdp); }

void PagePeer::candidate(const std::string& line) { (void)app::carrier_candidate(*carriers_, id_, line); }

app::CommandAnswer PagePeer::send(uint8_t lane, const std::vector<uint8_t>& message) {
  std::vector<uint8_t> body = {static_cast<uint8_t>(id_ >> 24), static_cast<uint8_t>(id_ >> 16),
                               static_cast<uint8_t>(id_ >> 8), static_cast<uint8_t>(id_), lane};
  body.insert(body.end(), message.begin(), message.end());
  return app::carrier_send(*carriers_, body);
}

std::string PagePeer::path() { return app::carrier_path(*carriers_, id_)->get<std::string>(); }

void PagePeer::close() { (void)app::carrier_close(*carriers_, id_); }

void PagePeer::deliver(std::vector<uint8_t> batch) {
  std::lock_guard lock(mutex_);
  ByteReader reader(batch);
  while (reader.remaining() > 0) {
    const auto tag = reader.u8();
    const auto length = reader.u32();
    const auto payload = length ? reader.bytes(*length) : std::nullopt;
    if (!tag || !payload) break;
    if (*tag == 255) {
      log_.events.push_back(nlohmann::json::parse(payload->begin(), payload->end()));
    } else {
      log_.messages.emplace_back(*tag, std::vector<uint8_t>(payload->begin(), payload->end()));
    }
  }
  changed_.notify_all();
}

bool PagePeer::wait_for(const std::function<bool(const PageLog&)>& done, Duration limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return done(log_); });
}

PageLog PagePeer::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<std::string> PagePeer::take_candidates() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  size_t seen = 0;
  for (const auto& e : log_.events) {
    if (e.value("t", "") != "candidate" || !e.contains("candidate")) continue;
    if (seen++ >= candidates_taken_) lines.push_back(e["candidate"].get<std::string>());
  }
  candidates_taken_ = seen;
  return lines;
}

std::string answer_from_offer(const std::string& other_offer, const std::string& own_mid, bool active) {
  std::string other_mid;
  const size_t at = other_offer.find("a=mid:");
  if (at != std::string::npos) other_mid = other_offer.substr(at + 6, other_offer.find_first_of("\r\n", at) - at - 6);
  std::string out;
  size_t from = 0;
  while (from < other_offer.size()) {
    size_t end = other_offer.find('\n', from);
    if (end == std::string::npos) end = other_offer.size() - 1;
    std::string line = other_offer.substr(from, end - from + 1);
    from = end + 1;
    if (line.starts_with("a=setup:")) line = std::string("a=setup:") + (active ? "active" : "passive") + "\r\n";
    if (line.starts_with("a=mid:")) line = "a=mid:" + own_mid + "\r\n";
    if (line.starts_with("a=group:BUNDLE")) line = "a=group:BUNDLE " + own_mid + "\r\n";
    out += line;
  }
  return out;
}

bool has_event(const PageLog& log, const std::string& t, const std::string& state) {
  for (const auto& e : log.events) {
    if (e.value("t", "") == t && (state.empty() || e.value("state", "") == state)) return true;
  }
  return false;
}

}  // namespace telvo::carrier::testing
