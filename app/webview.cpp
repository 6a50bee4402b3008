/*
 * Enables media streams on the web view, answers its permission requests and closes the carriers
 * when a page load starts. The signal handler gathers the facts of a request and allows_microphone
 * decides on them.
 */
#include "app/webview.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <string_view>

#include "carrier/carriers.h"

namespace telvo::app {

namespace {

bool boolean_property(GObject* object, const char* name) {
  GValue value = G_VALUE_INIT;
  g_value_init(&value, G_TYPE_BOOLEAN);
  g_object_get_property(object, name, &value);
  const bool result = g_value_get_boolean(&value);
  g_value_unset(&value);
  return result;
}

}  // namespace

void configure_webview(WebKitWebView* view) {
  g_object_ref(view);
  if (WebKitSettings* settings = webkit_web_view_get_settings(view)) {
    g_object_ref_sink(settings);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    g_object_unref(settings);
  }
  g_signal_connect_data(view, "permission-request", G_CALLBACK(on_permission_request), nullptr,
                        [](gpointer, GClosure*) {}, static_cast<GConnectFlags>(0));
  g_object_unref(view);
}

bool allows_microphone(bool user_media, bool audio, bool video, std::string_view page_uri) {
  // The trailing slash ends the comparison at the origin's boundary, so a longer host that merely
  // begins with the same text does not match.
  const std::string origin = std::string(desktop::kOwnOrigin) + "/";
  return user_media && audio && !video && page_uri.substr(0, origin.size()) == origin;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  // Checked first because the two device properties read below belong to user-media requests.
  // FALSE leaves the request to other handlers.
  if (!g_type_is_a(G_OBJECT_TYPE(request), webkit_user_media_permission_request_get_type())) return FALSE;
  const char* uri = webkit_web_view_get_uri(view);
  if (!allows_microphone(true, boolean_property(G_OBJECT(request), "is-for-audio-device"),
                         boolean_property(G_OBJECT(request), "is-for-video-device"), uri ? uri : "")) {
    return FALSE;
  }
  webkit_permission_request_allow(request);
  return TRUE;
}

void handle_page_load(desktop::App& app, const desktop::PageLoad& load) {
  // Carriers belong to the page that opened them, so the next page starts with none; the finished
  // event must not close those it has opened since.
  if (load.kind != desktop::PageLoadKind::started) return;
  if (auto* carriers = app.state<std::shared_ptr<carrier::Carriers>>()) carrier::close_all_carriers(**carriers);
}

}  // namespace telvo::app
