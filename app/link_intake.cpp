/*
 * Feeds links from the command line, the deep-link plugin and later launches into one gate,
 * open_link, which normalises, stores and announces them. setup_app connects the sources once at
 * start-up; afterwards links arrive through on_second_launch and on_deep_link_urls. Duplicates are
 * not filtered, so a link seen by two sources is announced twice.
 */
#include "app/link_intake.h"

#include <glib.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/app_context.h"
#include "app/link.h"
#include "engine/common/utf8.h"

namespace telvo::app {
namespace {

// The URL as GLib's parser writes it back; nothing when it is not a URL.
std::optional<std::string> parse_url(const std::string& text) {
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return std::nullopt;
  // GLib allocates the text, so it is released with g_free once it has been copied into the
  // string.
  std::unique_ptr<char, decltype(&g_free)> written(g_uri_to_string(uri), &g_free);
  g_uri_unref(uri);
  return std::string(written.get());
}

}  // namespace

void open_link(LinkHost& host, OpenedLink& opened, std::string_view text) {
  auto link = normalize_link(text);
  if (!link) return;
  // Stored before it is announced, so a page that reacts to the event, or only starts listening
  // later, can still take it.
  opened.replace(*link);
  host.emit_remote_link(*link);
  host.focus_main_window();
}

LaunchEnvironment LaunchEnvironment::of_process() {
  return {.appimage = std::getenv("APPIMAGE") != nullptr, .arguments = process_argument_memory()};
}

void setup_app(LinkHost& host, OpenedLink& opened, const LaunchEnvironment& environment) {
  if (registers_link_scheme(environment)) {
    for (auto scheme : kDesktopLinkSchemes) {
      if (!host.register_link_scheme(scheme)) break;
    }
  }
  // Listening starts before the current links are read, so an event emitted from here on has a
  // listener.
  host.listen_deep_link_urls(
      [&host, &opened](std::string_view payload) { on_deep_link_urls(host, opened, payload); });
  if (auto links = host.current_links(); links && !links->empty()) open_link(host, opened, links->front());
  for (size_t i = 1; i < environment.arguments.size(); ++i) {
    const char* argument = environment.arguments[i];
    if (argument != nullptr && utf8_valid(argument)) open_link(host, opened, argument);
  }
  // Must follow the loop above, which reads the arguments from this same memory.
  wipe_accepted_links(environment.arguments);
  host.configure_main_webview();
}

void on_second_launch(LinkHost& host, OpenedLink& opened, std::span<const std::string> arguments,
                      std::string_view /*working_directory*/) {
  host.examine_launch_arguments(arguments);
  for (size_t i = 1; i < arguments.size(); ++i) open_link(host, opened, arguments[i]);
}

void on_deep_link_urls(LinkHost& host, OpenedLink& opened, std::string_view payload) {
  const auto json = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (!json.is_array()) return;
  std::vector<std::string> urls;
  for (const auto& element : json) {
    if (!element.is_string()) return;
    auto url = parse_url(element.get<std::string>());
    if (!url) return;
    urls.push_back(std::move(*url));
  }
  for (const auto& url : urls) open_link(host, opened, url);
}

}  // namespace telvo::app
