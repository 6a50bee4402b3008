#pragma once
// The application's handle on one open data channel of an `Rtc`: write,
// watch the buffered amount, close. A handle is short-lived: take it from
// `Rtc::channel` for each use, since the channel may close between polls.
#include <cstdint>
#include <expected>
#include <span>

#include "engine/session/channels/channel.h"
#include "engine/session/rtc_error.h"

namespace telvo::rtc {

class Rtc;

class Channel {
 public:
  ChannelId id() const { return id_; }
  // The SCTP stream the channel rides on.
  uint16_t stream_id() const { return stream_id_; }

  // Bytes written and not yet acknowledged by the peer; 0 once the stream
  // is gone.
  uint64_t buffered_amount();
  // Asks for `ChannelBufferedAmountLow` when the buffered amount falls to
  // `bytes`; without a threshold it comes when it falls to 0.
  void set_buffered_amount_low_threshold(uint64_t bytes);
  // Queues one message: true when written, false when the session's send
  // capacity has no room for it (nothing is queued then). Binary messages
  // unless `binary` is false (text, which the caller keeps UTF-8).
  // "Write on a stream before it was established" while the channel is not
  // usable; the association's error otherwise.
  std::expected<bool, RtcError> write(std::span<const uint8_t> bytes, bool binary = true);
  // Closes the channel by resetting its stream (RFC 8831 section 6.7); the
  // peer and this side then see `ChannelClose`.
  void close();

 private:
  friend class Rtc;
  Channel(Rtc& rtc, ChannelId id, uint16_t stream_id) : rtc_(&rtc), id_(id), stream_id_(stream_id) {}

  Rtc* rtc_;
  ChannelId id_;
  uint16_t stream_id_;
};

}  // namespace telvo::rtc
