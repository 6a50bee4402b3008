/*
 * Assembles the application context from constants and works out which framework commands the page
 * may call. permission_manifests() describes the commands and sets of each family,
 * main_capability() names the permissions granted to the main window, and resolve_capabilities()
 * expands those names through the manifests into a flat map from command key to grant.
 * build_app_context() stores the manifests and capabilities first, because resolving reads both. A
 * permission name that matches nothing in the manifests stops in fatal_unless, so the two tables
 * have to be changed together.
 */
#include "app/app_context.h"

#include <algorithm>
#include <initializer_list>

#include "engine/common/fatal.h"

namespace telvo::app {
namespace {

constexpr std::string_view kProductName = "Telvo OS Remote Control";
// Serves both as the window's label and as the capability's window pattern, so the grants keep
// pointing at the window when the label changes.
constexpr std::string_view kMainWindow = "main";

SemanticVersion app_version() { return {.major = 0, .minor = 1, .patch = 0, .pre_release = {}, .build = {}}; }

WindowConfig main_window() {
  WindowConfig window;
  window.label = kMainWindow;
  window.url = "index.html";
  window.drag_drop_enabled = false;
  window.width = 1180.0;
  window.height = 760.0;
  // Only the lower bounds are set; the maximum sizes and the position stay empty, which leaves
  // them to the framework.
  window.min_width = 360.0;
  window.min_height = 480.0;
  window.title = kProductName;
  window.background_color = Rgba{.red = 0x0B, .green = 0x1A, .blue = 0x1F, .alpha = 0xFF};
  return window;
}

nlohmann::json deep_link_config() {
  nlohmann::json schemes = nlohmann::json::array();
  // Reads the same list that the deep-link plugin is constructed from, so the configuration and
  // the plugin cannot name different schemes.
  for (auto scheme : kDesktopLinkSchemes) schemes.push_back(scheme);
  nlohmann::json config = nlohmann::json::object();
  // The JSON library turns a braced list of pairs that start with a string into an object, which
  // gives {"schemes": ["telvo-remote"]} under "desktop".
  config["desktop"] = {{"schemes", schemes}};
  config["mobile"] = nlohmann::json::array({
      {{"appLink", true}, {"host", "telvo.io"}, {"path", {"/"}}, {"scheme", {"https"}}},
      {{"appLink", true}, {"host", "*.telvo.app"}, {"path", {"/"}}, {"scheme", {"https"}}},
      {{"appLink", false}, {"scheme", {"telvo-remote"}}},
  });
  return config;
}

// The framework's core command families and the commands of each that its
// "default" set allows; the command names are the framework's.
struct CoreFamily {
  std::string_view name;
  // An initializer_list does not own its elements. The lists written inside the static table below
  // live as long as the table; one taken from a local list would dangle.
  std::initializer_list<std::string_view> default_commands;
};

// permission_manifests() uses each list both as the family's known commands and as its default
// set. A command left out here therefore cannot be granted by its own "allow-" permission either:
// the name would not resolve.
const std::initializer_list<CoreFamily> kCoreFamilies = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
      "version", "framework_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
      "text"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",       "available_monitors", "current_monitor",
      "cursor_position",     "get_all_windows",    "inner_position",
      "inner_size",          "internal_toggle_maximize", "is_always_on_top",
      "is_closable",         "is_decorated",       "is_enabled",
      "is_focused",          "is_fullscreen",      "is_maximizable",
      "is_maximized",        "is_minimizable",     "is_minimized",
      "is_resizable",        "is_visible",         "monitor_from_point",
      "outer_position",      "outer_size",         "primary_monitor",
      "scale_factor",        "scene_identifier",   "theme",
      "title"}},
};

// "allow-" and the command name with "-" for "_": the framework's naming.
std::string allow_permission(std::string_view command) {
  // For example, "from_bytes" becomes "allow-from-bytes".
  std::string permission = "allow-";
  for (char c : command) permission.push_back(c == '_' ? '-' : c);
  return permission;
}

