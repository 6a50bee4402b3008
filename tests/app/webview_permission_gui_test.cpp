// The permission policy in a real WebKitGTK web view: pages call
// getUserMedia with mock capture devices and report the outcome in their
// title. Runs under Xvfb, in a shown top-level window: WebKit holds capture
// requests back while the page is not visible.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "app/webview_setup.h"
#include "tests/app/web_view_window.h"

namespace telvo::app {
namespace {

constexpr const char* kOwnScheme = "telvo-test";

std::string page_asking_for(const char* constraints) {
  return std::string("<!doctype html><title></title><script>"
                     "navigator.mediaDevices.getUserMedia(") +
         constraints +
         ").then(s => { s.getTracks().forEach(t => t.stop()); document.title = 'allowed'; },"
         " e => { document.title = e.name; });</script>";
}

// Serves telvo-test://page/<audio|both> with a page asking for that.
void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  const std::string html = page_asking_for(path == "/both" ? "{audio: true, video: true}" : "{audio: true}");
  GInputStream* stream = g_memory_input_stream_new_from_data(g_strdup(html.c_str()), static_cast<gssize>(html.size()), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(html.size()), "text/html");
  g_object_unref(stream);
}

class PermissionGui : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, kOwnScheme, serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), kOwnScheme);
  }

  void SetUp() override {
    WebKitSettings* settings = webkit_web_view_get_settings(window_.view());
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    configure_webview(window_.view(), kOwnScheme);
  }

  // Loads the page and waits for the title it sets with its outcome.
  std::string outcome(const char* uri, const char* html = nullptr) {
    if (html) {
      webkit_web_view_load_html(window_.view(), html, uri);
    } else {
      webkit_web_view_load_uri(window_.view(), uri);
    }
    window_.wait_for("document.title !== ''");
    return window_.eval("document.title").value_or("");
  }

  testing_support::WebViewWindow window_;
};

TEST_F(PermissionGui, OwnPageGetsTheMicrophoneAndMediaStreamsAreOn) {
  EXPECT_EQ(outcome("telvo-test://page/audio"), "allowed");
  EXPECT_TRUE(webkit_settings_get_enable_media_stream(webkit_web_view_get_settings(window_.view())));
}

TEST_F(PermissionGui, CameraIsNotAllowed) { EXPECT_EQ(outcome("telvo-test://page/both"), "NotAllowedError"); }

TEST_F(PermissionGui, ForeignPageIsNotAllowed) {
  EXPECT_EQ(outcome("https://foreign.example/", page_asking_for("{audio: true}").c_str()), "NotAllowedError");
}

}  // namespace
}  // namespace telvo::app
