/*
 * Carries out link intake's requests on the running desktop application, either directly or
 * through its deep-link plugin. The plugin is looked up afresh on each call, and a missing one
 * becomes a failure value or a no-op.
 */
#include "app/desktop_link_host.h"

#include "app/webview.h"
#include "platform/desktop/plugins/deep_link.h"

namespace telvo::app {

void DesktopLinkHost::emit_remote_link(const std::string& link) { app_.emit("remote-link", nlohmann::json(link)); }

void DesktopLinkHost::focus_main_window() { app_.focus_window("main"); }

bool DesktopLinkHost::register_link_scheme(std::string_view scheme) {
  auto* deep_link = app_.plugin<desktop::DeepLinkPlugin>();
  // A missing plugin counts as a failed registration, the same as an error from the plugin.
  return deep_link && deep_link->register_scheme(scheme).has_value();
}

void DesktopLinkHost::listen_deep_link_urls(std::function<void(std::string_view payload)> listener) {
  // The payload is written back to JSON text because the listener takes text and parses it itself.
  app_.listen(std::string(desktop::kNewUrlEvent),
              [listener = std::move(listener)](const desktop::Event& event) { listener(event.payload.dump()); });
}

std::optional<std::vector<std::string>> DesktopLinkHost::current_links() {
  auto* deep_link = app_.plugin<desktop::DeepLinkPlugin>();
  if (!deep_link) return std::nullopt;
  return deep_link->current();
}

void DesktopLinkHost::examine_launch_arguments(std::span<const std::string> arguments) {
  if (auto* deep_link = app_.plugin<desktop::DeepLinkPlugin>()) {
    deep_link->handle_args(std::vector<std::string>(arguments.begin(), arguments.end()));
  }
}

void DesktopLinkHost::configure_main_webview() { app_.with_webview("main", configure_webview); }

}  // namespace telvo::app
