#pragma once
// The web view of `main`: microphone access for our own pages, and the
// page-load hook that closes every carrier when a page load commits.
#include <glib.h>

#include <string_view>

#include "platform/desktop/app.h"

typedef struct _WebKitPermissionRequest WebKitPermissionRequest;

namespace telvo::app {

// Switches media streams on and installs `on_permission_request`. GUI thread.
void configure_webview(WebKitWebView* view);

// The request the application answers itself: a user-media request for the
// microphone alone from one of its own pages (`page_uri` on the asset
// scheme). Pages of other origins must not get the microphone unasked.
bool allows_microphone(bool user_media, bool audio, bool video, std::string_view page_uri);

// Allows what `allows_microphone` allows; every other request is left to
// WebKit's default handling.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer user_data);

// A committed load closes every open carrier; a finished load does nothing.
void handle_page_load(desktop::App& app, const desktop::PageLoad& load);

}  // namespace telvo::app
