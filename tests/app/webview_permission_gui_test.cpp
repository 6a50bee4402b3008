// The permission policy in a real WebKitGTK web view: pages call
// getUserMedia with mock capture devices and report the outcome in their
// title. Runs under Xvfb, in a shown top-level window: WebKit holds capture
// requests back while the page is not visible.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "app/webview.h"
#include "platform/desktop/app.h"
#include "tests/app/web_view_window.h"

namespace telvo::app {
namespace {


std::string page_asking_for(const char* constraints) {
  return std::string("<!doctype html><title></title><script>"
                     "navigator.mediaDevices.getUserMedia(") +
         constraints +
         ").then(s => { s.getTracks().forEach(t => t.stop()); document.title = 'allowed'; },"
         " e => { document.title = e.name; });</script>";
}

// Serves <own origin>/<audio|both> with a page asking for that.
void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  const std::string html = page_asking_for(path == "/both" ? "{audio: true, video: true}" : "{audio: true}");
  GInputStream* stream = g_memory_input_stream_new_from_data(g_strdup(html.c_str()), static_cast<gssize>(html.size()), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(html.size()), "text/html");
  g_object_unref(stream);
}

std::string own(const char* path) { return std::string(desktop::kOwnOrigin) + path; }

class PermissionGui : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
    WebKitWebContext* context = webkit_web_context_get_default();
    const std::string scheme(desktop::kAssetScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          scheme.c_str());
  }

  void SetUp() override {
    WebKitSettings* settings = webkit_web_view_get_settings(window_.view());
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    configure_webview(window_.view());
  }

  // Loads the page and waits for the title it sets with its outcome.
  std::string outcome(const std::string& uri, const char* html = nullptr) {
    if (html) {
      webkit_web_view_load_html(window_.view(), html, uri.c_str());
    } else {
      webkit_web_view_load_uri(window_.view(), uri.c_str());
    }
    window_.wait_for("document.title !== ''");
    return window_.eval("document.title").value_or("");
  }

  testing_support::WebViewWindow window_;
};

TEST_F(PermissionGui, OwnPageGetsTheMicrophoneAndMediaStreamsAreOn) {
  EXPECT_EQ(outcome(own("/audio")), "allowed");
  EXPECT_TRUE(webkit_settings_get_enable_media_stream(webkit_web_view_get_settings(window_.view())));
}

TEST_F(PermissionGui, CameraIsNotAllowed) { EXPECT_EQ(outcome(own("/both")), "NotAllowedError"); }

TEST_F(PermissionGui, ForeignPagesAreNotAllowed) {
  EXPECT_EQ(outcome("https://foreign.example/", page_asking_for("{audio: true}").c_str()), "NotAllowedError");
  // Our scheme, but another host than our own origin's.
  const std::string other_host = std::string(desktop::kAssetScheme) + "://elsewhere/audio";
  EXPECT_EQ(outcome(other_host), "NotAllowedError");
}

}  // namespace
}  // namespace telvo::app
