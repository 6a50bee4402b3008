/*
 * Decides whether a page may call a command from its window label, its origin flag and, for
 * `plugin:` names, the granted set.
 */
#include "platform/desktop/ipc/capabilities.h"

#include "engine/common/text.h"

namespace telvo::desktop {

bool is_framework_command(std::string_view command) { return command.starts_with("plugin:"); }

CapabilityGate::CapabilityGate(const Capabilities& grants)
    : window_(grants.window), commands_(grants.commands.begin(), grants.commands.end()) {}

std::expected<void, std::string> CapabilityGate::check(std::string_view command, const Caller& caller) const {
  // The set is matched on the full name, so granting `plugin:app|name` does not admit
  // `plugin:app|version`.
  bool allowed = caller.own_origin && caller.window_label == window_ &&
                 (!is_framework_command(command) || commands_.contains(command));
  if (allowed) return {};
  return std::unexpected(
      format("command {} not allowed on window `{}` at {}", command, caller.window_label, caller.page_url));
}

}  // namespace telvo::desktop
