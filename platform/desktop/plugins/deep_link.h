#pragma once
// The deep-link plugin: registers link schemes with the desktop on request,
// finds a link in an argument list, keeps the current links and announces new
// ones with the event "deep-link://new-url" (payload: a JSON array of URL
// texts).
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/plugins/plugin.h"

namespace telvo::desktop {

// The event that announces new links.
inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

// Whether `scheme` is a valid URL scheme name (RFC 3986 section 3.1).
bool valid_scheme_name(std::string_view scheme);

// The link of an argument list: when it is exactly the program and one URL
// whose scheme (compared without letter case) is one of `schemes`, that URL
// as GLib's URL parser writes it; otherwise nothing.
std::optional<std::string> link_in_args(const std::vector<std::string>& args,
                                        const std::vector<std::string>& schemes);

// Page command "plugin:deep-link|get_current": the current links as a JSON
// array, or null when there are none.
class DeepLinkPlugin final : public Plugin {
 public:
  // `schemes`: the configured link schemes, in order.
  explicit DeepLinkPlugin(std::vector<std::string> schemes);

  std::string_view name() const override { return "deep-link"; }
  // Examines the process's own argument list.
  std::expected<void, std::string> initialize(App& app) override;
  std::string page_script() const override;
  bool handles(std::string_view command) const override { return command == "get_current"; }
  void call(std::string_view command, const Invocation& call, Responder responder) override;

  // Registers `scheme` with the desktop: writes the application's link
  // handler entry to $XDG_DATA_HOME/applications and makes it the default
  // handler with the "xdg-mime" tool (run from PATH with an argument vector,
  // no shell). The executable is $APPIMAGE when set, else this program.
  std::expected<void, std::string> register_scheme(std::string_view scheme);

  // Examines a later launch's argument list: a link found becomes the current
  // link and is announced. Any thread.
  bool handle_args(const std::vector<std::string>& args);

  // The current links, or nothing before any arrived. Any thread.
  std::optional<std::vector<std::string>> current() const;

  const std::vector<std::string>& schemes() const { return schemes_; }

 private:
  std::vector<std::string> schemes_;
  std::vector<std::string> registered_;
  App* app_ = nullptr;
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> current_;
};

}  // namespace telvo::desktop
