#pragma once
// Which page may call what. Framework and plugin commands
// ("plugin:<family>|<name>") run only when the shell listed them and the
// caller is an own-origin page in the permitted window; the application's own
// commands need the same window and origin but no listing.
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::desktop {

// The shell's grants: the one window label allowed to call and the resolved
// list of framework and plugin commands it may call.
struct Capabilities {
  std::string window = "main";
  std::vector<std::string> commands;
};

// Whether `command` names a framework or plugin command rather than one of
// the application's own.
bool is_framework_command(std::string_view command);

// The caller as the gate sees it.
struct Caller {
  std::string_view window_label;
  std::string_view page_url;
  bool own_origin = false;
};

// The grants, prepared for lookups. Immutable after construction.
class CapabilityGate {
 public:
  explicit CapabilityGate(const Capabilities& grants);

  // Nothing when `caller` may call `command`, else the framework's refusal:
  // "command {} not allowed on window `{}` at {}".
  std::expected<void, std::string> check(std::string_view command, const Caller& caller) const;

  // Whether pages in the window labelled `label` get the bridge at all.
  bool window_allowed(std::string_view label) const { return label == window_; }

 private:
  std::string window_;
  std::set<std::string, std::less<>> commands_;
};

}  // namespace telvo::desktop
