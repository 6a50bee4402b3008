/*
 * Adapts the desktop application to the interface link intake works against, so that the intake
 * logic needs no framework types. It holds no state beyond a reference to the application.
 */
#pragma once
// Link intake's view of the running desktop application.
#include "app/link_intake.h"
#include "platform/desktop/app.h"

namespace telvo::app {

class DesktopLinkHost final : public LinkHost {
 public:
  explicit DesktopLinkHost(desktop::App& app) : app_(app) {}

  void emit_remote_link(const std::string& link) override;
  void focus_main_window() override;
  bool register_link_scheme(std::string_view scheme) override;
  void listen_deep_link_urls(std::function<void(std::string_view payload)> listener) override;
  std::optional<std::vector<std::string>> current_links() override;
  void examine_launch_arguments(std::span<const std::string> arguments) override;
  void configure_main_webview() override;

 private:
  // Not owned: the application must outlive this object.
  desktop::App& app_;
};

}  // namespace telvo::app
