/*
 * Checks allows_microphone against a table in which one request passes: user media with audio,
 * without video, from the app's own page.
 */
#include <gtest/gtest.h>

#include "app/webview.h"

namespace telvo::app {
namespace {

TEST(Permission, MicrophoneAloneFromOurOwnPagesOnly) {
  const char* own = "telvo://localhost/index.html";
  struct Case {
    bool user_media, audio, video;
    const char* uri;
    bool allowed;
  } cases[] = {
      {true, true, false, own, true},
      {true, true, true, own, false},   // microphone and camera
      {true, false, true, own, false},  // camera alone
      {false, true, false, own, false}, // not a user-media request
      {true, true, false, "https://example.org/", false},
      {true, true, false, "telvo://localhost.example.org/", false},
      {true, true, false, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(allows_microphone(c.user_media, c.audio, c.video, c.uri), c.allowed)
        << c.audio << c.video << " " << c.uri;
  }
}

}  // namespace
}  // namespace telvo::app
