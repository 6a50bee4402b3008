// The process entry: prepares the environment for the web view, assembles the
// desktop application from its plugins, hooks, state and commands, and runs
// the event loop until the window `main` closes.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "app/app_context.h"
#include "app/command_table.h"
#include "app/desktop_config.h"
#include "app/desktop_link_host.h"
#include "app/link_intake.h"
#include "app/opened_link.h"
#include "app/webview.h"
#include "carrier/carriers.h"
#include "engine/common/fatal.h"
#include "platform/desktop/clipboard.h"
#include "platform/desktop/deep_link.h"
#include "platform/desktop/single_instance.h"

namespace telvo::app {
namespace {

// A write to a closed socket or pipe must fail with EPIPE, not end the
// process; and descriptors 0 to 2 must not be reused by the first file we
// open, so closed ones are held on /dev/null.
void prepare_process() {
  std::signal(SIGPIPE, SIG_IGN);
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened != fd) fatal("cannot hold a closed standard descriptor on /dev/null");
    }
  }
  // WebKit's DMA-BUF renderer fails on many virtual and remote desktops; a
  // value the user set, whatever it is, is kept.
  if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") == nullptr &&
      setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0) != 0) {
    fatal("cannot set WEBKIT_DISABLE_DMABUF_RENDERER");
  }
}

// The context is built on a thread of its own with an 8 MiB stack, whatever
// the main thread's stack size.
AppContext build_context_on_large_stack() {
  struct Job {
    std::optional<AppContext> context;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
  pthread_t thread;
  const int error = pthread_create(
      &thread, &attributes,
      [](void* arg) -> void* {
        static_cast<Job*>(arg)->context = build_app_context(AssetTable{});
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

// One application per process, so one link host bound to it.
DesktopLinkHost& link_host(desktop::App& app) {
  static DesktopLinkHost host(app);
  return host;
}

OpenedLink& opened_link_of(desktop::App& app) {
  auto* opened = app.state<std::shared_ptr<OpenedLink>>();
  if (opened == nullptr || *opened == nullptr) fatal("OpenedLink is managed before the application is built");
  return **opened;
}

int run(int argc, char** argv) {
  prepare_process();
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
  const AppContext context = build_context_on_large_stack();
  builder.manage(std::make_shared<OpenedLink>());
  builder.setup([](desktop::App& app) {
    setup_app(link_host(app), opened_link_of(app), LaunchEnvironment::of_process());
  });

  auto app = builder.build(desktop_config(context), argc, argv);
  if (!app) {
    std::fprintf(stderr, "Telvo OS Remote Control could not start: %s\n", app.error().c_str());
    std::fflush(stderr);
    std::abort();
  }
  return (*app)->run();
}

}  // namespace
}  // namespace telvo::app

int main(int argc, char** argv) { return telvo::app::run(argc, argv); }
