/*
 * Translates the application's own context into the configuration structure the desktop framework
 * expects, field by field and without touching the framework itself.
 */
#include "app/desktop_config.h"

namespace telvo::app {

namespace {

desktop::WindowConfig window_config(const WindowConfig& window) {
  desktop::WindowConfig out;
  out.label = window.label;
  out.url = window.url;
  out.width = window.width;
  out.height = window.height;
  out.min_width = window.min_width;
  out.min_height = window.min_height;
  out.title = window.title;
  // Without a configured colour the framework's default for the background stays in place.
  if (const auto& c = window.background_color) out.background = desktop::Rgba{c->red, c->green, c->blue, c->alpha};
  return out;
}

}  // namespace

desktop::AppConfig desktop_config(const AppContext& context) {
  desktop::AppConfig config;
  config.identity = {context.identity.product_name, context.identity.version.text(), context.identity.identifier};
  for (const auto& window : context.windows) {
    if (window.create) config.windows.push_back(window_config(window));
  }
  config.primary_window = "main";
  // The closure captures its own copy of the asset table, so it does not refer back to the context
  // after this function returns.
  config.assets = [assets = context.assets](std::string_view path) { return assets.get(path); };
  const auto& icon = context.default_window_icon;
  config.default_icon = desktop::Icon{static_cast<int>(icon.width), static_cast<int>(icon.height), icon.rgba};
  config.capabilities.window = "main";
  // Only the command names are carried over; the grant stored beside each name is dropped.
  for (const auto& [command, grant] : context.resolved_commands.allowed) config.capabilities.commands.push_back(command);
  return config;
}

}  // namespace telvo::app
