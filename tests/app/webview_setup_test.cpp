/*
 * Checks allows_permission and is_own_page as plain functions, with no web view or display. A
 * table pairs each request with the expected verdict, and one loop runs them all against the same
 * scheme.
 */
#include "app/webview_setup.h"

#include <gtest/gtest.h>

namespace telvo::app {
namespace {

TEST(PermissionPolicy, MicrophoneAloneFromOwnPagesOnly) {
  const std::string own = "telvo";
  struct Case {
    PermissionAsk ask;
    bool allowed;
  };
  const Case cases[] = {
      {{.user_media = true, .audio = true, .video = false, .page_uri = "telvo://localhost/index.html"}, true},
      {{.user_media = true, .audio = true, .video = false, .page_uri = "TELVO://localhost/"}, true},
      {{.user_media = true, .audio = true, .video = true, .page_uri = "telvo://localhost/"}, false},
      {{.user_media = true, .audio = false, .video = true, .page_uri = "telvo://localhost/"}, false},
      {{.user_media = true, .audio = false, .video = false, .page_uri = "telvo://localhost/"}, false},
      {{.user_media = false, .audio = true, .video = false, .page_uri = "telvo://localhost/"}, false},
      {{.user_media = true, .audio = true, .video = false, .page_uri = "https://evil.example/"}, false},
      {{.user_media = true, .audio = true, .video = false, .page_uri = "https://telvo/"}, false},
      {{.user_media = true, .audio = true, .video = false, .page_uri = "telvox://localhost/"}, false},
      {{.user_media = true, .audio = true, .video = false, .page_uri = "about:blank"}, false},
      {{.user_media = true, .audio = true, .video = false, .page_uri = ""}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(allows_permission(c.ask, own), c.allowed) << c.ask.page_uri << " audio " << c.ask.audio << " video "
                                                        << c.ask.video << " media " << c.ask.user_media;
  }
  // An empty own scheme must match no page, not every page.
  EXPECT_FALSE(is_own_page("telvo://localhost/", ""));
}

}  // namespace
}  // namespace telvo::app
