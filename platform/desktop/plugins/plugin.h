#pragma once
// The plugin interface: a plugin is initialised when the application is
// built, in registration order, may add to the page's bridge object, and
// answers its page commands "plugin:<name>|<command>".
#include <expected>
#include <string>
#include <string_view>

#include "platform/desktop/ipc/invocation.h"

namespace telvo::desktop {

class App;

// One plugin of the framework.
class Plugin {
 public:
  virtual ~Plugin() = default;
  // The family name in "plugin:<name>|<command>".
  virtual std::string_view name() const = 0;
  // Runs once while the application is built, after GTK has started; an
  // error stops the build with that text.
  virtual std::expected<void, std::string> initialize(App& app) {
    (void)app;
    return {};
  }
  // A script body that extends the `bridge` object of the page script.
  virtual std::string page_script() const { return {}; }
  // Whether the plugin has the page command `command` (the part after "|").
  virtual bool handles(std::string_view command) const {
    (void)command;
    return false;
  }
  // Runs a page command that `handles` accepted, on the GUI thread. The
  // capability check has already passed.
  virtual void call(std::string_view command, const Invocation& call, Responder responder) {
    (void)command;
    (void)call;
    (void)responder;
  }
};

}  // namespace telvo::desktop
