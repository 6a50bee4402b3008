// The m-line a media writes for a local offer, case by case as whole text:
// which payload lines each codec gives (clock rates as signalled, RTX and
// RED companions, default fmtp values), which extensions fit the kind,
// rids and simulcast, and which SSRC lines an enabled line carries.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/common/random.h"
#include "engine/media/session/media.h"
#include "engine/media/session/media_config.h"
#include "tests/engine/media/test_session.h"

namespace telvo::media {
namespace {

// Every field after the name has a default, so a case states just what differs. The cases use
// designated initializers, which must follow the declaration order of these fields.
struct OfferLineCase {
  const char* name;
  sdp::MediaKind kind = sdp::MediaKind::Audio;
  std::vector<uint8_t> pts = {};
  std::vector<sdp::PayloadParams> params = {};
  std::vector<sdp::SsrcEntry> ssrcs = {};
  // Changes to the line before it is written (simulcast layers).
  std::function<void(Media&)> setup = {};
  // The m= line's format list, and the attribute lines after a=rtcp-mux.
  std::vector<uint8_t> want_pts = {};
  std::string want_tail = {};
  // It also decides whether the expected text contains the a=msid line.
  bool want_disabled = false;
};

// The written attribute lines from a=mid on.
std::string attribute_text(const sdp::MediaLine& line) {
  // The lines are joined in the order of the attributes, and each brings its own line ending, so
  // the comparison covers order and separators too.
  std::string out;
  for (const auto& a : line.attrs) a.write_line(out);
  return out;
}

TEST(OfferLine, EachCaseWritesItsLines) {
  sdp::PayloadParams opus = test_params(111, sdp::Codec::Opus, 48000, 2);
  opus.fb_transport_cc = true;
  opus.format.minptime = 10;
  opus.format.useinbandfec = true;
  // This is a second Opus entry without feedback or format values, so that the RED case shows just
  // the lines RED adds.
  sdp::PayloadParams opus_red = test_params(111, sdp::Codec::Opus, 48000, 2);
  opus_red.red_pt = Pt{63};
  // The clock rate is the true 16000 Hz, while the expected text has 8000 for both G.722 and its
  // RTX. The conversion must happen in the writing, not in these parameters.
  sdp::PayloadParams g722 = test_params(9, sdp::Codec::G722, 16000);
  g722.rtx_pt = Pt{109};
  // Without an event range the written fmtp falls back to 0-16; the copy below sets 15 and gives
  // 0-15.
  sdp::PayloadParams event = test_params(101, sdp::Codec::TelephoneEvent, 8000);
  sdp::PayloadParams event_15 = event;
  event_15.format.event_range = 15;
  sdp::PayloadParams vp8 = test_params(96, sdp::Codec::Vp8, 90000);
  vp8.rtx_pt = Pt{97};
  vp8.fb_transport_cc = vp8.fb_remb = vp8.fb_fir = vp8.fb_nack = vp8.fb_pli = true;
  const Ssrc s1{1111}, s2{2222}, r2{2223};

  // The format list and the attribute lines may differ in order: with RED the list is 63, 111,
  // while the rtpmap of 111 is written before that of 63.
  const std::vector<OfferLineCase> cases = {
      {.name = "opus: feedback, then fmtp fields in declaration order",
       .pts = {111},
       .params = {opus},
       .want_pts = {111},
       .want_tail = "a=rtpmap:111 opus/48000/2\r\na=rtcp-fb:111 transport-cc\r\n"
                    "a=fmtp:111 minptime=10;useinbandfec=1\r\n"},
      {.name = "a payload type not on the line gives nothing, not even its companions",
       .pts = {111},
       .params = {g722, opus_red},
       .want_pts = {63, 111},
       .want_tail = "a=rtpmap:111 opus/48000/2\r\na=rtpmap:63 red/48000/2\r\na=fmtp:63 111/111\r\n"},
      {.name = "G.722 and its RTX are signalled at 8000 Hz",
       .pts = {9},
       .params = {g722},
       .want_pts = {9, 109},
       .want_tail = "a=rtpmap:9 G722/8000\r\na=rtpmap:109 rtx/8000\r\na=fmtp:109 apt=9\r\n"},
      {.name = "telephone-event: the default range, or its own",
       .pts = {101, 102},
       .params = {event, [&] {
                    // Both entries share one line, so the copy needs a payload type of its own.
                    // The change is made on a local copy and leaves event_15 as it was.
                    auto e = event_15;
                    e.pt = Pt{102};
                    return e;
                  }()},
       .want_pts = {101, 102},
       .want_tail = "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-16\r\n"
                    "a=rtpmap:102 telephone-event/8000\r\na=fmtp:102 0-15\r\n"},
      {.name = "vp8 with all feedback and RTX",
       .kind = sdp::MediaKind::Video,
       .pts = {96},
       .params = {vp8},
       .want_pts = {96, 97},
       .want_tail = "a=rtpmap:96 VP8/90000\r\na=rtcp-fb:96 transport-cc\r\na=rtcp-fb:96 goog-remb\r\n"
                    "a=rtcp-fb:96 ccm fir\r\na=rtcp-fb:96 nack\r\na=rtcp-fb:96 nack pli\r\n"
                    "a=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96\r\n"},
      {.name = "SSRC lines of each entry, its resend SSRC's, then the FID groups",
       .pts = {96},
       .params = {test_params(96, sdp::Codec::Vp8, 90000)},
       .ssrcs = {{s1, std::nullopt}, {s2, r2}},
       .want_pts = {96},
       .want_tail = "a=rtpmap:96 VP8/90000\r\n"
                    "a=ssrc:1111 cname:cn\r\na=ssrc:1111 msid:st tr\r\n"
                    "a=ssrc:2222 cname:cn\r\na=ssrc:2222 msid:st tr\r\n"
                    "a=ssrc:2223 cname:cn\r\na=ssrc:2223 msid:st tr\r\n"
                    "a=ssrc-group:FID 2222 2223\r\n"},
      {.name = "no payload types: port 0, no msid and no SSRC lines",
       .pts = {},
       .params = {opus},
       .ssrcs = {{s1, std::nullopt}},
       .want_pts = {},
       .want_tail = "",
       .want_disabled = true},
      {.name = "simulcast: receive rids, then send rids, then the simulcast line",
       .kind = sdp::MediaKind::Video,
       .pts = {96},
       .params = {test_params(96, sdp::Codec::Vp8, 90000)},
       .setup =
           [](Media& m) {
             // The first list holds the send layers, the second the receive layers. The flag says
             // whether a layer is active: "m" has false and is written as ~m in the simulcast
             // line, yet keeps its plain a=rid line.
             m.set_simulcast(Simulcast{{{"h", true, std::nullopt}, {"m", false, std::nullopt}},
                                       {{"r", true, std::nullopt}},
                                       false});
           },
       .want_pts = {96},
       .want_tail = "a=rtpmap:96 VP8/90000\r\na=rid:r recv\r\na=rid:h send\r\na=rid:m send\r\n"
                    "a=simulcast:send h;~m recv r\r\n"},
  };
  // A fixed seed gives the same ids on every run.
  SeededRandom random(7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new media, so no simulcast layers or payload types carry over from
    // the case before.
    Media m = Media::new_with_random_ids(random);
    m.set_mid(Mid::from_text("m0"));
    m.set_kind(c.kind);
    std::vector<Pt> pts;
    for (uint8_t pt : c.pts) pts.push_back(Pt{pt});
    m.set_pts(pts);
    m.set_cname("cn");
    m.set_msid({"st", "tr"});
    // Most cases leave setup empty, and calling an empty std::function throws. It runs before the
    // line is built, so its changes show in the text.
    if (c.setup) c.setup(m);
    // The params may name more payload types than set_pts allowed; the line keeps to the latter.
    // That is what the case with G.722 on a line of 111 relies on.
    const sdp::MediaLine line = m.as_media_line({}, c.ssrcs, c.params);
    std::vector<Pt> want_pts;
    for (uint8_t pt : c.want_pts) want_pts.push_back(Pt{pt});
    // The vectors are compared element by element, so the order of the formats counts as well.
    EXPECT_EQ(line.pts, want_pts);
    EXPECT_EQ(line.disabled, c.want_disabled);
    // No direction is set, so sendrecv is the default. A disabled line loses its msid but keeps
    // mid, direction and rtcp-mux. The std::string around the first literal is needed because two
    // literals cannot be joined with +.
    const std::string head = std::string("a=mid:m0\r\na=sendrecv\r\n") + (c.want_disabled ? "" : "a=msid:st tr\r\n") +
                             "a=rtcp-mux\r\n";
    EXPECT_EQ(attribute_text(line), head + c.want_tail);
  }
}

// Extensions are written in slot order, each only on the kind it fits.
TEST(OfferLine, ExtensionsFitTheKind) {
  // The same map serves both kinds, so any difference between the two texts comes from the kind of
  // the media.
  ExtensionMap map = default_extension_map();
  SeededRandom random(8);
  for (const auto kind : {sdp::MediaKind::Audio, sdp::MediaKind::Video}) {
    Media m = Media::new_with_random_ids(random);
    m.set_mid(Mid::from_text("m0"));
    m.set_kind(kind);
    m.set_extensions(map);
    // No params and no SSRC entries are passed; the extension lines are expected all the same.
    const std::string text = attribute_text(m.as_media_line({}, {}, {}));
    const bool audio = kind == sdp::MediaKind::Audio;
    // Comparing the search result with the kind checks both directions at once: the audio level
    // must be there for audio and absent for video. The orientation check below is the reverse.
    EXPECT_EQ(text.find("a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level\r\n") != std::string::npos, audio);
    EXPECT_EQ(text.find("a=extmap:13 urn:3gpp:video-orientation\r\n") != std::string::npos, !audio);
    // The space after the number keeps the search from matching a longer slot number that begins
    // with the same digit.
    EXPECT_LT(text.find("a=extmap:3 "), text.find("a=extmap:4 "));
  }
}

}  // namespace
}  // namespace telvo::media
