#pragma once
// The compiled-in application context: everything the desktop framework
// needs to create the application, built in code at start-up (no file, no
// environment, no JSON parsing).
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/asset_table.h"

namespace telvo::app {

// A semantic version without pre-release or build parts.
struct SemanticVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre_release;
  std::string build;

  // "major.minor.patch" (with "-pre" and "+build" when present).
  std::string text() const;
};

// Who the application is. The single-instance service derives its D-Bus name
// from `identifier`.
struct Identity {
  std::string product_name;
  std::string main_binary_name;
  std::string identifier;
  SemanticVersion version;
};

// An opaque or translucent colour, 8 bits per channel.
struct Rgba {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint8_t alpha = 0xFF;

  bool operator==(const Rgba&) const = default;
};

// The settings of one window. Sizes are logical pixels. Fields without an
// initialiser below are set by the application; the others keep the
// framework's defaults.
struct WindowConfig {
  std::string label;
  std::string url;  // a page of the embedded asset table
  bool drag_drop_enabled = true;
  double width = 800.0;
  double height = 600.0;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<double> x;
  std::optional<double> y;
  std::string title;
  std::optional<Rgba> background_color;
  bool create = true;
  bool visible = true;
  bool focus = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool center = false;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool incognito = false;
  bool devtools = false;
  std::optional<std::string> user_agent;
  std::optional<std::string> theme;
  std::optional<std::string> data_directory;
};

// Settings used only when installation packages are made.
struct BuildConfig {
  std::string frontend_dist;
  std::vector<std::string> package_icons;
};

// Page API and security settings.
struct SecurityConfig {
  bool global_page_object = true;                  // the framework's API on the page's window
  std::optional<std::string> content_security_policy;  // none: index.html carries its own
};

// One command family's permissions: an "allow-" and a "deny-" permission per
// command and named sets of permissions (among them "default").
struct PermissionManifest {
  std::vector<std::string> commands;
  std::map<std::string, std::vector<std::string>> sets;
};

// A capability: permissions granted to the application's own pages in the
// windows whose label matches `window_pattern`.
struct Capability {
  std::string identifier;
  std::string window_pattern;
  bool local_origin_only = true;
  std::vector<std::string> permissions;
};

// The one grant that allows a framework command.
struct CommandGrant {
  std::string window_pattern;
  std::optional<std::string> webview_pattern;
  bool local_origin_only = true;

  bool operator==(const CommandGrant&) const = default;
};

// The result of resolving the capabilities: framework commands
// ("plugin:<family>|<name>") the page may call. Nothing is denied and no
// scopes exist.
struct ResolvedCommands {
  std::map<std::string, CommandGrant> allowed;
};

// Package information.
struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string short_name;
  std::string description;
};

// A 32 by 32 RGBA image, 8 bits per channel, row by row.
struct WindowIcon {
  static constexpr uint32_t kSide = 32;
  uint32_t width = kSide;
  uint32_t height = kSide;
  std::vector<uint8_t> rgba;
};

// Everything the desktop application is built from. Immutable once built.
struct AppContext {
  Identity identity;
  std::vector<WindowConfig> windows;
  BuildConfig build;
  std::map<std::string, nlohmann::json> plugins;
  SecurityConfig security;
  std::map<std::string, PermissionManifest> permission_manifests;
  std::vector<Capability> capabilities;
  ResolvedCommands resolved_commands;
  WindowIcon default_window_icon;
  PackageInfo package_info;
  AssetTable assets;

  // The window labelled `label`, or null.
  const WindowConfig* window(std::string_view label) const;
};

// The link schemes the desktop learns of, in configuration order.
inline constexpr std::array<std::string_view, 1> kDesktopLinkSchemes = {"telvo-remote"};

// Builds the context around the embedded asset table. Reads nothing from
// outside and cannot fail.
AppContext build_app_context(AssetTable assets);

}  // namespace telvo::app
