/*
 * Registers plugins, the page-load hook, managed state, commands and the set-up step on one
 * builder, then builds the application and runs it. The second-launch callback and the set-up step
 * both use link_host() and opened_link_of(), so links from either route meet in the same host and
 * the same OpenedLink.
 */
#include "app/application.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/app_context.h"
#include "app/command_table.h"
#include "app/desktop_config.h"
#include "app/desktop_link_host.h"
#include "app/link_intake.h"
#include "app/opened_link.h"
#include "app/process_start.h"
#include "app/webview.h"
#include "carrier/carriers.h"
#include "engine/common/fatal.h"
#include "platform/desktop/plugins/clipboard.h"
#include "platform/desktop/plugins/deep_link.h"
#include "platform/desktop/plugins/single_instance.h"

namespace telvo::app {
namespace {

// One application per process, so one link host bound to it.
DesktopLinkHost& link_host(desktop::App& app) {
  // Only the first call's `app` is bound; later calls return the same host whatever they pass.
  static DesktopLinkHost host(app);
  return host;
}

OpenedLink& opened_link_of(desktop::App& app) {
  // State is looked up by type, so this must name the same shared_ptr type that
  // build_application() hands to manage().
  auto* opened = app.state<std::shared_ptr<OpenedLink>>();
  if (opened == nullptr || *opened == nullptr) fatal("OpenedLink is managed before the application is built");
  return **opened;
}

}  // namespace

std::expected<std::unique_ptr<desktop::App>, std::string> build_application(int argc, char** argv) {
  desktop::AppBuilder builder;
  builder.plugin(std::make_unique<desktop::SingleInstancePlugin>(
      [](desktop::App& app, std::vector<std::string> args, std::string cwd) {
        on_second_launch(link_host(app), opened_link_of(app), args, cwd);
      }));
  builder.plugin(std::make_unique<desktop::DeepLinkPlugin>(
      std::vector<std::string>(kDesktopLinkSchemes.begin(), kDesktopLinkSchemes.end())));
  builder.plugin(std::make_unique<desktop::ClipboardPlugin>());
  builder.on_page_load(handle_page_load);
  builder.manage(std::make_shared<carrier::Carriers>());
  install_commands(builder);
  const AppContext context = build_app_context_on_configuration_thread(AssetTable{});
  builder.manage(std::make_shared<OpenedLink>());
  builder.setup([](desktop::App& app) {
    setup_app(link_host(app), opened_link_of(app), LaunchEnvironment::of_process());
  });
  return builder.build(desktop_config(context), argc, argv);
}

void run_until_window_closes(std::unique_ptr<desktop::App> app) {
  const int status = app->run();
  // _Exit does not flush stdio buffers, so pending output of all streams is written first. It also
  // skips exit handlers and static destructors.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace telvo::app
