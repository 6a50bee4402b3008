// Windows and their web views: made from the configuration, with the bridge
// script for the permitted window and page-load reporting.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/desktop/app_impl.h"

namespace telvo::desktop {

namespace {

// User data shared by the signal handlers of one window. It names the window by label instead of
// pointing at its record, since the record can leave the map while a handler may still run; each
// handler looks it up again and must accept null.
struct ViewLink {
  App::Impl* impl;
  std::string label;
  WebKitWebView* view;
};

WindowRecord* record_of(ViewLink* link) {
  auto found = link->impl->windows.find(link->label);
  return found == link->impl->windows.end() ? nullptr : found->second.get();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent load_event, gpointer data) {
  auto* link = static_cast<ViewLink*>(data);
  WindowRecord* record = record_of(link);
  if (!record) return;
  PageLoadKind kind;
  if (load_event == WEBKIT_LOAD_COMMITTED) {
    // A new page: whatever the old page made ends here.
    auto fresh = std::make_shared<PageSession>(record->label);
    std::shared_ptr<PageSession> old;
    {
      // The lock covers just the swap, so close() on the old session runs without windows_mutex
      // held.
      std::lock_guard lock(link->impl->windows_mutex);
      old = std::exchange(record->page, fresh);
    }
    if (old) old->close();
    kind = PageLoadKind::started;
  } else if (load_event == WEBKIT_LOAD_FINISHED) {
    kind = PageLoadKind::finished;
  } else {
    // Earlier events such as a redirect are not reported. What goes out as "started" is the
    // commit, when the new page replaces the old.
    return;
  }
  if (!link->impl->page_load) return;
  const char* uri = webkit_web_view_get_uri(view);
  PageLoad load{view, record->label, uri ? uri : "", kind};
  link->impl->page_load(*link->impl->app, load);
}

// A crashed or killed web process takes its page with it.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto* link = static_cast<ViewLink*>(data);
  // The closed session stays in the record until the next commit replaces it, and that commit
  // closes it once more.
  if (WindowRecord* record = record_of(link); record && record->page) record->page->close();
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* link = static_cast<ViewLink*>(data);
  // The view's handlers share `link`, which ends with the window.
  g_signal_handlers_disconnect_by_data(link->view, link);
  App::Impl* impl = link->impl;
  std::unique_ptr<WindowRecord> record;
  {
    std::lock_guard lock(impl->windows_mutex);
    auto found = impl->windows.find(link->label);
    if (found != impl->windows.end()) {
      // Once the record is moved out and its entry erased, lookups by this label find nothing; the
      // page is then closed after the lock is released, and the record itself ends with this
      // function.
      record = std::move(found->second);
      impl->windows.erase(found);
    }
  }
  if (record && record->page) record->page->close();
  if (link->label == impl->config.primary_window) impl->app->quit(0);
}

std::string page_url(const std::string& url) {
  // A URL with a scheme passes through unchanged. Anything else is a path on the application's own
  // origin: "index.html" and "/index.html" both give kOwnOrigin followed by "/index.html", and an
  // empty string gives the origin with "/".
  if (url.find("://") != std::string::npos) return url;
  std::string full(kOwnOrigin);
  if (!url.starts_with('/')) full += '/';
  return full + url;
}

}  // namespace

std::unique_ptr<WindowRecord> create_window(App::Impl& impl, const WindowConfig& config) {
  auto record = std::make_unique<WindowRecord>();
  record->label = config.label;
  record->page = std::make_shared<PageSession>(config.label);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // A window the gate does not allow still opens, but its pages get no bridge script.
  if (impl.gate.window_allowed(config.label)) {
    webkit_user_content_manager_add_script(content, impl.user_script);
  }
  // Both properties can be set at construction only, so the content manager has to exist before
  // the view does.
  record->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.web_context,
                                              "user-content-manager", content, nullptr));
  g_object_unref(content);
  if (config.background) {
    // GDK takes channels from 0 to 1, so 255 becomes 1.0 and 51 becomes 0.2.
    GdkRGBA colour{config.background->red / 255.0, config.background->green / 255.0,
                   config.background->blue / 255.0, config.background->alpha / 255.0};
    webkit_web_view_set_background_color(record->view, &colour);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  record->window = window;
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(config.width), static_cast<int>(config.height));
  if (config.min_width || config.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(config.min_width.value_or(0));
    hints.min_height = static_cast<int>(config.min_height.value_or(0));
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  // The container takes over the view's floating reference, so the window owns the view from here
  // and record->view merely borrows it.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(record->view));

  auto* link = new ViewLink{&impl, config.label, record->view};
  // The handlers are connected before the load begins, so the first page's events are not missed.
  g_signal_connect(record->view, "load-changed", G_CALLBACK(on_load_changed), link);
  g_signal_connect(record->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), link);
  // The destroy closure alone owns `link` and deletes it when the closure itself is released, so
  // on_window_destroy can use it to its last line. Giving the other two connections a deleter as
  // well would free it more than once.
  g_signal_connect_data(window, "destroy", G_CALLBACK(on_window_destroy), link,
                        [](gpointer data, GClosure*) { delete static_cast<ViewLink*>(data); }, G_CONNECT_DEFAULT);

  webkit_web_view_load_uri(record->view, page_url(config.url).c_str());
  gtk_widget_show_all(window);
  return record;
}

// The record must already be out of the windows map: otherwise on_window_destroy would take it
// from there and free it while `record` still refers to it.
void destroy_window(WindowRecord& record) {
  if (record.page) record.page->close();
  // The destroy handler finds no record any more and only ends the loop for
  // the primary window, which is harmless at teardown.
  if (record.window) gtk_widget_destroy(record.window);
}

}  // namespace telvo::desktop