PermissionManifest manifest_of(std::initializer_list<std::string_view> commands,
                               std::initializer_list<std::string_view> default_commands) {
  PermissionManifest manifest;
  for (auto command : commands) manifest.commands.emplace_back(command);
  // Indexing creates the "default" set even when no default commands are given. "<family>:default"
  // then resolves to no commands instead of failing as an unknown name.
  auto& defaults = manifest.sets["default"];
  for (auto command : default_commands) defaults.push_back(allow_permission(command));
  return manifest;
}

std::map<std::string, PermissionManifest> permission_manifests() {
  std::map<std::string, PermissionManifest> manifests;
  PermissionManifest core;
  auto& core_default = core.sets["default"];
  // Each family named here needs an entry in kCoreFamilies, otherwise resolving "core:default"
  // ends in the unknown-family check. The members contain a colon, which marks them as full
  // references rather than names local to "core".
  for (const auto& family : {"path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"}) {
    core_default.push_back(std::string("core:") + family + ":default");
  }
  manifests.emplace("core", std::move(core));
  for (const auto& family : kCoreFamilies) {
    manifests.emplace("core:" + std::string(family.name), manifest_of(family.default_commands, family.default_commands));
  }
  // The default set is empty, so each clipboard command has to be granted by name.
  // main_capability() does this for reading and writing text only; the image, HTML and clear
  // commands stay out of the resolved map.
  manifests.emplace("clipboard-manager",
                    manifest_of({"read_text", "write_text", "read_image", "write_image", "read_html", "write_html",
                                 "clear"},
                                {}));
  manifests.emplace("deep-link", manifest_of({"get_current"}, {"get_current"}));
  return manifests;
}

Capability main_capability() {
  return {.identifier = "main-window",
          .window_pattern = std::string(kMainWindow),
          .local_origin_only = true,
          .permissions = {"core:default", "clipboard-manager:allow-read-text", "clipboard-manager:allow-write-text",
                          "deep-link:default"}};
}

// Adds every command that `permission` ("<family>:<name>") allows. A name is
// an "allow-" permission of one command or a set, whose members are local
// names or full references to sets of other families.
void resolve_permission(const std::map<std::string, PermissionManifest>& manifests, std::string_view permission,
                        const Capability& capability, ResolvedCommands& resolved) {
  // Splits at the last colon because family names may contain one themselves:
  // "core:window:default" gives the family "core:window" and the name "default".
  const size_t colon = permission.rfind(':');
  fatal_unless(colon != std::string_view::npos, "permission without a family");
  const std::string family(permission.substr(0, colon));
  const std::string_view name = permission.substr(colon + 1);
  const auto manifest = manifests.find(family);
  fatal_unless(manifest != manifests.end(), "permission of an unknown family");
  // Sets are tried before single commands, so a set would hide a command permission of the same
  // name.
  if (auto set = manifest->second.sets.find(std::string(name)); set != manifest->second.sets.end()) {
    for (const auto& member : set->second) {
      // In the family "core:event" the member "allow-emit" becomes "core:event:allow-emit", while
      // "core:path:default" already has a colon and is used as it stands.
      const std::string reference = member.find(':') == std::string::npos ? family + ":" + member : member;
      // The recursion ends because "core" refers to its families and their sets hold only single
      // commands. New sets must not refer back to a set that leads to them.
      resolve_permission(manifests, reference, capability, resolved);
    }
    return;
  }
  const auto& commands = manifest->second.commands;
  // Compares in the permission's spelling but keeps the command's own: "allow-read-text" finds
  // "read_text", and the underscore form goes into the key. A "deny-" name matches nothing here
  // and is fatal.
  const auto command = std::find_if(commands.begin(), commands.end(),
                                    [&](const std::string& c) { return allow_permission(c) == name; });
  fatal_unless(command != commands.end(), "permission of an unknown command");
  // Command keys leave out the "core:" prefix, five characters long: "core:event" with "emit"
  // gives "plugin:event|emit", whereas "clipboard-manager" keeps its full name.
  const std::string_view command_family = std::string_view(family).starts_with("core:")
                                              ? std::string_view(family).substr(5)
                                              : std::string_view(family);
  // A command holds one grant. If a later capability allows it again, the new grant replaces the
  // earlier one, window pattern included; the two are not merged.
  resolved.allowed.insert_or_assign(
      "plugin:" + std::string(command_family) + "|" + *command,
      CommandGrant{.window_pattern = capability.window_pattern, .webview_pattern = {}, .local_origin_only = true});
}

