#pragma once
// The application's inner parts, shared by the files that make up App:
// app.cpp (assembly, commands, events), window.cpp (windows and views),
// scheme.cpp (assets and IPC requests), core_commands.cpp.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <glib.h>

#include "platform/desktop/app.h"
#include "platform/desktop/ipc/capabilities.h"
#include "platform/desktop/ipc/events.h"
#include "platform/desktop/ipc/invoke_key.h"
#include "platform/desktop/page_session.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserScript WebKitUserScript;

namespace telvo::desktop {

// One open window and its web view. GUI thread only, except `page`, which
// other threads read under App::Impl::windows_mutex.
struct WindowRecord {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<PageSession> page;
};

// An application command with where it runs.
struct CommandEntry {
  bool async = false;
  std::shared_ptr<SyncCommand> handler;
};

struct App::Impl {
  App* app = nullptr;
  AppConfig config;
  CapabilityGate gate{Capabilities{}};
  InvokeKey key{std::string()};
  std::string bridge_script;
  std::vector<std::string> args;
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::unique_ptr<StateRegistry> states;
  EventHub events;
  std::map<std::string, CommandEntry, std::less<>> commands;
  PageLoadHook page_load;
  SetupStep setup;

  WebKitWebContext* web_context = nullptr;
  WebKitUserScript* user_script = nullptr;
  GThreadPool* pool = nullptr;
  guint refresh_timer = 0;

  mutable std::mutex windows_mutex;
  std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> windows;

  bool started = false;
  std::atomic<bool> finished{false};
  std::atomic<int> status{0};

  // The window showing `view`, or null. GUI thread.
  WindowRecord* window_of(WebKitWebView* view);
  // Runs a page call that passed the gate. GUI thread.
  void dispatch(Invocation call, Responder responder);
  // Delivers an event to the listening pages (of one window when `only` is
  // set). GUI thread.
  void deliver_to_pages(const Event& event, const std::string* only);
};

// Creates a window with its web view and shows it (window.cpp). GUI thread.
std::unique_ptr<WindowRecord> create_window(App::Impl& impl, const WindowConfig& config);
// Tears a window down without ending the loop (window.cpp). GUI thread.
void destroy_window(WindowRecord& record);

// Registers the asset scheme on the web context (scheme.cpp).
void register_asset_scheme(App::Impl& impl);

// The framework's own commands of the families "event" and "app"
// (core_commands.cpp): whether `family` is one of them.
bool is_core_family(std::string_view family);
// Runs one of them; answers "not available" for unknown names.
void call_core_command(App::Impl& impl, std::string_view family, std::string_view name, const Invocation& call,
                       Responder responder);

// "command {} is not available in this build".
std::string not_available(std::string_view command);

}  // namespace telvo::desktop
