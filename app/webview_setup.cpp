/*
 * Prepares a web view so that the application's own pages may use the microphone without a prompt.
 * configure_webview connects the signal handler, which condenses each request into a PermissionAsk
 * and lets allows_permission decide. The decision functions use no WebKit calls, so they work
 * without a web view.
 */
#include "app/webview_setup.h"

#include <glib.h>
#include <webkit2/webkit2.h>

#include "engine/common/text.h"

namespace telvo::app {
namespace {

bool boolean_property(GObject* object, const char* name) {
  GValue value = G_VALUE_INIT;
  g_value_init(&value, G_TYPE_BOOLEAN);
  g_object_get_property(object, name, &value);
  const bool result = g_value_get_boolean(&value) != FALSE;
  g_value_unset(&value);
  return result;
}

// The "permission-request" handler: TRUE when the request has been answered,
// FALSE to leave it to the other handlers and WebKit's default.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer own_scheme) {
  PermissionAsk ask;
  ask.user_media = g_type_is_a(G_OBJECT_TYPE(request), webkit_user_media_permission_request_get_type()) != FALSE;
  // Other request types keep both flags false, since these properties are read only from
  // user-media requests.
  if (ask.user_media) {
    ask.audio = boolean_property(G_OBJECT(request), "is-for-audio-device");
    ask.video = boolean_property(G_OBJECT(request), "is-for-video-device");
  }
  const char* uri = webkit_web_view_get_uri(view);
  // This is a view of WebKit's string, not a copy, so the ask must not be kept beyond this call.
  ask.page_uri = uri == nullptr ? "" : uri;
  if (!allows_permission(ask, *static_cast<const std::string*>(own_scheme))) return FALSE;
  webkit_permission_request_allow(request);
  return TRUE;
}

// GLib calls this when the handler's closure is released, which ends the life of the string
// allocated in configure_webview.
void free_scheme(gpointer scheme, GClosure*) { delete static_cast<std::string*>(scheme); }

}  // namespace

bool is_own_page(std::string_view uri, std::string_view own_scheme) {
  const size_t colon = uri.find(':');
  return colon != std::string_view::npos && !own_scheme.empty() && ascii_iequals(uri.substr(0, colon), own_scheme);
}

bool allows_permission(const PermissionAsk& ask, std::string_view own_scheme) {
  return ask.user_media && ask.audio && !ask.video && is_own_page(ask.page_uri, own_scheme);
}

void configure_webview(WebKitWebView* view, std::string own_scheme) {
  g_object_ref(view);
  if (WebKitSettings* settings = webkit_web_view_get_settings(view)) {
    g_object_ref_sink(settings);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    g_object_unref(settings);
  }
  // The scheme travels as the handler's data and is freed with the handler.
  g_signal_connect_data(view, "permission-request", reinterpret_cast<GCallback>(on_permission_request),
                        new std::string(std::move(own_scheme)), free_scheme, GConnectFlags{});
  g_object_unref(view);
}

}  // namespace telvo::app
