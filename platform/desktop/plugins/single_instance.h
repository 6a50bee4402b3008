#pragma once
// The single-instance plugin: one running instance per desktop login, over
// the D-Bus session bus under the application's identifier. A later launch
// hands its argument list and working directory to the running instance and
// ends with status 0 while the application is built, before any window.
// Without a session bus every launch runs on its own.
#include <functional>
#include <string>
#include <vector>

#include "platform/desktop/plugins/plugin.h"

typedef struct _GApplication GApplication;

namespace telvo::desktop {

// Called in the running instance with a later launch's arguments (program
// first) and working directory, on the GUI thread.
using SecondLaunchHandler = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;

class SingleInstancePlugin final : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondLaunchHandler handler);
  ~SingleInstancePlugin() override;

  std::string_view name() const override { return "single-instance"; }
  // Claims the identifier on the bus; in a later launch, hands over and
  // ends the process with status 0.
  std::expected<void, std::string> initialize(App& app) override;

 private:
  SecondLaunchHandler handler_;
  App* app_ = nullptr;
  GApplication* application_ = nullptr;
};

}  // namespace telvo::desktop
