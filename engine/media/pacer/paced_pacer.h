#pragma once
// The pacer used with bandwidth estimation: packets leave at the pacing
// rate, and padding fills the padding rate when no media waits.
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/common/units.h"
#include "engine/media/pacer/send_queue.h"

namespace telvo::media {

// Why the pacer asks to be polled at its next poll instant.
enum class PollReason : uint8_t {
  FirstSend = 1,  // nothing was ever sent and some queue holds packets
  Unpaced = 2,    // an unpaced queue holds packets
  Media = 5,      // media waits for the media debt
  Padding = 6,    // padding waits for both debts
  Polled = 7,     // a queue was just handed out
};

// Padding the pacer asks a stream to produce.
struct PaddingRequest {
  SendQueueId queue;
  uint64_t bytes = 0;
};

// Leaky-bucket pacing over the send queues. What has been sent is a debt
// that drains at the pacing rate (media) and the padding rate (padding);
// a queue is handed out once its debt allows, at most once per timeout
// step. The pacing rate rises above its base when the waiting packets would
// otherwise exceed the maximum queue time.
class PacedPacer {
 public:
  static constexpr Duration kMaxQueueTime = std::chrono::seconds(2);
  static constexpr double kMaxRateBps = 10e9;

  // The base pacing rate starts at twice the initial bitrate.
  explicit PacedPacer(Bitrate initial_bitrate);

  void handle_timeout(Instant now, std::vector<PacerQueueReport> reports);
  // The queue chosen by the last timeout step, handed out once.
  std::optional<SendQueueId> poll_queue();
  void register_send(Instant now, uint64_t bytes);
  // Sets the rates from a bandwidth estimate (no padding during overuse).
  void set_rates(Bitrate estimate, bool overuse, bool padding_possible);
  // The padding the last timeout step asked for, taken once.
  std::optional<PaddingRequest> take_padding_request();

  OptInstant poll_instant() const { return next_poll_; }
  std::optional<PollReason> poll_reason() const { return reason_; }
  OptInstant last_timeout() const { return last_timeout_; }
  Bitrate base_rate() const { return base_rate_; }
  Bitrate current_rate() const { return current_rate_; }
  Bitrate padding_rate() const { return padding_rate_; }
  int64_t media_debt() const { return media_debt_; }
  int64_t padding_debt() const { return padding_debt_; }

 private:
  void raise_rate_for_queue_time(Instant now);
  bool request_padding();
  void choose_queue(Instant now);

  std::vector<PacerQueueReport> reports_;
  OptInstant last_timeout_;
  OptInstant last_send_;
  OptInstant next_poll_;
  std::optional<PollReason> reason_;
  Bitrate base_rate_;
  Bitrate current_rate_;
  Bitrate padding_rate_;
  int64_t media_debt_ = 0;
  int64_t padding_debt_ = 0;
  bool polled_ = false;
  std::optional<SendQueueId> next_queue_;
  std::optional<PaddingRequest> padding_request_;
};

}  // namespace telvo::media
