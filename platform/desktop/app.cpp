/*
 * Assembles the desktop application from its registered plugins, commands and setup step, then
 * runs it on the GTK main loop. AppBuilder collects the parts and build() moves them into one
 * App::Impl, which the App owns and the timer, the posted closures and the dispatcher share. Calls
 * from pages go through dispatch() to a core command, a plugin or an application handler, and the
 * answer returns through the Responder. Events go first to native listeners on the emitting
 * thread, then to listening pages on the GUI thread. Window widgets belong to that thread, while a
 * mutex guards changes to the window map and label checks from elsewhere.
 */
#include "platform/desktop/app.h"

#include <chrono>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "engine/common/fatal.h"
#include "platform/desktop/app_impl.h"
#include "platform/desktop/gui_thread.h"
#include "platform/desktop/ipc/args.h"
#include "platform/desktop/ipc/bridge_script.h"
#include "platform/desktop/ipc/ipc_request.h"

namespace telvo::desktop {

namespace {

// Workers of the async pool: enough for several slow opens at once.
constexpr int kAsyncWorkers = 4;

// Channel fetches that have waited this long are answered empty and asked
// again, so that no load time-out ever meets them; checked this often.
constexpr auto kFetchMaxWait = std::chrono::seconds(20);
// With a 20 second limit and a check every 10, a fetch can wait up to about 30 seconds before it
// is answered.
constexpr guint kFetchCheckSeconds = 10;

// Runs on the main loop with a bare Impl pointer, so the timer has to be removed before the Impl
// is destroyed.
gboolean refresh_fetches(gpointer data) {
  auto& impl = *static_cast<App::Impl*>(data);
  auto threshold = std::chrono::steady_clock::now() - kFetchMaxWait;
  for (auto& [label, record] : impl.windows) {
    if (record->page) record->page->refresh_fetches(threshold);
  }
  return G_SOURCE_CONTINUE;
}

// Everything a worker needs for one call. It holds its own share of the handler and travels
// through the pool as a raw pointer, which run_async_job takes back into ownership.
struct AsyncJob {
  std::shared_ptr<SyncCommand> handler;
  Invocation call;
  Responder responder;
};

// Runs on a pool thread, so the handler must not touch widgets directly, and the answer is given
// from that thread too.
void run_async_job(gpointer data, gpointer) {
  std::unique_ptr<AsyncJob> job(static_cast<AsyncJob*>(data));
  job->responder.answer((*job->handler)(job->call));
}

// The leading test makes the script do nothing on a page without the bridge object. Name and
// payload are both written as JSON, so a quote in an event name stays inside its string literal.
std::string event_script(const Event& event) {
  return format("window.__TELVO__&&window.__TELVO__.__deliver({},{});", json_text(nlohmann::json(event.name)),
                json_text(event.payload));
}

}  // namespace

std::string not_available(std::string_view command) {
  return format("command {} is not available in this build", command);
}

// ---- App::Impl

WindowRecord* App::Impl::window_of(WebKitWebView* view) {
  for (auto& [label, record] : windows) {
    if (record->view == view) return record.get();
  }
  return nullptr;
}

// Each path hands the responder on or answers it once, and then returns. Framework names never
// fall through to the application's commands.
void App::Impl::dispatch(Invocation call, Responder responder) {
  // A view into call.command, so it must not be used once call has been moved into a job.
  std::string_view name = call.command;
  if (is_framework_command(name)) {
    auto rest = name.substr(std::string_view("plugin:").size());
    // "plugin:store|get" gives family "store" and command "get"; without a bar the whole rest is
    // the family and the command is empty.
    auto bar = rest.find('|');
    auto family = bar == std::string_view::npos ? rest : rest.substr(0, bar);
    auto command = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
    if (is_core_family(family)) {
      call_core_command(*this, family, command, call, std::move(responder));
      return;
    }
    // The first match in registration order wins. A plugin that has the name but does not handle
    // the command is passed over, so several plugins may share one family.
    for (auto& plugin : plugins) {
      if (plugin->name() == family && plugin->handles(command)) {
        plugin->call(command, call, std::move(responder));
        return;
      }
    }
    responder.answer(std::unexpected(not_available(name)));
    return;
  }
  auto found = commands.find(name);
  if (found == commands.end()) {
    responder.answer(std::unexpected(command_not_found(name)));
    return;
  }
  // A synchronous handler runs on the calling thread and holds it up until it returns.
  if (!found->second.async) {
    responder.answer((*found->second.handler)(call));
    return;
  }
  auto* job = new AsyncJob{found->second.handler, std::move(call), std::move(responder)};
  g_thread_pool_push(pool, job, nullptr);
}

// A null only means every window. Call it on the GUI thread, since it walks the windows without
// the lock and evaluates scripts in their views.
void App::Impl::deliver_to_pages(const Event& event, const std::string* only) {
  std::string script;
  for (auto& [label, record] : windows) {
    if (only && label != *only) continue;
    if (!record->page || !record->page->listens(event.name)) continue;
    // Built at the first listening page and reused for the rest, so an event nobody listens to is
    // never serialised.
    if (script.empty()) script = event_script(event);
    webkit_web_view_evaluate_javascript(record->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

// ---- App

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->app = this; }

// The pool is freed first, and its flags make it run the jobs still queued as well as those under
// way, because they may use the Impl.
App::~App() {
  // Running async commands finish first; their answers go nowhere after this.
  if (impl_->pool) g_thread_pool_free(impl_->pool, FALSE, TRUE);
  if (impl_->refresh_timer) g_source_remove(impl_->refresh_timer);
  // The map is emptied under the lock but the windows are destroyed after its release, so code
  // that runs during destruction can take the mutex and finds no windows left.
  std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> windows;
  {
    std::lock_guard lock(impl_->windows_mutex);
    windows.swap(impl_->windows);
  }
  for (auto& [label, record] : windows) destroy_window(*record);
  if (impl_->user_script) webkit_user_script_unref(impl_->user_script);
  if (impl_->web_context) g_object_unref(impl_->web_context);
}

// Only the first call has an effect. The work is posted to the GUI thread, where the configured
// windows open before the setup step, so that step can look them up.
void App::start() {
  if (impl_->started) return;
  impl_->started = true;
  post_to_gui([this] {
    for (const auto& window : impl_->config.windows) open_window(window);
    if (impl_->setup) impl_->setup(*this);
  });
}

int App::run() {
  start();
  // If quit() has already been called, the loop is not entered and its status is returned at once.
  if (!impl_->finished) gtk_main();
  return impl_->status;
}

void App::quit(int status) {
  impl_->status = status;
  impl_->finished = true;
  run_on_gui([] {
    // GTK accepts a quit only while a main loop is running, hence the level test; before that, the
    // finished flag does the job.
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

bool App::finished() const { return impl_->finished; }

StateRegistry& App::states() const { return *impl_->states; }

void App::emit(std::string_view event, nlohmann::json payload) {
  // Shared so that the event outlives this call until the GUI thread has delivered it.
  auto shared = std::make_shared<Event>(Event{std::string(event), std::move(payload)});
  impl_->events.dispatch(*shared);
  run_on_gui([impl = impl_.get(), shared] { impl->deliver_to_pages(*shared, nullptr); });
}

// The label limits only which page receives the event; native listeners get it whatever the
// window.
void App::emit_to(std::string_view window_label, std::string_view event, nlohmann::json payload) {
  auto shared = std::make_shared<Event>(Event{std::string(event), std::move(payload)});
  impl_->events.dispatch(*shared);
  run_on_gui([impl = impl_.get(), shared, label = std::string(window_label)] {
    impl->deliver_to_pages(*shared, &label);
  });
}

uint64_t App::listen(std::string event, EventHandler handler) {
  return impl_->events.listen(std::move(event), std::move(handler));
}

void App::unlisten(uint64_t id) { impl_->events.unlisten(id); }

bool App::has_window(std::string_view label) const {
  std::lock_guard lock(impl_->windows_mutex);
  return impl_->windows.contains(label);
}

bool App::focus_window(std::string_view label) {
  // True means the window existed at this moment. It may close before the closure runs, so the
  // closure looks it up again and does nothing if it is gone.
  if (!has_window(label)) return false;
  run_on_gui([impl = impl_.get(), label = std::string(label)] {
    auto found = impl->windows.find(label);
    if (found != impl->windows.end()) gtk_window_present(GTK_WINDOW(found->second->window));
  });
  return true;
}

bool App::with_webview(std::string_view label, std::function<void(WebKitWebView*)> work) {
  if (!has_window(label)) return false;
  run_on_gui([impl = impl_.get(), label = std::string(label), work = std::move(work)] {
    auto found = impl->windows.find(label);
    if (found != impl->windows.end()) work(found->second->view);
  });
  return true;
}

// Call it on the GUI thread: it creates widgets, and lookups there read the map without the lock.
// A label already in use is refused, and the lock is held only for the insertion.
bool App::open_window(const WindowConfig& window) {
  if (has_window(window.label)) return false;
  auto record = create_window(*impl_, window);
  std::lock_guard lock(impl_->windows_mutex);
  impl_->windows.emplace(window.label, std::move(record));
  return true;
}

const std::vector<std::unique_ptr<Plugin>>& App::plugins() const { return impl_->plugins; }

const AppIdentity& App::identity() const { return impl_->config.identity; }

const std::vector<std::string>& App::args() const { return impl_->args; }

// ---- AppBuilder

struct AppBuilder::Parts {
  InvokeKey key = InvokeKey::generate();
  std::vector<std::unique_ptr<Plugin>> plugins;
  PageLoadHook page_load;
  // The transparent comparison lets dispatch() look up a string_view without building a string.
  std::map<std::string, CommandEntry, std::less<>> commands;
  SetupStep setup;
};

AppBuilder::AppBuilder() : parts_(std::make_unique<Parts>()), states_(std::make_unique<StateRegistry>()) {}

AppBuilder::~AppBuilder() = default;

// Registration order also decides the order of page scripts, of initialisation and of command
// lookup.
AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  parts_->plugins.push_back(std::move(plugin));
  return *this;
}

AppBuilder& AppBuilder::on_page_load(PageLoadHook hook) {
  parts_->page_load = std::move(hook);
  return *this;
}

namespace {
// Application commands cannot take the framework's own names.
void check_command_name(std::string_view name) {
  fatal_unless(!is_framework_command(name) && name != kChannelFetchCommand,
               "an application command takes a name of the framework");
}
}  // namespace

AppBuilder& AppBuilder::command(std::string name, SyncCommand handler) {
  check_command_name(name);
  // Registering a name again replaces the earlier handler, even one of the other kind.
  parts_->commands[std::move(name)] = CommandEntry{false, std::make_shared<SyncCommand>(std::move(handler))};
  return *this;
}

AppBuilder& AppBuilder::async_command(std::string name, AsyncCommand handler) {
  check_command_name(name);
  // Stored in the same handler type as a synchronous command; only the flag sends it to the pool.
  parts_->commands[std::move(name)] = CommandEntry{true, std::make_shared<SyncCommand>(std::move(handler))};
  return *this;
}

AppBuilder& AppBuilder::setup(SetupStep step) {
  parts_->setup = std::move(step);
  return *this;
}

// Works once per builder, as it moves the parts out. A missing display ends the process, whereas a
// plugin that fails to initialise comes back as an error.
std::expected<std::unique_ptr<App>, std::string> AppBuilder::build(AppConfig config, int argc, char** argv) {
  fatal_unless(parts_ != nullptr, "AppBuilder::build called twice");
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");

  // GTK first: nothing else works without it.
  GError* error = nullptr;
  // GTK sees only the program name, so it cannot consume or reject the application's own options,
  // which are kept in args.
  int gtk_argc = 1;
  char* gtk_argv0 = argc > 0 ? argv[0] : nullptr;
  char** gtk_argv = gtk_argv0 ? &gtk_argv0 : nullptr;
  if (!gtk_argv) gtk_argc = 0;
  if (!gtk_init_with_args(&gtk_argc, &gtk_argv, nullptr, nullptr, nullptr, &error)) {
    std::string reason = error ? error->message : "no display";
    if (error) g_error_free(error);
    fatal(format("Failed to initialize gtk backend!: {}", reason));
  }

  auto parts = std::move(parts_);
  auto impl = std::make_unique<App::Impl>();
  // Must read the capabilities before config is moved away below.
  impl->gate = CapabilityGate(config.capabilities);
  impl->key = std::move(parts->key);
  impl->config = std::move(config);
  impl->args = std::move(args);
  impl->plugins = std::move(parts->plugins);
  impl->states = std::move(states_);
  impl->commands = std::move(parts->commands);
  impl->page_load = std::move(parts->page_load);
  impl->setup = std::move(parts->setup);

  std::vector<std::string> additions;
  for (const auto& plugin : impl->plugins) {
    auto script = plugin->page_script();
    if (!script.empty()) additions.push_back(std::move(script));
  }
  impl->bridge_script = bridge_script(impl->key.text(), additions);
  impl->pool = g_thread_pool_new(run_async_job, nullptr, kAsyncWorkers, FALSE, nullptr);
  register_asset_scheme(*impl);
  // The raw pointer stays valid when the unique_ptr moves into the App, since the Impl itself does
  // not move.
  impl->refresh_timer = g_timeout_add_seconds(kFetchCheckSeconds, refresh_fetches, impl.get());

  // An icon whose byte count does not fit its size is skipped: 32 by 32 needs exactly 4096 bytes,
  // four per pixel.
  if (const auto& icon = impl->config.default_icon;
      icon && icon->width > 0 && icon->height > 0 &&
      icon->rgba.size() == static_cast<size_t>(icon->width) * static_cast<size_t>(icon->height) * 4) {
    GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon->width, icon->height,
                                                  icon->width * 4);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }

  auto app = std::make_unique<App>(std::move(impl));
  // Plugins start only now because they need a complete App. The first failure stops the loop, and
  // returning destroys the App, which also releases the pool and the timer.
  for (auto& plugin : app->impl().plugins) {
    if (auto initialised = plugin->initialize(*app); !initialised) {
      return std::unexpected(format("plugin {} failed to initialise: {}", plugin->name(), initialised.error()));
    }
  }
  return app;
}

}  // namespace telvo::desktop
