// SRTP protect + unprotect of 1200-byte RTP packets per profile, ours and
// libsrtp2's in the same run, from the same keys.
#include <benchmark/benchmark.h>
#include <srtp2/srtp.h>

#include <cstring>
#include <numeric>

#include "engine/media/srtp/srtp_context.h"
#include "tests/engine/media/test_crypto.h"

namespace {

using telvo::SrtpProfile;
using telvo::media::SrtpContext;

// Two benchmarks send one packet per iteration through protect and straight back through
// unprotect, Ours with two SrtpContext objects and LibSrtp2 with the session pair that LibSrtpPair
// sets up. The benchmark argument is cast to SrtpProfile and picks the keys through material_for.
// Each packet is built by packet_with_seq inside the timed loop, so that cost is part of both
// figures. The sequence number rises by one per iteration, as replay protection would refuse a
// repeated one.
constexpr size_t kPacket = 1200;
constexpr size_t kHeader = 12;

std::vector<uint8_t> material_for(SrtpProfile profile) {
  std::vector<uint8_t> material(telvo::media::keying_material_length(profile));
  // Counting up from 3 gives the same bytes on every call for a profile, which is how separately
  // built contexts end up with equal keys.
  std::iota(material.begin(), material.end(), uint8_t{3});
  return material;
}

std::vector<uint8_t> packet_with_seq(uint16_t seq) {
  std::vector<uint8_t> p(kPacket, 0x5A);
  // Version 2 with no CSRCs or extension, so the header is exactly 12 bytes. The sequence number
  // is big-endian: 258 is written as 1, 2. The last four bytes must stay equal to the Ssrc given
  // in Ours.
  const uint8_t header[kHeader] = {0x80, 96, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0, 0, 1,
                                   1, 2, 3, 4};
  std::memcpy(p.data(), header, kHeader);
  return p;
}

void Ours(benchmark::State& state) {
  const auto profile = static_cast<SrtpProfile>(state.range(0));
  const auto crypto = telvo::media::test_crypto();
  const auto material = material_for(profile);
  SrtpContext tx(crypto, profile, material, true);
  // Built from the same inputs as tx, so it holds the keys that tx protects with.
  SrtpContext rx(crypto, profile, material, true);
  uint64_t seq = 0;
  for (auto _ : state) {
    const auto plain = packet_with_seq(static_cast<uint16_t>(seq));
    // The header holds only the low 16 bits, while SeqNo carries the full count: at 65536 the
    // header reads 0 and SeqNo still says 65536.
    auto protected_packet = tx.protect_rtp(std::span(plain).first(kHeader), std::span(plain).subspan(kHeader),
                                           telvo::Ssrc{0x01020304}, telvo::SeqNo{seq});
    auto opened = rx.unprotect_rtp(protected_packet, kHeader, telvo::Ssrc{0x01020304}, telvo::SeqNo{seq});
    benchmark::DoNotOptimize(opened);
    ++seq;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPacket));
}

struct LibSrtpPair {
  explicit LibSrtpPair(SrtpProfile profile) {
    // A function-local static runs srtp_init once per process, before the first srtp_create,
    // however many pairs are made.
    static const bool initialised = srtp_init() == srtp_err_status_ok;
    (void)initialised;
    const auto material = material_for(profile);
    const auto key = telvo::media::SrtpKey::from_keying_material(profile, material, true);
    // libsrtp2 reads key and salt as one run of bytes, key first.
    master.assign(key.master_key.begin(), key.master_key.end());
    master.insert(master.end(), key.master_salt.begin(), key.master_salt.end());
    for (auto [session, type] : {std::pair{&tx, ssrc_any_outbound}, std::pair{&rx, ssrc_any_inbound}}) {
      srtp_policy_t policy;
      // Zeroing also leaves policy.next null, which ends libsrtp2's list of policies.
      std::memset(&policy, 0, sizeof policy);
      if (profile == SrtpProfile::Aes128CmSha1_80) {
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
      } else if (profile == SrtpProfile::AeadAes128Gcm) {
        srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtp);
      } else {
        srtp_crypto_policy_set_aes_gcm_256_16_auth(&policy.rtp);
      }
      policy.rtcp = policy.rtp;
      policy.ssrc.type = type;
      policy.key = master.data();
      policy.window_size = 1024;
      srtp_create(session, &policy);
    }
  }
  ~LibSrtpPair() {
    srtp_dealloc(tx);
    srtp_dealloc(rx);
  }
  std::vector<uint8_t> master;
  srtp_t tx = nullptr, rx = nullptr;
};

void LibSrtp2(benchmark::State& state) {
  LibSrtpPair pair(static_cast<SrtpProfile>(state.range(0)));
  uint64_t seq = 0;
  for (auto _ : state) {
    auto packet = packet_with_seq(static_cast<uint16_t>(seq));
    // srtp_protect appends the tag in place, so the buffer needs spare room. len goes in and out:
    // with the 80-bit tag it goes from 1200 to 1210 and back to 1200.
    packet.resize(kPacket + SRTP_MAX_TRAILER_LEN);
    int len = static_cast<int>(kPacket);
    srtp_protect(pair.tx, packet.data(), &len);
    srtp_unprotect(pair.rx, packet.data(), &len);
    benchmark::DoNotOptimize(packet);
    ++seq;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPacket));
}

BENCHMARK(Ours)->DenseRange(0, 2)->ArgName("profile");
BENCHMARK(LibSrtp2)->DenseRange(0, 2)->ArgName("profile");

}  // namespace
