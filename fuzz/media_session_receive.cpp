// Datagrams from a peer, protected with the peer's SRTP keys, into a media
// session with an audio and a video line that both send and receive: the
// whole receive path (binding, replay refusal, RTX, RED, padding,
// depacketizing) and RTCP handling (reports, NACKs against sent packets,
// keyframe requests, TWCC into the bandwidth estimator, the raw-packet log).
// Input: records of [kind][time to advance][length, 2 bytes][bytes]; every
// record ends with a timeout step and the datagrams it lets out, so the
// walks over the registers (NACKs, reports, sweeps, pauses) run between
// packets. An even kind is RTP, an odd one RTCP, and kind bit 1 sends the
// bytes as they are instead of protecting them. An even kind with bit 2 set
// writes the bytes as a video frame instead, so that NACKs find packets to
// resend; with bit 3 set the first 4 bytes are the roll-over counter the
// packet after them is protected with. Kind bit 4 counts the advance in
// seconds instead of milliseconds, so bindings age and are swept.
#include <cstdint>
#include <memory>
#include <numeric>
#include <span>
#include <vector>

#include "engine/common/byte_reader.h"
#include "engine/common/random.h"
#include "engine/media/rtp/rtp_header.h"
#include "engine/media/session/session.h"
#include "engine/media/srtp/srtp_context.h"
#include "platform/dtls/digests.h"
#include "platform/dtls/srtp_ciphers.h"

namespace {

using namespace telvo;
using namespace telvo::media;

constexpr SrtpProfile kProfile = SrtpProfile::Aes128CmSha1_80;

const CryptoProvider& crypto() {
  static const CryptoProvider provider{
      std::make_shared<dtls::AwsLcSrtpProvider>(), std::make_shared<dtls::AwsLcSha1HmacProvider>(),
      std::make_shared<dtls::AwsLcSha1Provider>(), std::make_shared<dtls::AwsLcSha256Provider>(), nullptr};
  return provider;
}

std::vector<uint8_t> material() {
  std::vector<uint8_t> m(keying_material_length(kProfile));
  std::iota(m.begin(), m.end(), uint8_t{1});
  return m;
}

// A fresh receiving session (the DTLS server side) with "a" and "v".
std::unique_ptr<Session> make_session() {
  MediaConfig config;
  config.settings.initial_bitrate = Bitrate(1'000'000.0);
  config.settings.raw_packet_log = true;
  auto session = std::make_unique<Session>(std::move(config), std::make_shared<SeededRandom>(1));
  for (const char* mid : {"a", "v"}) {
    Media media = Media::new_with_random_ids(session->random());
    media.set_mid(Mid::from_text(mid));
    media.set_kind(mid[0] == 'a' ? sdp::MediaKind::Audio : sdp::MediaKind::Video);
    std::vector<Pt> pts;
    for (const auto& p : session->codecs().params()) pts.push_back(p.pt);
    media.set_pts(pts);
    media.set_extensions(session->extensions());
    session->media().push_back(std::move(media));
  }
  // Send streams on SSRCs 1 (audio) and 2 with RTX 3 (video), the ones
  // the corpus's reports and feedback name.
  session->stream_tx_or_insert(Ssrc{1}, std::nullopt, {Mid::from_text("a"), std::nullopt}).reset_rtx(50);
  session->stream_tx_or_insert(Ssrc{2}, Ssrc{3}, {Mid::from_text("v"), std::nullopt}).reset_rtx(1000);
  session->set_keying_material(crypto(), kProfile, material(), false);
  return session;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto session = make_session();
  SrtpContext peer(crypto(), kProfile, material(), true);
  Instant now = beginning_of_time() + std::chrono::seconds(5);
  ByteReader r(std::span<const uint8_t>(data, size));
  while (r.remaining() >= 4) {
    const uint8_t kind = *r.u8();
    const uint8_t advance = *r.u8();
    now = now + ((kind & 16) != 0 ? Duration(std::chrono::seconds(advance)) : std::chrono::milliseconds(advance));
    const auto length = *r.u16();
    auto bytes = r.bytes(std::min<size_t>(length, r.remaining()));
    if (!bytes) break;
    uint64_t roll_overs = 0;
    if ((kind & 9) == 8 && bytes->size() >= 4) {
      roll_overs = (uint64_t{(*bytes)[0]} << 24) | (uint64_t{(*bytes)[1]} << 16) | (uint64_t{(*bytes)[2]} << 8) | (*bytes)[3];
      *bytes = bytes->subspan(4);
    }
    const bool raw = (kind & 2) != 0;
    DirtyGuard guard;
    if (kind & 1) {
      if (!raw && bytes->size() >= 8 && bytes->size() <= 1400) {
        const auto sealed = peer.protect_rtcp(*bytes, 1500);
        (void)session->handle_rtcp(now, sealed, guard);
      } else {
        (void)session->handle_rtcp(now, *bytes, guard);
      }
      if (auto* log = session->raw_packets()) log->clear();
      (void)session->take_app_feedback();
    } else if (kind & 4) {
      MediaWrite write;
      write.pt = Pt{96};
      write.time =
          MediaTime{static_cast<uint64_t>(now.saturating_since(beginning_of_time()).count() / 11111), Frequency{90000}};
      write.wallclock = now;
      write.data = std::make_shared<const std::vector<uint8_t>>(bytes->begin(), bytes->end());
      session->write(Mid::from_text("v"), std::move(write));
    } else {
      auto header = RtpHeader::parse(*bytes, session->extensions());
      if (!raw && header) {
        const auto sealed = peer.protect_rtp(bytes->first(header->header_length), bytes->subspan(header->header_length),
                                             header->ssrc, SeqNo{(roll_overs << 16) | header->sequence_number});
        (void)session->handle_rtp(now, sealed);
      } else {
        (void)session->handle_rtp(now, *bytes);
      }
    }
    while (session->poll_frame(now)) {
    }
    (void)session->handle_timeout(now);
    while (session->poll_datagram(now)) {
    }
  }
  return 0;
}
