#pragma once
// One entry of the media session's raw-packet log: an RTP or RTCP packet as
// it was sent or received, kept (when the configuration asks for it) for
// the application to inspect.
#include <cstdint>
#include <variant>
#include <vector>

#include "engine/media/rtcp/rtcp.h"
#include "engine/media/rtp/rtp_header.h"

namespace telvo::media {

struct RawPacket {
  struct RtcpTx {
    Rtcp rtcp;
  };
  struct RtcpRx {
    Rtcp rtcp;
  };
  // RTP packets without their protection: the header as written or read
  // and the payload (RTP padding removed on receipt).
  struct RtpTx {
    RtpHeader header;
    std::vector<uint8_t> payload;
  };
  struct RtpRx {
    RtpHeader header;
    std::vector<uint8_t> payload;
  };
  std::variant<RtcpTx, RtcpRx, RtpTx, RtpRx> entry;
};

}  // namespace telvo::media
