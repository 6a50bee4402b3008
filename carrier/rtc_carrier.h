#pragma once
// The carrier over a real engine session: the `Carrier` the shell holds for
// every open carrier. It shares the carrier's state with the I/O thread and
// owns that thread's join handle; releasing the last handle closes the
// carrier, stops the thread and joins it.
#include <memory>
#include <thread>

#include "carrier/carrier.h"
#include "carrier/carrier_state.h"

namespace telvo::carrier {

class RtcCarrier final : public Carrier {
 public:
  RtcCarrier(std::shared_ptr<SharedState> shared, EventReceiver receiver, std::thread io_thread);
  // The final release: closes ("closed here"), sets the stop flag and joins
  // the I/O thread. Never runs on that thread, which holds no handle.
  ~RtcCarrier() override;
  RtcCarrier(const RtcCarrier&) = delete;
  RtcCarrier& operator=(const RtcCarrier&) = delete;

  std::expected<SendOutcome, CarrierError> try_send(Lane lane, std::span<const uint8_t> message) override;
  std::expected<void, CarrierError> check_sendable(Lane lane, size_t size) const override;
  std::expected<void, CarrierError> apply_answer(std::string_view sdp) override;
  std::expected<void, CarrierError> add_remote_candidate(std::string_view line) override;
  void close() override;
  uint64_t buffered_amount(Lane lane) const override;

 private:
  std::shared_ptr<SharedState> shared_;
  std::thread io_thread_;
};

}  // namespace telvo::carrier
