// The session error's fixed texts and debug forms.
#include "engine/session/rtc_error.h"

#include <gtest/gtest.h>

namespace telvo::rtc {
namespace {

// A table pairs error values, built through their factories, with the exact strings that display()
// and debug() must return. One loop compares both forms for each row. The rows cover plain kinds,
// kinds with arguments, and errors that wrap one from another layer, where the two forms treat the
// inner error differently. Changing a text in the engine means changing its row here.
TEST(RtcErrorText, EachVariantHasItsFixedText) {
  struct Case {
    RtcError error;
    std::string display;
    std::string debug;
  };
  // Wrapped errors do not share one debug form. The SDP and SCTP rows nest the inner variant, as
  // in Sctp(Proto(ErrShutdownNonEstablished)), while the DTLS, network and ICE rows quote the
  // inner display text. An absent rid appears as None in both forms, and a present one as
  // Some(Rid(hi)).
  const Case cases[] = {
      {RtcError::remote_sdp("missing a=fingerprint"), "remote sdp: missing a=fingerprint",
       "RemoteSdp(\"missing a=fingerprint\")"},
      {RtcError::sdp(sdp::SdpError::inconsistent("Session attribute a=group missing")),
       "SDP inconsistent: Session attribute a=group missing",
       "Sdp(Inconsistent(\"Session attribute a=group missing\"))"},
      {RtcError::packet(Mid::from_text("a"), Pt{96}, media::PacketError::of(media::PacketError::Kind::ErrShortPacket)),
       "a 96 Packet is too short", "Packet(Mid(a), Pt(96), ErrShortPacket)"},
      {RtcError::unknown_pt(Pt{100}), "PT is unknown 100", "UnknownPt(Pt(100))"},
      {RtcError::no_receiver_source(std::nullopt), "No receiver source (rid: None)", "NoReceiverSource(None)"},
      {RtcError::no_receiver_source(Rid::from_text("hi")), "No receiver source (rid: Some(Rid(hi)))",
       "NoReceiverSource(Some(Rid(hi)))"},
      {RtcError::feedback_not_enabled(media::FeedbackKind::Fir), "Requested feedback is not enabled: Fir",
       "FeedbackNotEnabled(Fir)"},
      {RtcError::not_sending_direction(sdp::Direction::RecvOnly), "Direction does not allow sending: recvonly",
       "NotSendingDirection(RecvOnly)"},
      {RtcError::sctp(RtcSctpError::of(RtcSctpError::Kind::DcepBadUtf8)), "DCEP bad UTF-8 string",
       "Sctp(DcepBadUtf8)"},
      {RtcError::sctp(sctp::SctpError(sctp::SctpError::ErrShutdownNonEstablished)),
       "shutdown called in non-Established state", "Sctp(Proto(ErrShutdownNonEstablished))"},
      {RtcError::dtls(DtlsError::engine("bad record mac")), "DTLS error: bad record mac",
       "Dtls(\"DTLS error: bad record mac\")"},
      {RtcError::net(NetError{NetError::Kind::Stun, {}, StunError::parse("bad")}), "STUN parse error: bad",
       "Net(\"STUN parse error: bad\")"},
      {RtcError::ice(IceError::bad_candidate("x")), "ICE bad candidate: x", "Ice(\"ICE bad candidate: x\")"},
      {RtcError::of(RtcError::Kind::ChangesOutOfOrder), "Changes made out of order", "ChangesOutOfOrder"},
      {RtcError::of(RtcError::Kind::WriteWithoutPoll), "Consecutive calls to write() without poll_output() in between",
       "WriteWithoutPoll"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, so one pass shows all
  // the texts that differ.
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

}  // namespace
}  // namespace telvo::rtc
