// Arbitrary datagrams through what a received RTP or RTCP packet meets first:
// the header and extension parser with every kind mapped, and SRTP/SRTCP
// unprotect in each profile.
#include <cstdint>
#include <memory>
#include <numeric>
#include <span>

#include "engine/media/rtp/red.h"
#include "engine/media/rtp/rtp_header.h"
#include "engine/media/srtp/srtp_context.h"
#include "platform/dtls/digests.h"
#include "platform/dtls/srtp_ciphers.h"

namespace {

using telvo::media::ExtensionMap;
using Kind = telvo::sdp::Extension::Kind;

// Ids 1 to 14 take the Kind values 0 to 13, and 15 an extension known by its URI alone. Id 16 lies
// past 14, the highest id of the one-byte extension form, so it takes a two-byte element to reach
// it.
const ExtensionMap& full_map() {
  static const ExtensionMap map = [] {
    ExtensionMap m;
    for (uint8_t id = 1; id <= 14; ++id) m.set(id, telvo::sdp::Extension(static_cast<Kind>(id - 1)));
    m.set(15, telvo::sdp::Extension::from_uri("urn:example:unknown"));
    m.set(16, telvo::sdp::Extension(Kind::Mid));
    return m;
  }();
  return map;
}

// Builds one receiving context per profile on first use and keeps it for the life of the process,
// so its state carries over from one input to the next. The profile's enum value is the array
// index and must stay below 3.
telvo::media::SrtpContext& context(telvo::SrtpProfile profile) {
  static const telvo::CryptoProvider crypto{std::make_shared<telvo::dtls::AwsLcSrtpProvider>(),
                                            std::make_shared<telvo::dtls::AwsLcSha1HmacProvider>(),
                                            std::make_shared<telvo::dtls::AwsLcSha1Provider>(),
                                            std::make_shared<telvo::dtls::AwsLcSha256Provider>(), nullptr};
  static std::unique_ptr<telvo::media::SrtpContext> contexts[3];
  auto& slot = contexts[static_cast<size_t>(profile)];
  if (!slot) {
    std::vector<uint8_t> material(telvo::media::keying_material_length(profile));
    // Fixed key bytes 1, 2, 3 and so on give the same keys in each run.
    std::iota(material.begin(), material.end(), uint8_t{1});
    slot = std::make_unique<telvo::media::SrtpContext>(crypto, profile, material, false);
  }
  return *slot;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  if (auto header = telvo::media::RtpHeader::parse(bytes, full_map())) {
    // The wire number is passed on as the full one, so the roll-over count is 0 here.
    for (auto profile : {telvo::SrtpProfile::Aes128CmSha1_80, telvo::SrtpProfile::AeadAes128Gcm,
                         telvo::SrtpProfile::AeadAes256Gcm}) {
      (void)context(profile).unprotect_rtp(bytes, header->header_length, header->ssrc,
                                           telvo::SeqNo{header->sequence_number});
    }
    (void)telvo::media::split_red_blocks(bytes.subspan(header->header_length), header->payload_type);
  }
  // This pass does not depend on the header parse above, so bytes refused as RTP still reach the
  // RTCP path.
  for (auto profile :
       {telvo::SrtpProfile::Aes128CmSha1_80, telvo::SrtpProfile::AeadAes128Gcm, telvo::SrtpProfile::AeadAes256Gcm}) {
    (void)context(profile).unprotect_rtcp(bytes);
  }
  return 0;
}
