// An answer's audio and video m-lines applied to the media session, one
// edge case per row: directions and the kept-Inactive rule, lines rejected
// inside and outside BUNDLE, msid, FID groups, the payload types the
// configuration takes (AMR-WB, telephone-event ranges, a sendonly remote)
// and the send streams every sending line gets.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/common/random.h"
#include "engine/media/session/session.h"
#include "tests/engine/media/test_session.h"

namespace telvo::media {
namespace {

using sdp::Direction;

// The configuration entry at `position`, as the answer left it.
const sdp::PayloadParams& config_of(const Session& s, size_t position) { return s.codecs().params().at(position); }

// One row of the table. Rows name just the fields they need and take the defaults for the rest.
// `before` may stay empty, but `check` is called without a test, so each row must set it.
struct AnswerCase {
  const char* name;
  // The configuration; empty keeps the default one.
  std::vector<sdp::PayloadParams> codecs = {};
  // The m-section (its a=mid is "m0"), as the answer writes it.
  std::string section = {};
  // False leaves the BUNDLE list handed to the session empty. This decides what port 0 means: a
  // rejected line outside the group, an ordinary one inside it.
  bool bundled = true;
  // State the session has before the answer (a media it already knows).
  std::function<void(Session&)> before = {};
  std::function<void(Session&)> check = {};
};

// Has to match the a=mid that section() writes; otherwise a media made by known_media() would not
// be the one the answer talks about.
const Mid kMid = Mid::from_text("m0");

// An m-section of mid m0 whose format list is the payload types `body`
// maps, in its order.
std::string section(const std::string& kind, const std::string& port, const std::string& body) {
  // The number starts 9 characters in, after "a=rtpmap:", and ends at the next space. For
  // "a=rtpmap:111 opus/48000/2" the space is at 12, so 12 - 0 - 9 = 3 characters give "111". Each
  // rtpmap in the body therefore needs a space after its payload type.
  std::string formats;
  for (size_t at = body.find("a=rtpmap:"); at != std::string::npos; at = body.find("a=rtpmap:", at + 1)) {
    formats += " " + body.substr(at + 9, body.find(' ', at) - at - 9);
  }
  return "m=" + kind + " " + port + " UDP/TLS/RTP/SAVPF" + formats + "\r\nc=IN IP4 0.0.0.0\r\na=mid:m0\r\n" + body;
}

// The first line a known media, made by this side's add-media call or not.
std::function<void(Session&)> known_media(bool created_locally, Direction direction) {
  // Captures by value, because the function is stored in the table and runs long after this call
  // has returned.
  return [=](Session& s) {
    // The kind is fixed to audio, so rows using this must carry an audio section.
    Media& m = add_test_line(s, kMid, sdp::MediaKind::Audio, {});
    m.set_created_locally(created_locally);
    m.set_initial_direction(direction);
  };
}

Media& only_media(Session& s) {
  // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function that returns void.
  EXPECT_EQ(s.media().size(), 1u);
  return s.media().front();
}

TEST(AnswerToMedia, EdgeCases) {
  const std::string opus = "a=rtpmap:111 opus/48000/2\r\n";
  // The apt=96 parameter is what ties RTX type 97 to VP8, so rows with this text have a payload
  // type that can be resent.
  const std::string vp8_rtx = "a=rtpmap:96 VP8/90000\r\na=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96\r\n";
  auto audio = [](const std::string& port, const std::string& body) { return section("audio", port, body); };
  auto video = [](const std::string& body) { return section("video", "9", body); };
  sdp::PayloadParams amr_first = test_params(100, sdp::Codec::AmrWb, 16000, 1);
  sdp::PayloadParams amr_second = test_params(101, sdp::Codec::AmrWb, 16000, 1);
  // Sets the second entry apart from the first. The row's section has no rtcp-fb line, so finding
  // the flag still set shows that the answer left this entry alone.
  amr_second.fb_transport_cc = true;
  sdp::PayloadParams vp8_locked = test_params(96, sdp::Codec::Vp8, 90000);
  // Locking the VP8 entry reserves 96, so a peer that uses 96 for VP9 collides with it.
  vp8_locked.locked = true;

  // The ASSERT macros inside the check lambdas leave that lambda alone, so after a failed check
  // the loop still goes on to the next row.
  const std::vector<AnswerCase> cases = {
      {.name = "recvonly makes a new audio line SendOnly, announced as added, not as changed",
       .section = audio("9", "a=recvonly\r\n" + opus),
       .check =
           [](Session& s) {
             Media& m = only_media(s);
             // The answer describes the peer's side, so its recvonly becomes sending here.
             EXPECT_EQ(m.direction(), Direction::SendOnly);
             EXPECT_TRUE(m.take_added());
             EXPECT_FALSE(m.take_direction_changed());
             EXPECT_EQ(s.streams_tx().size(), 1u);
           }},
      {.name = "port 0 outside BUNDLE: a new line is added Inactive and disabled, no change on top",
       .section = audio("0", "a=sendrecv\r\n" + opus),
       .bundled = false,
       .check =
           [](Session& s) {
             Media& m = only_media(s);
             EXPECT_TRUE(m.disabled());
             EXPECT_EQ(m.direction(), Direction::Inactive);
             EXPECT_TRUE(m.take_added());
             // The new line already reports itself as added. Reporting a direction change as well
             // would announce the same event twice.
             EXPECT_FALSE(m.take_direction_changed());
             EXPECT_TRUE(s.streams_tx().empty());
           }},
      {.name = "port 0 outside BUNDLE disables a known line, which is a change",
       .section = audio("0", "a=sendrecv\r\n" + opus),
       .bundled = false,
       .before = known_media(true, Direction::SendRecv),
       .check =
           [](Session& s) {
             Media& m = only_media(s);
             EXPECT_TRUE(m.disabled());
             // Unlike a new line, this one was SendRecv before, so its user has to learn that it
             // stopped.
             EXPECT_TRUE(m.take_direction_changed());
           }},
      {.name = "port 0 inside BUNDLE is applied like an enabled line",
       .section = audio("0", "a=sendrecv\r\n" + opus + "a=ssrc:1111 cname:peer\r\n"),
       .check =
           [](Session& s) {
             Media& m = only_media(s);
             EXPECT_FALSE(m.disabled());
             EXPECT_EQ(m.direction(), Direction::SendRecv);
             EXPECT_EQ(m.pts(), std::vector<Pt>{Pt{111}});
             // The a=ssrc line alone creates the receive stream; no packet has arrived yet.
             EXPECT_TRUE(s.streams_rx().stream(Ssrc{1111}));
           }},
      {.name = "a line the peer made stays Inactive when the answer says recvonly",
       .section = audio("9", "a=recvonly\r\n" + opus),
       .before = known_media(false, Direction::Inactive),
       .check = [](Session& s) { EXPECT_EQ(only_media(s).direction(), Direction::Inactive); }},
      {.name = "a line this side made turns SendOnly when the answer says recvonly",
       .section = audio("9", "a=recvonly\r\n" + opus),
       .before = known_media(true, Direction::Inactive),
       .check = [](Session& s) { EXPECT_EQ(only_media(s).direction(), Direction::SendOnly); }},
      {.name = "msid:- gives a random stream and track id",
       .section = audio("9", "a=sendrecv\r\na=msid:- track\r\n" + opus),
       .check =
           [](Session& s) {
             const auto msid = only_media(s).msid();
             ASSERT_TRUE(msid);
             // The ids are random, so the length is what can be checked. It applies to the track
             // id too, although the answer named a track.
             EXPECT_EQ(msid->first.size(), Media::kMsidLength);
             EXPECT_EQ(msid->second.size(), Media::kMsidLength);
           }},
      {.name = "an msid of the peer is kept",
       .section = audio("9", "a=sendrecv\r\na=msid:stream track\r\n" + opus),
       .check =
           [](Session& s) {
             const auto msid = only_media(s).msid();
             ASSERT_TRUE(msid);
             EXPECT_EQ(msid->first, "stream");
             EXPECT_EQ(msid->second, "track");
           }},
      {.name = "an FID group of two pairs its SSRCs into one stream",
       .section = video("a=sendrecv\r\n" + vp8_rtx +
                        "a=ssrc-group:FID 10 11\r\na=ssrc:10 cname:p\r\na=ssrc:11 cname:p\r\n"),
       .check =
           [](Session& s) {
             // One stream for two SSRCs: 11 is attached to 10 as its repair SSRC instead of
             // getting a stream of its own.
             ASSERT_EQ(s.streams_rx().streams().size(), 1u);
             EXPECT_EQ(s.streams_rx().stream(Ssrc{10})->repair_ssrc(), Ssrc{11});
           }},
      {.name = "an FID group of three pairs nothing",
       .section = video("a=sendrecv\r\n" + vp8_rtx +
                        "a=ssrc-group:FID 10 11 12\r\na=ssrc:10 cname:p\r\na=ssrc:11 cname:p\r\na=ssrc:12 cname:p\r\n"),
       .check =
           [](Session& s) {
             // Without a pairing, 10, 11 and 12 each get their own stream and 10 has no repair
             // SSRC.
             EXPECT_EQ(s.streams_rx().streams().size(), 3u);
             EXPECT_FALSE(s.streams_rx().stream(Ssrc{10})->repair_ssrc());
           }},
      {.name = "a sending line whose payload type has RTX gets a send stream with an RTX SSRC",
       .section = video("a=sendrecv\r\n" + vp8_rtx),
       .check =
           [](Session& s) {
             ASSERT_EQ(s.streams_tx().size(), 1u);
             const StreamTx& tx = s.streams_tx().begin()->second;
             ASSERT_TRUE(tx.rtx());
             // Resent packets travel in their own sequence space, so the two SSRCs must differ.
             EXPECT_NE(*tx.rtx(), tx.ssrc());
           }},
      {.name = "three send layers give three send streams, and only once",
       .section = video("a=sendrecv\r\n" + vp8_rtx + "a=rid:h recv\r\na=rid:m recv\r\na=rid:l recv\r\n"
                                                      "a=simulcast:recv h;m;l\r\n"),
       .check =
           [](Session& s) {
             // The peer's rids are marked recv, which makes h, m and l the layers this side sends.
             EXPECT_EQ(s.streams_tx().size(), 3u);
             for (const char* rid : {"h", "m", "l"}) {
               EXPECT_TRUE(s.stream_tx_by_mid_rid({kMid, Rid::from_text(rid)})) << rid;
             }
             // The loop below has already called this once before the check. A repeated call must
             // find the existing streams and add nothing.
             s.ensure_streams();
             EXPECT_EQ(s.streams_tx().size(), 3u);
           }},
      {.name = "two AMR-WB entries, one remote type: only the first takes it",
       .codecs = {amr_first, amr_second},
       .section = audio("9", "a=sendrecv\r\na=rtpmap:96 AMR-WB/16000/1\r\na=fmtp:96 mode-set=2\r\n"),
       .check =
           [](Session& s) {
             // The entry was configured with 100 and takes over the number the answer uses.
             EXPECT_EQ(config_of(s, 0).pt, Pt{96});
             EXPECT_EQ(config_of(s, 0).format.mode_set, 1 << 2);  // mode 2, as a set of modes
             // The second one met no remote type: nothing of it changed.
             EXPECT_EQ(config_of(s, 1).pt, Pt{101});
             EXPECT_FALSE(config_of(s, 1).locked);
             EXPECT_FALSE(config_of(s, 1).format.mode_set);
             EXPECT_TRUE(config_of(s, 1).fb_transport_cc);
           }},
      {.name = "telephone-event without a range against a remote range up to 15 takes 15",
       .codecs = {test_params(111, sdp::Codec::Opus, 48000, 2), test_params(101, sdp::Codec::TelephoneEvent, 8000)},
       .section = audio("9", "a=sendrecv\r\n" + opus + "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n"),
       .check = [](Session& s) { EXPECT_EQ(config_of(s, 1).format.event_range, 15); }},
      {.name = "telephone-event without a range on either side takes 16",
       .codecs = {test_params(111, sdp::Codec::Opus, 48000, 2), test_params(101, sdp::Codec::TelephoneEvent, 8000)},
       .section = audio("9", "a=sendrecv\r\n" + opus + "a=rtpmap:101 telephone-event/8000\r\n"),
       .check = [](Session& s) { EXPECT_EQ(config_of(s, 1).format.event_range, 16); }},
      {.name = "a sendonly remote whose type is taken: the entry keeps its own",
       .codecs = {vp8_locked, test_params(98, sdp::Codec::Vp9, 90000)},
       .section = video("a=sendonly\r\na=rtpmap:96 VP9/90000\r\n"),
       .check =
           [](Session& s) {
             // The peer maps VP9 to 96, which the locked VP8 entry holds. Taking it would give one
             // number two codecs, so the entry stays at 98.
             EXPECT_EQ(config_of(s, 1).pt, Pt{98});
             // The entry ends up locked even though its number did not come from the answer.
             EXPECT_TRUE(config_of(s, 1).locked);
             // The media lists the entry's own number, not the 96 written in the answer.
             EXPECT_EQ(only_media(s).pts(), std::vector<Pt>{Pt{98}});
           }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh session for each row keeps state from leaking between cases, and the fixed seed
    // makes the generated SSRCs and msids repeat from run to run.
    Session session(MediaConfig{}, std::make_shared<SeededRandom>(5));
    // The configuration is replaced before anything else touches the session, so both `before` and
    // the answer meet the row's own entries.
    if (!c.codecs.empty()) session.codecs().params() = c.codecs;
    if (c.before) c.before(session);
    auto answer = sdp::Sdp::parse("v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n" + c.section);
    // This ASSERT sits in the test body itself, so a section that does not parse ends the whole
    // test and the remaining rows do not run.
    ASSERT_TRUE(answer.has_value()) << answer.error().display();
    // A reference into `answer`, which therefore has to stay alive until the row is done.
    const std::vector<sdp::MediaLine>& lines = answer->media_lines;
    std::vector<Mid> bundle;
    if (c.bundled) bundle.push_back(kMid);
    session.enable_twcc_from_answer(lines);
    // Applies the answer to media the session already has and returns the lines still to be added,
    // with their index. The loop after it creates those.
    auto added = session.update_media_from_answer(lines, bundle);
    ASSERT_TRUE(added.has_value()) << added.error();
    for (const auto& [index, line] : *added) session.add_media_from_answer(index, *line, bundle);
    // Comes after the media are updated and added, because whether a line gets send streams
    // depends on its final direction: a disabled or Inactive one gets none.
    session.ensure_streams();
    c.check(session);
  }
}

}  // namespace
}  // namespace telvo::media
