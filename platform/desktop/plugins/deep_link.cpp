/*
 * Finds links in argument lists, keeps the latest for the page, and registers link schemes with
 * the desktop. The process's own arguments and those of later launches both go through
 * handle_args, which stores a link in current_ under mutex_ and then emits it as an event; the
 * page can also ask for it through `call`. register_scheme works apart from this, on registered_
 * and the entry file.
 */
#include "platform/desktop/plugins/deep_link.h"

#include <algorithm>

#include <glib.h>

#include "engine/common/text.h"
#include "platform/desktop/app.h"
#include "platform/desktop/plugins/desktop_entry.h"

namespace telvo::desktop {

namespace {

std::optional<std::string> this_program() {
  // An AppImage runs from a temporary mount, so /proc/self/exe would name a path that vanishes
  // when it exits. APPIMAGE holds the lasting path of the image file; an empty value counts as
  // unset.
  const char* appimage = g_getenv("APPIMAGE");
  if (appimage && *appimage) return std::string(appimage);
  gchar* path = g_file_read_link("/proc/self/exe", nullptr);
  if (!path) return std::nullopt;
  std::string result(path);
  g_free(path);
  return result;
}

std::expected<void, std::string> run_tool(const std::vector<std::string>& argv) {
  std::vector<gchar*> raw;
  for (const auto& item : argv) raw.push_back(const_cast<gchar*>(item.c_str()));
  // The list must end with null. Its pointers borrow from `argv`, which is enough because
  // g_spawn_sync returns after the tool has ended.
  raw.push_back(nullptr);
  GError* error = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, raw.data(), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                             G_SPAWN_STDERR_TO_DEV_NULL),
                    nullptr, nullptr, nullptr, nullptr, &status, &error)) {
    std::string text = format("{} could not run: {}", argv.front(), error->message);
    g_error_free(error);
    return std::unexpected(text);
  }
  // A successful spawn says just that the tool ran; a non-zero exit or a signal shows up here.
  if (!g_spawn_check_wait_status(status, nullptr)) {
    return std::unexpected(format("{} failed", argv.front()));
  }
  return {};
}

}  // namespace

bool valid_scheme_name(std::string_view scheme) {
  // The first character must be a letter: "x+y-1.0" passes, while "1x" and "a_b" fail. This also
  // keeps ";" and "/" out of the MimeType line and the xdg-mime argument.
  if (scheme.empty() || !g_ascii_isalpha(scheme.front())) return false;
  return std::all_of(scheme.begin(), scheme.end(),
                     [](char c) { return g_ascii_isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

std::optional<std::string> link_in_args(const std::vector<std::string>& args,
                                        const std::vector<std::string>& schemes) {
  // Entry 0 is the program, so a link with any further argument beside it is not taken.
  if (args.size() != 2) return std::nullopt;
  GUri* uri = g_uri_parse(args[1].c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return std::nullopt;
  std::string scheme = ascii_lower(g_uri_get_scheme(uri));
  std::optional<std::string> link;
  for (const auto& wanted : schemes) {
    if (ascii_lower(wanted) == scheme) {
      gchar* text = g_uri_to_string(uri);
      link = text;
      g_free(text);
      break;
    }
  }
  g_uri_unref(uri);
  return link;
}

DeepLinkPlugin::DeepLinkPlugin(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}

std::expected<void, std::string> DeepLinkPlugin::initialize(App& app) {
  app_ = &app;
  // All names are checked before the arguments are read, so a bad one ends initialization with no
  // link stored or announced.
  for (const auto& scheme : schemes_) {
    if (!valid_scheme_name(scheme)) return std::unexpected(format("invalid link scheme `{}`", scheme));
  }
  handle_args(app.args());
  return {};
}

std::string DeepLinkPlugin::page_script() const {
  return R"JS(bridge.deepLink = Object.freeze({
  getCurrent: () => bridge.invoke('plugin:deep-link|get_current'),
  onOpenUrl: (handler) => bridge.event.listen('deep-link://new-url', (event) => handler(event.payload)),
});)JS";
}

void DeepLinkPlugin::call(std::string_view, const Invocation&, Responder responder) {
  auto links = current();
  responder.answer(links ? nlohmann::json(*links) : nlohmann::json(nullptr));
}

std::expected<void, std::string> DeepLinkPlugin::register_scheme(std::string_view scheme) {
  if (!valid_scheme_name(scheme)) return std::unexpected(format("invalid link scheme `{}`", scheme));
  auto program = this_program();
  if (!program) return std::unexpected(std::string("the program's own path is unknown"));
  // One entry file serves all schemes and is rewritten each time, so earlier ones must be listed
  // again: registering "a" and then "b" writes both.
  if (std::find(registered_.begin(), registered_.end(), scheme) == registered_.end()) {
    registered_.emplace_back(scheme);
  }
  // Before `initialize` there is no App, and an empty identity leads to the file name
  // "telvo-desktop-handler.desktop".
  const auto& identity = app_ ? app_->identity() : AppIdentity{};
  std::string base = identity.identifier.empty() ? "telvo-desktop" : identity.identifier;
  std::string file_name = base + "-handler.desktop";
  gchar* folder = g_build_filename(g_get_user_data_dir(), "applications", nullptr);
  std::string directory(folder);
  g_free(folder);
  if (g_mkdir_with_parents(directory.c_str(), 0700) != 0) {
    return std::unexpected(format("cannot create {}", directory));
  }
  std::string path = directory + "/" + file_name;
  auto entry = link_handler_entry(identity.name.empty() ? base : identity.name, *program, registered_);
  GError* error = nullptr;
  if (!g_file_set_contents(path.c_str(), entry.data(), static_cast<gssize>(entry.size()), &error)) {
    std::string text = error->message;
    g_error_free(error);
    return std::unexpected(text);
  }
  // xdg-mime gets just the file name, so the entry must already be in the applications folder.
  return run_tool({"xdg-mime", "default", file_name, "x-scheme-handler/" + std::string(scheme)});
}

bool DeepLinkPlugin::handle_args(const std::vector<std::string>& args) {
  auto link = link_in_args(args, schemes_);
  if (!link) return false;
  {
    std::lock_guard lock(mutex_);
    // A new link replaces the list, so it holds one link at most. It is stored before the event
    // goes out, so a page that reacts by asking for the current links finds it, and the lock is
    // released before `emit`.
    current_ = std::vector<std::string>{*link};
  }
  if (app_) app_->emit(kNewUrlEvent, nlohmann::json::array({*link}));
  return true;
}

std::optional<std::vector<std::string>> DeepLinkPlugin::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

}  // namespace telvo::desktop
