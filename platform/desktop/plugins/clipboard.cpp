/*
 * Gives the page text access to the desktop clipboard through two bridge commands. `call` tests
 * for write_text alone and treats anything else as a read, so it relies on `handles` having been
 * asked first. A write is answered before `call` returns, a read later from GTK's callback.
 */
#include "platform/desktop/plugins/clipboard.h"

#include <gtk/gtk.h>

#include "platform/desktop/ipc/args.h"

namespace telvo::desktop {

std::string ClipboardPlugin::page_script() const {
  return R"JS(bridge.clipboard = Object.freeze({
  readText: () => bridge.invoke('plugin:clipboard-manager|read_text'),
  writeText: (text) => bridge.invoke('plugin:clipboard-manager|write_text', {text}),
});)JS";
}

bool ClipboardPlugin::handles(std::string_view command) const {
  return command == "read_text" || command == "write_text";
}

void ClipboardPlugin::call(std::string_view command, const Invocation& call, Responder responder) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (command == "write_text") {
    auto text = arg<std::string>(call, "text");
    if (!text) {
      responder.answer(std::unexpected(text.error()));
      return;
    }
    gtk_clipboard_set_text(clipboard, text->data(), static_cast<gint>(text->size()));
    // Asks for the text to be kept by a clipboard manager, so that it can outlast this process.
    gtk_clipboard_store(clipboard);
    responder.answer(nullptr);
    return;
  }
  // Reading waits for the selection owner, which may be another program:
  // answer from the callback instead of blocking the GUI thread.
  gtk_clipboard_request_text(
      clipboard,
      [](GtkClipboard*, const gchar* text, gpointer data) {
        // The callback takes back the heap-allocated Responder, which is freed on both paths.
        std::unique_ptr<Responder> pending(static_cast<Responder*>(data));
        if (text) {
          pending->answer(nlohmann::json(std::string(text)));
        } else {
          pending->answer(std::unexpected(std::string("the clipboard holds no text")));
        }
      },
      new Responder(std::move(responder)));
}

}  // namespace telvo::desktop
