/*
 * Runs the byte and text helpers on small literal inputs. What the writer lays down the reader
 * must return, slices must point into the buffer they were cut from, and malformed addresses or
 * UTF-8 must be refused.
 */
#include <gtest/gtest.h>

#include "engine/common/byte_reader.h"
#include "engine/common/byte_writer.h"
#include "engine/common/shared_bytes.h"
#include "engine/common/socket_addr.h"
#include "engine/common/utf8.h"

namespace telvo {
namespace {

TEST(Bytes, WriterAndReaderAgreeAndReadsStopAtTheEnd) {
  std::vector<uint8_t> buf;
  ByteWriter w(buf);
  w.u8(1);
  w.u16(0x0203);
  w.u32(0x04050607);
  // The three writes take 1 + 2 + 4 = 7 bytes, so padding to a multiple of 4 adds one.
  w.pad_to(4);
  EXPECT_EQ(buf.size(), 8u);
  // Patching overwrites offsets 1 and 2, the earlier u16, and leaves the length at 8.
  w.patch_u16(1, 0xAABB);
  ByteReader r(buf);
  EXPECT_EQ(r.u8(), 1);
  EXPECT_EQ(r.u16(), 0xAABB);
  EXPECT_EQ(r.u32(), 0x04050607u);
  EXPECT_EQ(r.remaining(), 1u);
  EXPECT_FALSE(r.u16().has_value());
  EXPECT_EQ(r.remaining(), 1u);  // a failed read takes nothing
  EXPECT_FALSE(r.bytes(2).has_value());
  EXPECT_TRUE(r.skip(1));
  EXPECT_FALSE(r.u8().has_value());
}

TEST(Bytes, SlicesShareOneBuffer) {
  SharedBytes all(std::vector<uint8_t>{1, 2, 3, 4, 5});
  SharedBytes mid = all.slice(1, 3);
  EXPECT_EQ(mid.data(), all.data() + 1);
  EXPECT_EQ(mid.size(), 3u);
  // Slice offsets count from the slice's own start, and a length past the end is cut: 3 - 2 leaves
  // one byte.
  EXPECT_EQ(mid.slice(2, 100).size(), 1u);
  EXPECT_EQ(mid.slice(9, 1).size(), 0u);
  EXPECT_EQ(all.slice_of(mid.span().subspan(1)).data(), all.data() + 2);
}

TEST(SocketAddr, TextForms) {
  EXPECT_EQ(SocketAddr::parse("1.2.3.4:5")->to_string(), "1.2.3.4:5");
  EXPECT_EQ(SocketAddr::parse("[::1]:80")->to_string(), "[::1]:80");
  // Without brackets the last colon could belong to the address or precede the port.
  EXPECT_FALSE(SocketAddr::parse("::1:80").has_value());
  EXPECT_FALSE(SocketAddr::parse("1.2.3.4:99999").has_value());
  EXPECT_FALSE(IpAddr::parse("example.org").has_value());
  EXPECT_EQ(IpAddr::parse("fe80::0:1")->to_string(), "fe80::1");
  EXPECT_TRUE(IpAddr::parse("::")->is_unspecified());
}

TEST(Utf8, DecodeRejectsMalformedSequences) {
  EXPECT_TRUE(utf8_valid("h\xC3\xA9llo \xF0\x9F\x98\x80"));
  for (const char* bad : {"\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80"}) {
    EXPECT_FALSE(utf8_valid(bad)) << bad;
  }
  EXPECT_TRUE(is_unicode_white_space(0x3000));
  EXPECT_FALSE(is_unicode_white_space(0x200B));
}

}  // namespace
}  // namespace telvo
