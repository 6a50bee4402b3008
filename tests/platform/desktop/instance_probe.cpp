// A tiny application for the launch tests: one window, the single-instance
// plugin under the identifier in TELVO_PROBE_ID. Prints "ready" when its
// set-up step runs, and "second|<cwd>|<args separated by 0x1f>" when a later
// launch hands over, then ends.
#include <cstdio>
#include <cstdlib>

#include "platform/desktop/app.h"
#include "platform/desktop/plugins/single_instance.h"

using namespace telvo::desktop;

int main(int argc, char** argv) {
  AppBuilder builder;
  builder.plugin(std::make_unique<SingleInstancePlugin>([](App& app, std::vector<std::string> args, std::string cwd) {
    std::string line = "second|" + cwd + "|";
    for (const auto& item : args) line += item + "\x1f";
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    app.quit(0);
  }));
  builder.setup([](App&) {
    std::printf("ready\n");
    std::fflush(stdout);
  });
  AppConfig config;
  const char* id = std::getenv("TELVO_PROBE_ID");
  config.identity = {"Probe", "0.1.0", id ? id : "org.telvo.Probe"};
  config.windows.push_back(WindowConfig{});
  config.assets = [](std::string_view) { return std::optional<std::vector<uint8_t>>(); };
  auto app = builder.build(std::move(config), argc, argv);
  if (!app) {
    std::fprintf(stderr, "probe could not start: %s\n", app.error().c_str());
    std::abort();
  }
  return (*app)->run();
}
