/*
 * Moves a callable to the heap and hands it to GLib's default main context, which runs it once and
 * then deletes it through the destroy callback.
 */
#include "platform/desktop/gui_thread.h"

#include <glib.h>

namespace telvo::desktop {

namespace {
gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void run_on_gui(std::function<void()> work) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(work)),
                             destroy);
}

void post_to_gui(std::function<void()> work) {
  GSource* source = g_idle_source_new();
  // Idle sources default to a lower priority, which would let other work starve this one.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, new std::function<void()>(std::move(work)), destroy);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace telvo::desktop
