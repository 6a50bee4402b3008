#pragma once
// One feedback item: what a parsed RTCP packet says about one source,
// flattened out of the packet's lists so that each can be applied to the
// stream it names.
#include <optional>
#include <variant>
#include <vector>

#include "engine/common/ids.h"
#include "engine/media/rtcp/rtcp.h"

namespace telvo::media {

struct RtcpFb {
  // A receiver reference time, with the SSRC of the report that carried it.
  struct Rrtr {
    Ssrc ssrc;
    UnixTime ntp_time{};
    bool operator==(const Rrtr&) const = default;
  };
  struct Goodbye {
    Ssrc ssrc;
    bool operator==(const Goodbye&) const = default;
  };
  // The lost packets of one media source.
  struct Nack {
    Ssrc ssrc;
    ReportList<NackEntry> reports;
    bool operator==(const Nack&) const = default;
  };
  struct Pli {
    Ssrc ssrc;
    bool operator==(const Pli&) const = default;
  };

  using Item = std::variant<SenderInfo, ReceptionReport, DlrrItem, Rrtr, Sdes, Goodbye, Nack, Pli, FirEntry, Twcc, Remb,
                            AppSpecificFeedback>;
  Item item;

  // The SSRC of the stream the item is for; none for transport-wide
  // feedback and application feedback, which belong to the session.
  std::optional<Ssrc> ssrc() const;

  bool operator==(const RtcpFb&) const = default;
};

// Appends the feedback items of `rtcp` to `out`, in the order the packet
// lists them (a sender report's own info before its report blocks).
void flatten_rtcp(Rtcp rtcp, std::vector<RtcpFb>& out);

}  // namespace telvo::media
