#pragma once
// The web view of `main`: microphone access for our own pages, and the
// page-load hook that closes every carrier when a page load commits.
#include <glib.h>

#include "platform/desktop/app.h"

typedef struct _WebKitPermissionRequest WebKitPermissionRequest;

namespace telvo::app {

// Switches media streams on and installs `on_permission_request`. GUI thread.
void configure_webview(WebKitWebView* view);

// Allows a request for the microphone alone, and only from the application's
// own pages; every other request is left to WebKit's default handling.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer user_data);

// A committed load closes every open carrier; a finished load does nothing.
void handle_page_load(desktop::App& app, const desktop::PageLoad& load);

}  // namespace telvo::app
