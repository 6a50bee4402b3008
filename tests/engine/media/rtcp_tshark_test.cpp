// Wireshark's RTCP dissector reads the compound packets we write: every item
// is decoded, TWCC feedback included, and nothing is marked malformed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "engine/common/byte_writer.h"
#include "engine/media/rtcp/rtcp_compound.h"
#include "engine/media/streams/twcc_register.h"

namespace telvo::media {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// Used both as the destination port in the datagrams and in the tshark option that decodes that
// port as RTCP, so the two cannot drift apart.
constexpr uint16_t kPort = 5005;

// A pcap file of raw IPv4 datagrams from 127.0.0.1 to 127.0.0.2.
class Pcap {
 public:
  // Puts an IPv4 and a UDP header in front of the payload and keeps the result as one record.
  void add(const Bytes& payload) {
    Bytes ip;
    ByteWriter w(ip);
    w.u8(0x45);
    w.u8(0);
    // 20 bytes of IP header and 8 of UDP header.
    w.u16(static_cast<uint16_t>(28 + payload.size()));
    w.u32(0);
    w.u8(64);
    w.u8(17);
    w.u16(0);  // checksum, patched below
    w.u32(0x7F000001);
    w.u32(0x7F000002);
    uint32_t sum = 0;
    // The checksum covers the header alone, so it is summed while ip holds just those 20 bytes and
    // its own field is still zero. The carries are then folded back in, and the complement is
    // stored at offset 10.
    for (size_t i = 0; i < 20; i += 2) sum += static_cast<uint32_t>(ip[i] << 8 | ip[i + 1]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    w.patch_u16(10, static_cast<uint16_t>(~sum));
    w.u16(40000);
    w.u16(kPort);
    w.u16(static_cast<uint16_t>(8 + payload.size()));
    w.u16(0);  // no UDP checksum
    w.bytes(payload);
    records_.push_back(std::move(ip));
  }

  void write(const std::string& path) const {
    Bytes out;
    // A fixed byte order makes the file the same on every host; readers learn the order from the
    // magic number written first.
    const auto le32 = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    le32(0xA1B2C3D4);
    le32(0x00040002);  // version 2.4
    le32(0);
    le32(0);
    le32(65535);
    le32(101);  // raw IP
    uint32_t t = 0;
    for (const auto& r : records_) {
      // Packets are stamped 1 s, 2 s and so on, which keeps the capture in order without a real
      // clock.
      le32(++t);
      le32(0);
      // Captured and original length are equal because nothing is cut off.
      le32(static_cast<uint32_t>(r.size()));
      le32(static_cast<uint32_t>(r.size()));
      out.insert(out.end(), r.begin(), r.end());
    }
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before tshark opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  }

 private:
  std::vector<Bytes> records_;
};

std::string run(const std::string& command) {
  // Returns what the command prints and closes the pipe on every path. The exit status is not
  // looked at, so a failed command shows up only through its output.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
  return out;
}

ReceptionReport block(uint32_t ssrc) { return ReceptionReport{Ssrc{ssrc}, 25, 1234, 70000, 12, 0x12345678, 99}; }

// A TWCC report from the receive register: runs, both vector kinds, small,
// large and negative deltas.
Twcc built_twcc() {
  TwccRecvRegister reg;
  const Instant base = Instant::from_nanos(0) + 10s;
  Duration clock = 0ms;
  for (uint64_t seq = 100; seq < 400; ++seq) {
    if (seq >= 150 && seq < 170) continue;  // a run of losses
    if (seq % 9 == 0) continue;
    // A small delta is one byte in steps of 250 us, at most 63.75 ms, so 80 ms needs a large one.
    // Arriving 3 ms early puts a packet such as 104 2 ms before its predecessor, and a negative
    // delta also needs the large form.
    clock += seq % 40 == 0 ? 80ms : 1ms;
    reg.update_seq(TwccSeq{seq}, base + (seq % 13 == 0 ? clock - 3ms : clock));
  }
  auto twcc = reg.build_report(Ssrc{11}, 1200);
  // The gtest ASSERT macros return without a value and cannot be used in a function that returns
  // one.
  fatal_unless(twcc.has_value(), "a report");
  twcc->ssrc = Ssrc{22};
  return *twcc;
}

TEST(RtcpTshark, DissectorReadsEveryItem) {
  ASSERT_EQ(system("command -v tshark > /dev/null"), 0) << "tshark (scripts/packages.d/media.txt) is missing";
  const UnixTime now = std::chrono::seconds(1'700'000'000);
  const Twcc twcc = built_twcc();
  // One flag for each chunk kind, so the test fails if the register stops producing one of them
  // and the dissector check loses its coverage.
  bool kinds[3] = {};
  for (const auto& chunk : twcc.chunks) kinds[chunk.index()] = true;
  ASSERT_TRUE(kinds[0] && kinds[1] && kinds[2]) << "runs and both vector kinds";
  std::vector<std::deque<Rtcp>> packets = {
      {Rtcp{SenderReport{SenderInfo{Ssrc{1}, now, MediaTime{90000, Frequency{1}}, 10, 2000}, {block(2)}}},
       Rtcp{ReceiverReport{Ssrc{1}, {block(3), block(4)}}},
       Rtcp{Descriptions{{Sdes{Ssrc{1}, {{SdesType::CNAME, "telvo"}}}, Sdes{Ssrc{5}, {{SdesType::NAME, "x"}}}}}},
       Rtcp{Goodbye{{Ssrc{1}, Ssrc{5}}}}},
      {Rtcp{ReceiverReport{Ssrc{1}, {block(6)}}}, Rtcp{Nack{Ssrc{1}, Ssrc{2}, {{100, 5}, {300, 0}}}},
       Rtcp{Pli{Ssrc{1}, Ssrc{2}}}, Rtcp{Fir{Ssrc{1}, {{Ssrc{2}, 7}}}}, Rtcp{twcc},
       Rtcp{Remb{Ssrc{1}, Ssrc{0}, 5'000'000.0f, {2, 3}}},
       Rtcp{ExtendedReport{Ssrc{1}, {Rrtr{now}, Dlrr{{{Ssrc{2}, 8, 9}}}}}}},
      {Rtcp{ReceiverReport{Ssrc{1}, {block(6)}}},
       Rtcp{AppSpecificFeedback{Ssrc{1}, Ssrc{2}, SharedBytes(Bytes{1, 2, 3, 4, 5})}}},
  };
  Pcap pcap;
  for (auto& queue : packets) {
    auto compound = build_rtcp_compound(queue, 1200);
    ASSERT_TRUE(compound.has_value());
    // The whole set must fit one datagram, or the expected lines below would lack items.
    ASSERT_TRUE(queue.empty());
    pcap.add(*compound);
  }
  // The process id keeps runs at the same time from sharing a file.
  const std::string path = testing::TempDir() + "rtcp_tshark_" + std::to_string(getpid()) + ".pcap";
  pcap.write(path);

  // -n turns name lookups off, and -d forces RTCP on the port.
  const std::string base = "tshark -n -r " + path + " -d udp.port==" + std::to_string(kPort) + ",rtcp";
  // Error output is dropped here because the text is compared exactly; the verbose run keeps it
  // for failure messages.
  const std::string fields = run(base + " -T fields -e rtcp.pt -e rtcp.rtpfb.fmt -e rtcp.psfb.fmt 2>/dev/null");
  const std::string verbose = run(base + " -V 2>&1");
  std::remove(path.c_str());

  // Our own application feedback is rightly unknown to Wireshark; nothing
  // else may draw a warning.
  const std::string unknown_app = "[Expert Info (Warning/Protocol): Unknown Application Layer Feedback Type]";
  std::string marks = verbose;
  // Removes just this one known warning, so the searches below still find any other.
  for (size_t at; (at = marks.find(unknown_app)) != std::string::npos;) marks.erase(at, unknown_app.size());
  EXPECT_EQ(marks.find("Malformed"), std::string::npos) << verbose;
  EXPECT_EQ(marks.find("[Expert Info (Error"), std::string::npos) << verbose;
  EXPECT_EQ(marks.find("[Expert Info (Warning"), std::string::npos) << verbose;
  // One line per frame: the packet types in order (the receiver report's
  // blocks merged into the sender report), then the FMTs of the transport
  // and payload feedback.
  EXPECT_EQ(fields,
            "200,202,203\t\t\n"
            "201,205,206,206,205,206,207\t1,15\t1,4,15\n"
            "201,206\t\t15\n")
      << verbose;
  // Wireshark places every delta on the sequence number we meant.
  std::vector<uint64_t> ours, theirs;
  // The pointer is null for a packet without a delta, so ours lists just the received numbers, as
  // the dissector does.
  twcc.for_each_status([&](size_t offset, PacketStatus, const TwccDelta* d) {
    if (d) ours.push_back(twcc.base_seq + offset);
  });
  const std::regex delta_seq(R"(Delta: \[seq: (\d+)\])");
  for (auto it = std::sregex_iterator(verbose.begin(), verbose.end(), delta_seq); it != std::sregex_iterator(); ++it) {
    theirs.push_back(std::stoull((*it)[1]));
  }
  EXPECT_EQ(theirs, ours);
  EXPECT_NE(verbose.find("REMB"), std::string::npos);
}

}  // namespace
}  // namespace telvo::media
