#pragma once
// The web view of the window `main`: media streams on, and a permission
// policy that lets the application's own pages use the microphone and
// nothing else.
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace telvo::app {

// One permission request as the policy sees it.
struct PermissionAsk {
  bool user_media = false;  // a user-media (getUserMedia) request
  bool audio = false;       // asks for an audio input device
  bool video = false;       // asks for a video input device
  std::string_view page_uri;  // the URI of the web view that asks
};

// Whether `uri` is a page of the application itself: served by the
// application's own URL scheme `own_scheme` (compared case-insensitively).
bool is_own_page(std::string_view uri, std::string_view own_scheme);

// Whether the application allows the request at once: a user-media request
// for the microphone alone from one of its own pages. Every other request is
// left to WebKit's default handling.
bool allows_permission(const PermissionAsk& ask, std::string_view own_scheme);

// Switches media-stream support on in the view's settings and connects the
// permission policy to its "permission-request" signal for the view's life.
// `own_scheme` is the URL scheme that serves the application's pages. Runs
// on the GUI thread.
void configure_webview(WebKitWebView* view, std::string own_scheme);

}  // namespace telvo::app
