/*
 * Builds a carrier in a fixed order: the state, a channel per lane, the offer made from those
 * channels, the I/O thread, and last the handle that owns the thread. The state is set up before
 * `SharedState` wraps it for the thread, so these steps take no command lock. A step that fails
 * returns its error at once and no carrier comes out.
 */
#include "carrier/open_carrier.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

#include "carrier/io/io_thread.h"
#include "carrier/rtc_carrier.h"

namespace telvo::carrier {

rtc::ChannelConfig lane_config(Lane lane) {
  rtc::ChannelConfig config;
  config.label = std::string(lane_label(lane));
  config.negotiated = static_cast<uint16_t>(lane_index(lane));
  if (lane == Lane::mv) {
    config.ordered = false;
    config.reliability = {rtc::Reliability::Kind::MaxRetransmits, 0};
  }
  return config;
}

std::string offer_mid(std::string_view offer) {
  constexpr std::string_view kPrefix = "a=mid:";
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  while (!offer.empty()) {
    const size_t end = offer.find('\n');
    std::string_view line = offer.substr(0, end);
    // A last line without a newline is still read: `end` is npos, so `line` took the rest and the
    // empty `offer` ends the loop.
    offer = end == std::string_view::npos ? std::string_view() : offer.substr(end + 1);
    const size_t first = line.find_first_not_of(kSpace);
    // A blank line has to be skipped here, since `substr` throws when it starts at npos.
    if (first == std::string_view::npos) continue;
    // Trimming also removes the carriage return of a CRLF line ending, so "a=mid:0\r" gives "0".
    line = line.substr(first, line.find_last_not_of(kSpace) - first + 1);
    if (line.starts_with(kPrefix)) return std::string(line.substr(kPrefix.size()));
  }
  return "0";
}

namespace {

// A close-on-exec copy of each socket for the I/O thread, primary first.
std::expected<std::vector<HostSocket>, CarrierError> socket_copies(const CarrierState& state) {
  std::vector<HostSocket> copies;
  for (const HostSocket* s : state.sockets()) {
    // The copy is a new descriptor for the same open socket, so closing one of the two leaves the
    // other usable.
    OwnedFd fd(::fcntl(s->fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!fd.valid()) return std::unexpected(CarrierError::network(std::system_category().message(errno)));
    copies.push_back(HostSocket{std::move(fd), s->local});
  }
  return copies;
}

}  // namespace

std::expected<std::shared_ptr<Carrier>, CarrierError> open_carrier(const std::vector<IceServer>& servers,
                                                                   bool relay_only) {
  auto built = CarrierState::build(servers, relay_only);
  if (!built) return std::unexpected(built.error());
  CarrierState& state = *built->state;

  for (Lane lane : kLanes) {
    // A fresh session holds no channel yet, so none of the lanes can clash.
    auto id = state.rtc().add_channel(lane_config(lane));
    if (!id) return std::unexpected(CarrierError::webrtc(id.error().to_string()));
    state.set_lane_channel(lane, *id);
  }
  auto offer = state.rtc().create_offer();
  if (!offer) return std::unexpected(CarrierError::webrtc("no offer"));
  state.set_pending_offer(std::move(offer->pending));
  std::string text = offer->sdp.to_text();
  // The media id is read while `text` is still whole; the offer slot takes the string over at the
  // end.
  state.set_mid(offer_mid(text));

  auto copies = socket_copies(state);
  if (!copies) return std::unexpected(copies.error());
  auto shared = std::make_shared<SharedState>(std::move(built->state));
  auto thread = start_io_thread(std::move(*copies), shared);
  if (!thread) return std::unexpected(thread.error());

  // No early return may come between the thread's start and this handover, because destroying a
  // `std::thread` that is still joinable terminates the process.
  auto carrier = std::make_shared<RtcCarrier>(std::move(shared), std::move(built->events), std::move(*thread));
  carrier->offer_slot.put(std::move(text));
  return carrier;
}

}  // namespace telvo::carrier
