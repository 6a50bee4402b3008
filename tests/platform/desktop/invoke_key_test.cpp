/*
 * Pins down three helpers that share no state: the Z85 encoder against fixed strings, the form and
 * comparison of a generated invoke key, and the content type picked from a path. The key tests
 * depend on the same 85-character alphabet that the encoder's expected strings are written in.
 */
#include "platform/desktop/ipc/invoke_key.h"

#include <gtest/gtest.h>

#include "platform/desktop/content_type.h"

namespace telvo::desktop {
namespace {

TEST(Z85, EncodesTheRfcVector) {
  // ZeroMQ RFC 32's own example.
  const uint8_t bytes[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(bytes), "HelloWorld");
  // The smallest and largest four-byte groups. Zero still fills five characters, and 0xFFFFFFFF
  // divided by 85^4 gives a leading digit of 82, which is '%' in the alphabet.
  const uint8_t extremes[] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(z85_encode(extremes), "00000%nSc0");
}

TEST(InvokeKey, IsFreshTwentyZ85CharactersAndComparesExactly) {
  auto first = InvokeKey::generate();
  auto second = InvokeKey::generate();
  // Fatal on a mismatch, because the substr and back calls below rely on this length.
  ASSERT_EQ(first.text().size(), 20u);
  EXPECT_NE(first.text(), second.text());
  const std::string alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  for (char c : first.text()) EXPECT_NE(alphabet.find(c), std::string::npos) << c;

  EXPECT_TRUE(first.matches(first.text()));
  std::string last_differs = first.text();
  // Picks a character that is sure to differ, so a comparison that stops before the last one is
  // caught.
  last_differs.back() = last_differs.back() == '0' ? '1' : '0';
  EXPECT_FALSE(first.matches(last_differs));
  EXPECT_FALSE(first.matches(first.text().substr(0, 19)));
  EXPECT_FALSE(first.matches(first.text() + "x"));
  EXPECT_FALSE(first.matches(""));
}

TEST(ContentType, FollowsTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/app.mjs", "text/javascript; charset=utf-8"},
      {"/av1/worker.js", "text/javascript; charset=utf-8"},
      {"/av1/simd.wasm", "application/wasm"},
      {"/style.css", "text/css; charset=utf-8"},
      {"/look/geist.ttf", "font/ttf"},
      {"/look/marks.woff2", "font/woff2"},
      {"/look/icon_256x256.png", "image/png"},
      {"/look/mark.svg", "image/svg+xml"},
      {"/manifest.webmanifest", "application/manifest+json"},
      {"/av1/LICENSE", "text/plain; charset=utf-8"},
      {"/av1/LICENSE-rav1d", "text/plain; charset=utf-8"},
      {"/UPPER.PNG", "image/png"},
      {"/data.bin", "application/octet-stream"},
      {"/dir.d/file", "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace telvo::desktop
