#pragma once
// The desktop application framework: a builder that collects plugins, hooks,
// managed state and commands; the application it builds, which owns the GTK
// windows and WebKit views, serves the asset scheme and the IPC bridge, and
// runs the event loop until the primary window closes.
//
// Typical use by the shell:
//   AppBuilder builder;                       // makes the invoke key
//   builder.plugin(std::make_unique<SingleInstance>(...))
//          .on_page_load(hook).command("name", handler).setup(step);
//   builder.manage(MyState{});
//   auto app = builder.build(std::move(config), argc, argv);
//   return (*app)->run();
//
// A command handler decodes its arguments with the helpers of args.h and the
// managed state with state_arg, and answers JSON or an error text:
//   builder.async_command("open", [](const Invocation& call) -> CommandResult {
//     auto state = state_arg<Registry>(call);          // first, as the table says
//     if (!state) return std::unexpected(state.error());
//     auto data = channel_arg(call, "data");           // the page's byte channel
//     if (!data) return std::unexpected(data.error());
//     ...
//     return id;                                       // any nlohmann::json
//   });
// Sync commands and plugin commands run on the GUI thread, async ones on a
// worker of the pool; either way the answer reaches the page on the GUI
// thread. Unknown names are answered "Command {} not found".
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/common/text.h"
#include "platform/desktop/ipc/capabilities.h"
#include "platform/desktop/ipc/events.h"
#include "platform/desktop/ipc/invocation.h"
#include "platform/desktop/plugins/plugin.h"
#include "platform/desktop/state.h"

typedef struct _WebKitWebView WebKitWebView;

namespace telvo::desktop {

// An sRGB colour with alpha, 8 bits each.
struct Rgba {
  uint8_t red = 0, green = 0, blue = 0, alpha = 0xFF;
};

// An uncompressed 8-bit RGBA image (rows top to bottom, no padding).
struct Icon {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

// One window. The framework adds no handling of files dropped on it.
struct WindowConfig {
  std::string label = "main";
  // A path on the asset scheme ("index.html" is served from the key
  // "/index.html"), or an absolute URL.
  std::string url = "index.html";
  double width = 800.0;
  double height = 600.0;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::string title = "telvo";
  std::optional<Rgba> background;
};

// Who the application is; the page can query these.
struct AppIdentity {
  std::string name;
  std::string version;
  std::string identifier;  // reverse-domain form; also the D-Bus name
};

// The embedded asset source: the decompressed bytes for an exact,
// case-sensitive key that begins with "/", or nothing (answered like any
// missing file). Called on the GUI thread, once per request.
using AssetSource = std::function<std::optional<std::vector<uint8_t>>(std::string_view path)>;

// Everything the application is built from.
struct AppConfig {
  AppIdentity identity;
  std::vector<WindowConfig> windows;
  // The window whose closing ends the event loop.
  std::string primary_window = "main";
  AssetSource assets;
  std::optional<Icon> default_icon;
  Capabilities capabilities;
};

// The two page-load stages reported: WebKit's committed stage and its
// finished stage.
enum class PageLoadKind { started, finished };

// One page-load event.
struct PageLoad {
  WebKitWebView* view = nullptr;
  std::string window_label;
  std::string url;
  PageLoadKind kind = PageLoadKind::started;
};

class App;
using PageLoadHook = std::function<void(App&, const PageLoad&)>;
using SetupStep = std::function<void(App&)>;

// The scheme under which assets and IPC are served ("telvo://localhost/").
inline constexpr std::string_view kAssetScheme = "telvo";
inline constexpr std::string_view kOwnOrigin = "telvo://localhost";

// A running application. Made by AppBuilder::build; lives until the process
// ends or the owner destroys it on the GUI thread.
class App {
 public:
  struct Impl;
  explicit App(std::unique_ptr<Impl> impl);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Creates the configured windows and runs the set-up step once, when the
  // event loop next runs (`run` does this itself; tests that drive the main
  // context by hand call it directly). Idempotent. GUI thread.
  void start();
  // Starts, runs the event loop until the primary window closes (or `quit`),
  // and returns the loop's status. GUI thread.
  int run();
  // Ends the event loop with `status`. Any thread.
  void quit(int status);
  // Whether the loop has ended (the primary window closed or `quit`).
  bool finished() const;

