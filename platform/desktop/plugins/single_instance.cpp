#include "platform/desktop/plugins/single_instance.h"

#include <cstdlib>

#include <gio/gio.h>

#include "engine/common/text.h"
#include "platform/desktop/app.h"

namespace telvo::desktop {

SingleInstancePlugin::SingleInstancePlugin(SecondLaunchHandler handler) : handler_(std::move(handler)) {}

SingleInstancePlugin::~SingleInstancePlugin() {
  if (application_) g_object_unref(application_);
}

namespace {

// The running instance's action that takes a later launch: its argument
// list and working directory, each as bytes (arguments need not be UTF-8).
// An action rather than the toolkit's command-line hand-over, whose option
// parsing in the later launch takes arguments such as
// "--gapplication-service" for itself and drops the rest of the launch.
constexpr char kLaterLaunch[] = "later-launch";
constexpr char kLaterLaunchType[] = "(aayay)";

GVariant* later_launch_parameter(const std::vector<std::string>& args) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("aay"));
  for (const auto& arg : args) g_variant_builder_add_value(&list, g_variant_new_bytestring(arg.c_str()));
  gchar* cwd = g_get_current_dir();
  GVariant* parameter = g_variant_new("(aay@ay)", &list, g_variant_new_bytestring(cwd));
  g_free(cwd);
  return parameter;
}

}  // namespace

std::expected<void, std::string> SingleInstancePlugin::initialize(App& app) {
  app_ = &app;
  const std::string& id = app.identity().identifier;
  if (!g_application_id_is_valid(id.c_str())) {
    return std::unexpected(format("`{}` is not a valid application identifier", id));
  }
  application_ = g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GSimpleAction* action = g_simple_action_new(kLaterLaunch, G_VARIANT_TYPE(kLaterLaunchType));
  g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer data) {
                     auto* self = static_cast<SingleInstancePlugin*>(data);
                     GVariantIter* list = nullptr;
                     GVariant* cwd = nullptr;
                     g_variant_get(parameter, "(aay@ay)", &list, &cwd);
                     std::vector<std::string> args;
                     while (GVariant* arg = g_variant_iter_next_value(list)) {
                       args.emplace_back(g_variant_get_bytestring(arg));
                       g_variant_unref(arg);
                     }
                     g_variant_iter_free(list);
                     std::string directory = g_variant_get_bytestring(cwd);
                     g_variant_unref(cwd);
                     if (self->handler_) self->handler_(*self->app_, std::move(args), std::move(directory));
                   }),
                   this);
  g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action));
  g_object_unref(action);
  GError* error = nullptr;
  if (!g_application_register(application_, nullptr, &error)) {
    // No session bus: run as the only instance there is.
    g_error_free(error);
    return {};
  }
  if (!g_application_get_is_remote(application_)) return {};

  // A later launch: the running instance takes over our command line. The
  // call is queued on the bus connection; flushing it sends it before the
  // process ends.
  g_action_group_activate_action(G_ACTION_GROUP(application_), kLaterLaunch, later_launch_parameter(app.args()));
  g_dbus_connection_flush_sync(g_application_get_dbus_connection(application_), nullptr, nullptr);
  std::exit(0);
}

}  // namespace telvo::desktop
