// Writing SDP: the carrier's data-channel offer, and a large audio/video
// document, each from the model to text, beside the cost of copying the
// finished text.
#include <benchmark/benchmark.h>

#include "engine/sdp/model.h"

namespace telvo::sdp {
namespace {

using MA = MediaAttribute;

Fingerprint fingerprint() {
  Fingerprint fp{"sha-256", {}};
  // Thirty-two bytes is the length of a SHA-256 digest. The largest value is 31 * 7 = 217, so the
  // cast never truncates and no two bytes are equal.
  for (uint8_t i = 0; i < 32; ++i) fp.bytes.push_back(static_cast<uint8_t>(i * 7));
  return fp;
}

std::vector<MediaAttribute> shared_attrs() {
  return {MA::IceUfrag{"ufragufragufrag1"}, MA::IcePwd{"passwordpasswordpasswo"}, MA::IceOptions{"trickle"},
          MA::Fingerprint{fingerprint()}, MA::Setup{Setup::ActPass}};
}

Candidate host(const char* address) {
  Candidate c;
  // The parse result is dereferenced without a check, so callers must pass a literal that parses,
  // with IPv6 addresses in brackets.
  c.address = *SocketAddr::parse(address);
  c.local = c.address;
  // Same text as the IceUfrag in shared_attrs, so a candidate and the media line carrying it
  // agree.
  c.ufrag = "ufragufragufrag1";
  return c;
}

Sdp carrier_offer(int candidates = 0) {
  Sdp sdp;
  sdp.session.id = 4611686018427387903u;
  // One mid goes into both the BUNDLE group and the media line's own Mid attribute; the two must
  // match for the group to refer to that line.
  const Mid mid = Mid::from_text("abc");
  sdp.session.attrs = {SessionAttribute::Group{"BUNDLE", {mid}}, SessionAttribute::ExtmapAllowMixed{},
                       SessionAttribute::MsidSemantic{"WMS", {}}};
  MediaLine line;
  const char* addresses[] = {"192.168.1.20:50000", "[fd00::20]:50001"};
  // Addresses alternate by parity: candidate 0 is IPv4, candidate 1 is IPv6, and a count above 2
  // repeats them.
  for (int i = 0; i < candidates; ++i) line.attrs.emplace_back(MA::Candidate{host(addresses[i % 2])});
  // Each call to shared_attrs builds a fresh vector, which the loop keeps alive until it ends, so
  // its elements can be moved out instead of copied.
  for (auto& attr : shared_attrs()) line.attrs.push_back(std::move(attr));
  line.attrs.emplace_back(MA::Mid{mid});
  line.attrs.emplace_back(MA::SctpPort{5000});
  line.attrs.emplace_back(MA::MaxMessageSize{262144});
  sdp.media_lines.push_back(std::move(line));
  return sdp;
}

// The number n becomes the mid and the offset of both SSRCs, so lines in one document need
// distinct values to keep these unique.
MediaLine av_line(bool video, int n) {
  MediaLine line;
  line.typ = video ? MediaType::video() : MediaType::audio();
  line.proto = Proto::Srtp;
  line.attrs = shared_attrs();
  line.attrs.emplace_back(MA::Mid{Mid::from_text(std::to_string(n))});
  for (uint8_t id = 1; id <= 8; ++id) line.attrs.emplace_back(MA::ExtMap{id, Extension(static_cast<Extension::Kind>(id))});
  line.attrs.emplace_back(MA::SendRecv{});
  line.attrs.emplace_back(MA::Msid{"stream-id-of-thirty-characters", "track-id-of-thirty-characters-"});
  line.attrs.emplace_back(MA::RtcpMux{});
  line.attrs.emplace_back(MA::RtcpRsize{});
  // Payload types are handed out in pairs, from 96/97 up to 108/109: the even one is the codec,
  // the odd one its retransmission stream. That makes seven pairs, adding 42 attributes to a video
  // line and 28 to an audio line.
  for (uint8_t pt = 96; pt < 110; pt += 2) {
    line.pts.push_back(Pt{pt});
    line.pts.push_back(Pt{static_cast<uint8_t>(pt + 1)});
    using K = FormatParam::Kind;
    if (video) {
      line.attrs.emplace_back(MA::RtpMap{Pt{pt}, Codec::H264, 90000, std::nullopt});
      line.attrs.emplace_back(MA::RtcpFb{Pt{pt}, "nack pli"});
      line.attrs.emplace_back(MA::RtcpFb{Pt{pt}, "transport-cc"});
      line.attrs.emplace_back(MA::Fmtp{Pt{pt},
                                       {FormatParam::of(K::LevelAsymmetryAllowed, 1),
                                        FormatParam::of(K::PacketizationMode, 1),
                                        FormatParam::of(K::ProfileLevelId, 0x42E01F)}});
    } else {
      line.attrs.emplace_back(MA::RtpMap{Pt{pt}, Codec::Opus, 48000, 2});
      line.attrs.emplace_back(MA::Fmtp{Pt{pt}, {FormatParam::of(K::MinPtime, 10), FormatParam::of(K::UseInbandFec, 1)}});
    }
    line.attrs.emplace_back(MA::RtpMap{Pt{static_cast<uint8_t>(pt + 1)}, Codec::Rtx, 90000, std::nullopt});
    // The Apt parameter ties the retransmission type to its codec, so 97 points back to 96.
    line.attrs.emplace_back(MA::Fmtp{Pt{static_cast<uint8_t>(pt + 1)}, {FormatParam::of(K::Apt, pt)}});
  }
  // FID pairs the primary SSRC with its retransmission SSRC; for n = 3 these are 1003 and 2003,
  // and both carry the same cname below.
  line.attrs.emplace_back(MA::SsrcGroup{"FID", {Ssrc{1000u + n}, Ssrc{2000u + n}}});
  line.attrs.emplace_back(MA::Ssrc{Ssrc{1000u + n}, "cname", "cname-of-twenty-char"});
  line.attrs.emplace_back(MA::Ssrc{Ssrc{2000u + n}, "cname", "cname-of-twenty-char"});
  return line;
}

Sdp large_av() {
  Sdp sdp = carrier_offer();
  // Odd indexes give video, so mids 1, 3, 5 and 7 are audio and 2, 4, 6 and 8 are video, all after
  // the data-channel line.
  for (int i = 0; i < 8; ++i) sdp.media_lines.push_back(av_line(i % 2 == 1, i + 1));
  return sdp;
}

void BM_WriteCarrierOffer(benchmark::State& state) {
  const Sdp sdp = carrier_offer(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(sdp.to_text());
}
// The argument is the candidate count given to carrier_offer: none, or one of each address family.
BENCHMARK(BM_WriteCarrierOffer)->Arg(0)->Arg(2);  // local candidates

void BM_WriteLargeAudioVideo(benchmark::State& state) {
  const Sdp sdp = large_av();
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = sdp.to_text();
    // Adding up the real lengths keeps the throughput right without assuming a text size
    // beforehand.
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_WriteLargeAudioVideo);

// The floor for the line above: copying the finished text of the same
// document, so the ratio shows what formatting costs beyond moving bytes.
void BM_CopyLargeAudioVideoText(benchmark::State& state) {
  const std::string text = large_av().to_text();
  size_t bytes = 0;
  for (auto _ : state) {
    // The copy is constructed and destroyed inside the loop, so the string's allocation and
    // release are part of the floor.
    std::string copy = text;
    bytes += copy.size();
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["text_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_CopyLargeAudioVideoText);

}  // namespace
}  // namespace telvo::sdp
