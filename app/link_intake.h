#pragma once
// Link intake: every link the application is given, from the command line,
// the desktop or a later launch, passes through `open_link`.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/argument_memory.h"
#include "app/opened_link.h"

namespace telvo::app {

// What link intake needs of the desktop application and its deep-link
// plugin. Every operation is best effort: the intake ignores its failures.
class LinkHost {
 public:
  virtual ~LinkHost() = default;

  // Emits the event "remote-link" with `link` as a JSON string to every web
  // view and native listener.
  virtual void emit_remote_link(const std::string& link) = 0;
  // Brings the window `main` to the front with the input focus, if it exists.
  virtual void focus_main_window() = 0;
  // Registers `scheme` as a link scheme of this program with the desktop;
  // false when that failed.
  virtual bool register_link_scheme(std::string_view scheme) = 0;
  // Calls `listener` with the JSON payload of every "deep-link://new-url"
  // event, from any source, for the rest of the process.
  virtual void listen_deep_link_urls(std::function<void(std::string_view payload)> listener) = 0;
  // The deep-link plugin's current links; nothing when the query failed.
  virtual std::optional<std::vector<std::string>> current_links() = 0;
  // Lets the deep-link plugin examine a later launch's argument list (it
  // emits "deep-link://new-url" for exactly the program and one link URL).
  virtual void examine_launch_arguments(std::span<const std::string> arguments) = 0;
  // Hands the web view of the window `main` to the web-view set-up on the GUI
  // thread; does nothing when there is no such window.
  virtual void configure_main_webview() = 0;
};

// The single intake gate: a text that `normalize_link` accepts becomes the
// pending link, is announced as "remote-link" and brings `main` forward;
// anything else is dropped silently.
void open_link(LinkHost& host, OpenedLink& opened, std::string_view text);

// What the set-up step reads of the process: whether APPIMAGE is present
// (any value, the empty text included) and the argument memory.
struct LaunchEnvironment {
  bool appimage = false;
  ArgumentMemory arguments;

  // This process's environment and argument memory.
  static LaunchEnvironment of_process();
};

// Whether the link scheme is registered with the desktop at start-up: only
// for an AppImage, whose location the desktop cannot otherwise know.
inline bool registers_link_scheme(const LaunchEnvironment& environment) { return environment.appimage; }

// The set-up step, run once when the event loop is ready: registers the link
// scheme (AppImage only), listens for new links, takes the current links and
// the command line's links, wipes accepted links from the argument memory,
// and starts the web-view set-up of `main`. `opened` must outlive the
// process's event loop, since the listener keeps using it.
void setup_app(LinkHost& host, OpenedLink& opened, const LaunchEnvironment& environment);

// A later launch handed over by the single-instance service: the plugin
// examines its arguments, then every argument after the program name goes
// through `open_link`. The working directory is not used.
void on_second_launch(LinkHost& host, OpenedLink& opened, std::span<const std::string> arguments,
                      std::string_view working_directory);

// The listener of "deep-link://new-url": a JSON array of URL texts, each
// opened in array order as the URL parser writes it; a payload that is not
// such an array, or holds one text that is not a URL, is ignored whole.
void on_deep_link_urls(LinkHost& host, OpenedLink& opened, std::string_view payload);

}  // namespace telvo::app
