#pragma once
// One entry of the media session's raw-packet log: an RTP or RTCP packet as
// it was sent or received, kept (when the configuration asks for it) for
// the application to inspect.
#include <variant>

#include "engine/media/rtcp.h"
#include "engine/media/rtp_header.h"
#include "engine/media/rtp_packet.h"

namespace telvo::media {

struct RawPacket {
  struct RtcpTx {
    Rtcp rtcp;
  };
  struct RtcpRx {
    Rtcp rtcp;
  };
  struct RtpTx {
    RtpPacket packet;
  };
  // A received packet once its protection is removed.
  struct RtpRx {
    RtpHeader header;
    std::vector<uint8_t> payload;
  };
  std::variant<RtcpTx, RtcpRx, RtpTx, RtpRx> entry;
};

}  // namespace telvo::media
