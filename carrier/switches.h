#pragma once
// The run-time switches the carrier reads: environment variables, each read
// once per process by its first user, on unless set to exactly "off" (the
// association's switch rule).
namespace telvo::carrier {

// `TELVO_SCTP_SNDBUF`: the carrier's own send-buffer limit applies and the
// engine may hold 4 MiB; off: no carrier limit and 512 KiB in the engine.
bool send_buffer_switch_on();

// `TELVO_SCTP_RATE`, the same cell the association's pacer reads: a send
// first runs the carrier's timeout step when the engine's time is 1 ms or
// more behind, so paced data keeps flowing.
bool rate_switch_on();

}  // namespace telvo::carrier