ResolvedCommands resolve_capabilities(const std::map<std::string, PermissionManifest>& manifests,
                                      const std::vector<Capability>& capabilities) {
  ResolvedCommands resolved;
  for (const auto& capability : capabilities) {
    for (const auto& permission : capability.permissions) {
      resolve_permission(manifests, permission, capability, resolved);
    }
  }
  return resolved;
}

// The application mark: a ring in the accent colour on a transparent field.
WindowIcon default_icon() {
  WindowIcon icon;
  icon.rgba.reserve(WindowIcon::kSide * WindowIcon::kSide * 4);
  for (uint32_t y = 0; y < WindowIcon::kSide; ++y) {
    for (uint32_t x = 0; x < WindowIcon::kSide; ++x) {
      // Coordinates are doubled to stay in integers, with the origin in the middle of the image
      // between pixels 15 and 16. Column 0 gives -31, column 15 gives -1, column 16 gives 1 and
      // column 31 gives 31, so the mark is symmetric.
      const int dx = 2 * static_cast<int>(x) - 31;
      const int dy = 2 * static_cast<int>(y) - 31;
      const int distance = dx * dx + dy * dy;  // in quarter pixels squared
      // The radii are in half pixels, so the ring runs from 9 to 15 pixels. Pixel (16, 2) has
      // distance 1 + 729 = 730, between 324 and 900, and is lit; the corner (0, 0) has 1922 and
      // stays clear.
      const bool ring = distance <= 30 * 30 && distance >= 18 * 18;
      // A filled dot of radius 4 pixels sits in the centre, separated from the ring by a clear
      // gap.
      const bool dot = distance <= 8 * 8;
      const bool lit = ring || dot;
      // Appends red, green, blue and alpha in that order. Unlit pixels are zero in all four
      // channels, which makes them fully transparent.
      icon.rgba.insert(icon.rgba.end(), {static_cast<uint8_t>(lit ? 0x2B : 0), static_cast<uint8_t>(lit ? 0xB3 : 0),
                                         static_cast<uint8_t>(lit ? 0xA3 : 0), static_cast<uint8_t>(lit ? 0xFF : 0)});
    }
  }
  return icon;
}

}  // namespace

// Empty parts add no separator: the application's own version reads "0.1.0", while 1.2.3 with
// pre-release "beta" and build "7" reads "1.2.3-beta+7".
std::string SemanticVersion::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) out += "-" + pre_release;
  if (!build.empty()) out += "+" + build;
  return out;
}

// The result points into `windows`, so it is valid only while that vector lives and is not
// changed. With duplicate labels the first window wins.
const WindowConfig* AppContext::window(std::string_view label) const {
  const auto it = std::find_if(windows.begin(), windows.end(), [&](const WindowConfig& w) { return w.label == label; });
  return it == windows.end() ? nullptr : &*it;
}

// `security` is not assigned here and keeps the defaults of its type.
AppContext build_app_context(AssetTable assets) {
  AppContext context;
  context.identity = {.product_name = std::string(kProductName),
                      .main_binary_name = "telvo-os-remote-control",
                      .identifier = "io.telvo.os.remotecontrol",
                      .version = app_version()};
  context.windows.push_back(main_window());
  context.build = {.frontend_dist = "../dist",
                   .package_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                     "icons/icon.icns", "icons/icon.ico"}};
  context.plugins.emplace("deep-link", deep_link_config());
  context.package_info = {.name = std::string(kProductName),
                          .version = app_version(),
                          .short_name = "telvo-os-remote-control",
                          .description = "Telvo OS Remote Control is the desktop shell around the Telvo OS web "
                                         "client: it shows the client in a window and gives it a native carrier."};
  context.permission_manifests = permission_manifests();
  context.capabilities.push_back(main_capability());
  // Must come after the manifests and capabilities are stored; with no capabilities yet, the map
  // would silently be empty and no command would be allowed.
  context.resolved_commands = resolve_capabilities(context.permission_manifests, context.capabilities);
  context.default_window_icon = default_icon();
  context.assets = assets;
  return context;
}

}  // namespace telvo::app
