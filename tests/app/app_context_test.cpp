/*
 * Pins the application's built-in configuration to exact values: identity, window, deep links,
 * permissions and the commands they resolve to. All tests read one shared constant context, so
 * they can run in any order. A deliberate change to the configuration has to be repeated here, and
 * for a newly granted command that means both its entry in the expected table and the total.
 */
#include "app/app_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace telvo::app {
namespace {

const AppContext& context() {
  // Built on first use and kept for the whole run; being const, it cannot carry changes from one
  // test to the next.
  static const AppContext built = build_app_context(AssetTable{});
  return built;
}

TEST(AppContext, IdentityAndPackage) {
  const auto& c = context();
  EXPECT_EQ(c.identity.product_name, "Telvo OS Remote Control");
  EXPECT_EQ(c.identity.main_binary_name, "telvo-os-remote-control");
  EXPECT_EQ(c.identity.version.text(), "0.1.0");
  EXPECT_EQ(c.package_info.name, "Telvo OS Remote Control");
  EXPECT_EQ(c.package_info.short_name, "telvo-os-remote-control");
  EXPECT_EQ(c.package_info.version.text(), "0.1.0");
  // Only the length of the description is pinned, so a rewording of equal length passes.
  EXPECT_EQ(c.package_info.description.size(), 139u);
  EXPECT_EQ(c.build.frontend_dist, "../dist");
  EXPECT_EQ(c.build.package_icons.size(), 5u);
  // Four bytes per pixel. An empty icon would satisfy this product as 0 = 0, so the next line also
  // fixes the size: 4096 bytes are 1024 pixels.
  EXPECT_EQ(c.default_window_icon.width * c.default_window_icon.height * 4, c.default_window_icon.rgba.size());
  EXPECT_EQ(c.default_window_icon.rgba.size(), 4096u);
  EXPECT_TRUE(c.security.global_page_object);
  // Unset, which is different from a policy that is present but empty.
  EXPECT_EQ(c.security.content_security_policy, std::nullopt);
}

TEST(AppContext, OneWindowMainWithItsNineSettings) {
  const auto& c = context();
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig* main = c.window("main");
  ASSERT_NE(main, nullptr);
  // Window labels are matched with regard to case.
  EXPECT_EQ(c.window("Main"), nullptr);
  EXPECT_EQ(main->url, "index.html");
  // The window's URL has no leading slash but the table is asked for a path with one, here
  // "/index.html".
  EXPECT_TRUE(c.assets.get("/" + main->url));  // the page exists in the table
  EXPECT_FALSE(main->drag_drop_enabled);
  EXPECT_EQ(main->width, 1180.0);
  EXPECT_EQ(main->height, 760.0);
  EXPECT_EQ(main->min_width, 360.0);
  EXPECT_EQ(main->min_height, 480.0);
  EXPECT_EQ(main->max_width, std::nullopt);
  EXPECT_EQ(main->title, "Telvo OS Remote Control");
  EXPECT_EQ(main->background_color, (Rgba{0x0B, 0x1A, 0x1F, 0xFF}));
  // The flags are joined, so a failure here or on the next line does not tell which one differs.
  EXPECT_TRUE(main->visible && main->resizable && main->decorations && main->closable);
  EXPECT_FALSE(main->center || main->fullscreen || main->maximized || main->transparent || main->incognito);
}

TEST(AppContext, DeepLinkConfiguration) {
  const auto& plugins = context().plugins;
  // Fatal on a mismatch, so the lookup by name below does not go on with an unexpected set of
  // plugins.
  ASSERT_EQ(plugins.size(), 1u);
  const auto& deep_link = plugins.at("deep-link");
  EXPECT_EQ(deep_link["desktop"]["schemes"], nlohmann::json::array({"telvo-remote"}));
  const auto& mobile = deep_link["mobile"];
  // Must stop the test on a mismatch: indexing a constant JSON array past its end is undefined.
  ASSERT_EQ(mobile.size(), 3u);
  EXPECT_EQ(mobile[0]["appLink"], true);
  EXPECT_EQ(mobile[0]["scheme"], nlohmann::json::array({"https"}));
  EXPECT_EQ(mobile[0]["path"], nlohmann::json::array({"/"}));
  EXPECT_TRUE(mobile[1]["host"].get<std::string>().starts_with("*."));
  // Comparing the whole object also proves that this entry has no further keys, such as a host or
  // a path.
  EXPECT_EQ(mobile[2], (nlohmann::json{{"appLink", false}, {"scheme", {"telvo-remote"}}}));
}

TEST(AppContext, TwelvePermissionFamiliesAndOneCapability) {
  const auto& c = context();
  std::vector<std::string> families;
  for (const auto& [name, manifest] : c.permission_manifests) families.push_back(name);
  // The matcher checks order as well as content, so the manifests have to iterate in this sorted
  // order, with "core" ahead of "core:app".
  EXPECT_THAT(families, testing::ElementsAre("clipboard-manager", "core", "core:app", "core:event", "core:image",
                                             "core:menu", "core:path", "core:resources", "core:tray",
                                             "core:webview", "core:window", "deep-link"));
  ASSERT_EQ(c.capabilities.size(), 1u);
  EXPECT_EQ(c.capabilities[0].window_pattern, "main");
  // The order of the granted permissions is pinned too.
  EXPECT_THAT(c.capabilities[0].permissions,
              testing::ElementsAre("core:default", "clipboard-manager:allow-read-text",
                                   "clipboard-manager:allow-write-text", "deep-link:default"));
}

TEST(AppContext, ResolvesExactlyTheNinetyFiveCommands) {
  // Keys are the names used in commands, which lack the "core:" prefix that the permission
  // families carry.
  const std::map<std::string, std::vector<std::string>> expected = {
      {"app",
       {"bundle_type", "framework_version", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version"}},
      {"clipboard-manager", {"read_text", "write_text"}},
      {"deep-link", {"get_current"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",  "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated",   "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
        "outer_size",     "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
  };
  std::set<std::string> names;
  for (const auto& [family, commands] : expected) {
    // Family "path" and command "join" give "plugin:path|join".
    for (const auto& command : commands) names.insert("plugin:" + family + "|" + command);
  }
  // A set swallows duplicates, so the count shows that no name was listed twice or lost while
  // editing the table.
  ASSERT_EQ(names.size(), 95u);
  const auto& allowed = context().resolved_commands.allowed;
  std::set<std::string> resolved;
  for (const auto& [name, grant] : allowed) {
    resolved.insert(name);
    // Every command carries the same grant: the main window, no webview pattern, and local pages
    // only.
    EXPECT_EQ(grant, (CommandGrant{.window_pattern = "main", .webview_pattern = {}, .local_origin_only = true}));
  }
  // Equality fails in both directions, for a command that is missing and for one granted beyond
  // the list.
  EXPECT_EQ(resolved, names);
}

}  // namespace
}  // namespace telvo::app
