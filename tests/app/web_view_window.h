#pragma once
// Web-view helpers for tests under Xvfb: run a script and read its result,
// wait for a condition, and a shown top-level window with one web view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace telvo::app::testing_support {

namespace detail {
struct Evaluation {
  GMainLoop* loop = nullptr;
  std::optional<std::string> result;
};

inline void evaluated(GObject* view, GAsyncResult* result, gpointer data) {
  auto* evaluation = static_cast<Evaluation*>(data);
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
    char* text = jsc_value_to_string(value);
    evaluation->result = text;
    g_free(text);
    g_object_unref(value);
  }
  g_main_loop_quit(evaluation->loop);
}

inline gboolean quit(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}
}  // namespace detail

// Runs the default main context for `milliseconds`.
inline void pump(guint milliseconds) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add(milliseconds, detail::quit, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

// The script's result in `view` as text, or nothing when it threw.
inline std::optional<std::string> eval(WebKitWebView* view, const std::string& script) {
  detail::Evaluation evaluation;
  evaluation.loop = g_main_loop_new(nullptr, FALSE);
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, detail::evaluated,
                                      &evaluation);
  g_main_loop_run(evaluation.loop);
  g_main_loop_unref(evaluation.loop);
  return evaluation.result;
}

// Runs `condition` (a script giving a boolean) in `view` every 50 ms until it
// holds or `seconds` have passed.
inline bool wait_for(WebKitWebView* view, const std::string& condition, int seconds = 20) {
  const gint64 deadline = g_get_monotonic_time() + gint64{seconds} * G_USEC_PER_SEC;
  while (g_get_monotonic_time() < deadline) {
    if (eval(view, "Boolean(" + condition + ")") == "true") return true;
    pump(50);
  }
  return false;
}

class WebViewWindow {
 public:
  WebViewWindow() : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)), view_(WEBKIT_WEB_VIEW(webkit_web_view_new())) {
    gtk_window_set_default_size(GTK_WINDOW(window_), 1180, 760);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
  }
  ~WebViewWindow() { gtk_widget_destroy(window_); }
  WebViewWindow(const WebViewWindow&) = delete;
  WebViewWindow& operator=(const WebViewWindow&) = delete;

  WebKitWebView* view() const { return view_; }

  std::optional<std::string> eval(const std::string& script) { return testing_support::eval(view_, script); }
  bool wait_for(const std::string& condition, int seconds = 20) {
    return testing_support::wait_for(view_, condition, seconds);
  }

 private:
  GtkWidget* window_;
  WebKitWebView* view_;
};

}  // namespace telvo::app::testing_support
