#pragma once
// The clipboard plugin: text read and write for the page, on the desktop's
// clipboard selection. The native side does not use it.
#include "platform/desktop/plugins/plugin.h"

namespace telvo::desktop {

// Page commands "plugin:clipboard-manager|read_text" (answers the text, or
// an error when the clipboard holds none) and "|write_text" {text}.
class ClipboardPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "clipboard-manager"; }
  std::string page_script() const override;
  bool handles(std::string_view command) const override;
  void call(std::string_view command, const Invocation& call, Responder responder) override;
};

}  // namespace telvo::desktop