  // Managed state, looked up by type from any thread.
  StateRegistry& states() const;
  template <class T>
  T* state() const {
    return states().template get<T>();
  }

  // Emits an event to every native listener (on this thread, before this
  // returns) and to every page listening to it (on the GUI thread). Any thread.
  void emit(std::string_view event, nlohmann::json payload);
  // The same, but pages only in the window labelled `window_label`.
  void emit_to(std::string_view window_label, std::string_view event, nlohmann::json payload);
  // A native listener for events of `event` from any source. Any thread.
  uint64_t listen(std::string event, EventHandler handler);
  void unlisten(uint64_t id);

  // Whether a window with this label exists now. Any thread.
  bool has_window(std::string_view label) const;
  // Asks to bring the window to the front with the input focus; false when
  // there is no such window. Any thread.
  bool focus_window(std::string_view label);
  // Runs `work` with the window's native web view on the GUI thread; false
  // when there is no such window. Any thread.
  bool with_webview(std::string_view label, std::function<void(WebKitWebView*)> work);
  // Opens one more window; false when the label is taken. GUI thread.
  bool open_window(const WindowConfig& window);

  // A plugin of type P, or null.
  template <class P>
  P* plugin() const {
    for (const auto& candidate : plugins()) {
      if (auto* found = dynamic_cast<P*>(candidate.get())) return found;
    }
    return nullptr;
  }
  const std::vector<std::unique_ptr<Plugin>>& plugins() const;

  const AppIdentity& identity() const;
  // The process's argument list as given to `build`, program name first.
  const std::vector<std::string>& args() const;

  // The inner parts, for the framework's own files only.
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// The managed state of type T for a command's "state" parameter, or the
// framework's error when the shell never managed it.
template <class T>
std::expected<T*, std::string> state_arg(const Invocation& call) {
  if (T* value = call.app ? call.app->template state<T>() : nullptr) return value;
  return std::unexpected(format(
      "state not managed for field `state` on command `{}`; manage the state before the application is built",
      call.command));
}

// Collects the application's parts; `build` turns them into an App.
class AppBuilder {
 public:
  // Makes the per-start invoke key from the operating system's random source.
  AppBuilder();
  ~AppBuilder();
  AppBuilder(const AppBuilder&) = delete;
  AppBuilder& operator=(const AppBuilder&) = delete;

  // Registers a plugin; plugins are initialised in registration order.
  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  // The page-load hook, called on the GUI thread.
  AppBuilder& on_page_load(PageLoadHook hook);
  // An application command answered on the GUI thread. Names beginning with
  // "plugin:" and "__channel_fetch__" belong to the framework; using one
  // stops the process.
  AppBuilder& command(std::string name, SyncCommand handler);
  // An application command answered on a worker of the async pool.
  AppBuilder& async_command(std::string name, AsyncCommand handler);
  // The set-up step: runs once on the GUI thread when the loop is ready,
  // after the configured windows exist.
  AppBuilder& setup(SetupStep step);
  // Managed state; false when a value of T is already managed.
  template <class T>
  bool manage(T value) {
    return states_->template manage<T>(std::move(value));
  }

  // Starts GTK first (stopping the process with "Failed to initialize gtk
  // backend!" and the toolkit's error when it cannot, for instance without
  // a display), prepares the web context and the asset scheme, then
  // initialises the plugins in order. A plugin may end the process here (the
  // single-instance hand-over). Any other failure is returned as its text.
  // The builder is spent afterwards.
  std::expected<std::unique_ptr<App>, std::string> build(AppConfig config, int argc, char** argv);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
  std::unique_ptr<StateRegistry> states_;
};

}  // namespace telvo::desktop
