/*
 * Keeps one running process per application identifier by registering a GApplication on the
 * session bus. During initialize the App is stored, the identifier checked and the command-line
 * handler connected, all before registration. The first process to register returns and starts up
 * normally, while a later one sends its arguments across and exits inside initialize. In the first
 * process those arguments and the sender's working directory arrive through the signal and go to
 * handler_.
 */
#include "platform/desktop/single_instance.h"

#include <cstdlib>

#include <gio/gio.h>

#include "engine/common/text.h"
#include "platform/desktop/app.h"

namespace telvo::desktop {

SingleInstancePlugin::SingleInstancePlugin(SecondLaunchHandler handler) : handler_(std::move(handler)) {}

SingleInstancePlugin::~SingleInstancePlugin() {
  if (application_) g_object_unref(application_);
}

std::expected<void, std::string> SingleInstancePlugin::initialize(App& app) {
  app_ = &app;
  const std::string& id = app.identity().identifier;
  if (!g_application_id_is_valid(id.c_str())) {
    return std::unexpected(format("`{}` is not a valid application identifier", id));
  }
  application_ = g_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  // The handler is in place before registration, so a forwarded launch cannot arrive without one.
  // It holds a bare `this`.
  g_signal_connect(application_, "command-line",
                   G_CALLBACK(+[](GApplication*, GApplicationCommandLine* line, gpointer data) -> gint {
                     auto* self = static_cast<SingleInstancePlugin*>(data);
                     gint argc = 0;
                     gchar** argv = g_application_command_line_get_arguments(line, &argc);
                     std::vector<std::string> args;
                     for (gint i = 0; i < argc; ++i) args.emplace_back(argv[i]);
                     g_strfreev(argv);
                     const gchar* cwd = g_application_command_line_get_cwd(line);
                     if (self->handler_) self->handler_(*self->app_, std::move(args), cwd ? cwd : "");
                     // This becomes the exit status of the launch that sent the command line.
                     return 0;
                   }),
                   this);
  GError* error = nullptr;
  if (!g_application_register(application_, nullptr, &error)) {
    // No session bus: run as the only instance there is.
    g_error_free(error);
    return {};
  }
  if (!g_application_get_is_remote(application_)) return {};

  // A later launch: the running instance takes over our command line.
  std::vector<gchar*> argv;
  for (const auto& item : app.args()) argv.push_back(const_cast<gchar*>(item.c_str()));
  // The closing null is not counted: three arguments make a vector of four and an argc of three.
  argv.push_back(nullptr);
  g_application_run(application_, static_cast<int>(argv.size() - 1), argv.data());
  std::exit(0);
}

}  // namespace telvo::desktop
