// The permission policy in a real WebKitGTK web view: pages call
// getUserMedia with mock capture devices and report the outcome in their
// title. Runs under Xvfb, in a shown top-level window: WebKit holds capture
// requests back while the page is not visible.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "app/webview_setup.h"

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
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    configure_webview(view_, kOwnScheme);
  }

  void TearDown() override { gtk_widget_destroy(window_); }

  // Loads the page and waits for the title it sets.
  std::string outcome(const char* uri, const char* html = nullptr) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    const gulong handler = g_signal_connect_swapped(view_, "notify::title", G_CALLBACK(title_changed), loop);
    const guint timeout = g_timeout_add_seconds(20, stop_loop, loop);
    if (html) {
      webkit_web_view_load_html(view_, html, uri);
    } else {
      webkit_web_view_load_uri(view_, uri);
    }
    g_main_loop_run(loop);
    g_source_remove(timeout);
    g_signal_handler_disconnect(view_, handler);
    g_main_loop_unref(loop);
    const char* title = webkit_web_view_get_title(view_);
    return title ? title : "";
  }

  static void title_changed(GMainLoop* loop) { g_main_loop_quit(loop); }
  static gboolean stop_loop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

TEST_F(PermissionGui, OwnPageGetsTheMicrophoneAndMediaStreamsAreOn) {
  EXPECT_EQ(outcome("telvo-test://page/audio"), "allowed");
  EXPECT_TRUE(webkit_settings_get_enable_media_stream(webkit_web_view_get_settings(view_)));
}

TEST_F(PermissionGui, CameraIsNotAllowed) { EXPECT_EQ(outcome("telvo-test://page/both"), "NotAllowedError"); }

TEST_F(PermissionGui, ForeignPageIsNotAllowed) {
  EXPECT_EQ(outcome("https://foreign.example/", page_asking_for("{audio: true}").c_str()), "NotAllowedError");
}

}  // namespace
}  // namespace telvo::app
