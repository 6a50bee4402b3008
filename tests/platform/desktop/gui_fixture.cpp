/*
 * Builds a complete application around fixed in-memory assets and grants, then lets a test drive
 * it from its own thread. No loop runs in the background: `wait_until` iterates the default GLib
 * main context, and both `wait_for_loads` and `js` rely on it to make page loads and script
 * results arrive. Load events are collected by a hook under a mutex and read back as copies. The
 * constructor must finish before `app()` is used, and threads given to `keep_thread` are joined
 * before the application is destroyed.
 */
#include "gui_fixture.h"

#include <chrono>
#include <map>

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "platform/desktop/plugins/clipboard.h"
#include "platform/desktop/plugins/deep_link.h"

namespace telvo::desktop::testing {

namespace {

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The transparent comparator `std::less<>` lets `find` take a `string_view` without building a
// string. Keys carry the leading slash and are compared exactly, so `/INDEX.html` misses.
const std::map<std::string, std::vector<uint8_t>, std::less<>>& asset_table() {
  static const std::map<std::string, std::vector<uint8_t>, std::less<>> table = {
      {"/index.html", bytes_of("<!doctype html><html><head><title>Telvo test page</title>"
                               "<script type=\"module\" src=\"/mod.mjs\"></script></head><body>test</body></html>")},
      {"/mod.mjs", bytes_of("window.moduleLoaded = true;\n")},
      {"/worker.js", bytes_of("postMessage('worker ok');\n")},
      {"/style.css", bytes_of("body { color: black; }\n")},
      // The smallest valid WebAssembly module: magic and version.
      {"/empty.wasm", {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00}},
  };
  return table;
}

}  // namespace

// Takes the running hash, so data can be fed in pieces: hashing A and then B from that result
// equals hashing both joined. Start with `kFnvStart`; a size of zero returns the hash unchanged.
// The unsigned multiplication wraps at 32 bits.
uint32_t fnv1a(uint32_t hash, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    hash ^= data[i];
    hash *= 16777619u;
  }
  return hash;
}

// The bridge tests depend on what is listed here and what is not: `plugin:window|title` is granted
// although it has no handler, while `set_size` and `read_image` are left out.
std::vector<std::string> test_grants() {
  return {"plugin:app|name",          "plugin:app|version",
          "plugin:app|identifier",    "plugin:event|listen",
          "plugin:event|unlisten",    "plugin:event|emit",
          "plugin:event|emit_to",     "plugin:clipboard-manager|read_text",
          "plugin:clipboard-manager|write_text", "plugin:deep-link|get_current",
          "plugin:window|title"};
}

// `extend` runs after the standard plugins and the load hook are registered and before the build,
// so `app_` is still empty then. Handlers it adds may use the application later, but not during
// the call.
TestApp::TestApp(std::function<void(AppBuilder&)> extend) {
  AppBuilder builder;
  builder.plugin(std::make_unique<DeepLinkPlugin>(std::vector<std::string>{"telvo-remote"}));
  builder.plugin(std::make_unique<ClipboardPlugin>());
  builder.on_page_load([this](App&, const PageLoad& load) {
    std::lock_guard lock(mutex_);
    loads_.emplace_back(load.window_label, load.kind);
  });
  // Calling an empty `std::function` throws, and the default argument is empty.
  if (extend) extend(builder);

  AppConfig config;
  config.identity = {"Telvo Test", "0.1.0", "org.telvo.DesktopTest"};
  WindowConfig main;
  main.label = "main";
  main.title = "Telvo test window";
  main.width = 1180;
  main.height = 760;
  main.min_width = 360;
  main.min_height = 480;
  main.background = Rgba{0x0B, 0x1A, 0x1F, 0xFF};
  config.windows.push_back(main);
  // An unknown path gives `nullopt`, which the page sees as a 404. A hit returns a copy, so the
  // static table is never handed out for change.
  config.assets = [](std::string_view path) -> std::optional<std::vector<uint8_t>> {
    auto found = asset_table().find(path);
    if (found == asset_table().end()) return std::nullopt;
    return found->second;
  };
  // Grants go to the window `main` alone; a window with another label has none.
  config.capabilities = Capabilities{"main", test_grants()};
  // A writable array, since `argv` elements are not const. The closing null pointer is not
  // included in the count of 1.
  char program[] = "desktop_gui_test";
  char* argv[] = {program, nullptr};
  auto built = builder.build(std::move(config), 1, argv);
  if (!built) ADD_FAILURE() << built.error();
  app_ = std::move(*built);
  app_->start();
}

TestApp::~TestApp() {
  // Join first, because these threads may still use the application or its channels.
  for (auto& thread : threads_) thread.join();
  app_.reset();
  // Let WebKit finish what the teardown queued.
  for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

bool TestApp::wait_until(const std::function<bool()>& done, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // A ticking source wakes the blocking iteration now and then, so that the
  // deadline is seen even when nothing else happens.
  guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool met = true;
  // The condition is tested before the loop is iterated and before the deadline is checked, so one
  // that already holds returns at once, and one met by the last iteration still counts as met.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      met = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  // The tick source returns `G_SOURCE_CONTINUE`, so it would keep firing after the wait if it were
  // not removed here.
  g_source_remove(tick);
  return met;
}

// Counts finished loads since the application was built, not since this call. After one reload the
// right argument is therefore 2; 1 would return immediately.
bool TestApp::wait_for_loads(const std::string& label, int finished_count) {
  return wait_until([&] {
    int finished = 0;
    for (const auto& [who, kind] : loads()) finished += who == label && kind == PageLoadKind::finished;
    return finished >= finished_count;
  });
}

std::vector<std::pair<std::string, PageLoadKind>> TestApp::loads() const {
  std::lock_guard lock(mutex_);
  return loads_;
}

// Starts the script and runs the main loop until its callback has stored a result. Problems come
// back as plain text too: `no window`, `script timed out` or `script error:`, none of which is
// valid JSON.
std::string TestApp::js(const std::string& body, const std::string& label) {
  struct Outcome {
    bool done = false;
    std::string text;
  };
  // Shared with the callback, which may outlive a timed-out wait.
  auto outcome = std::make_shared<Outcome>();
  // `JSON.stringify(undefined)` yields no text, so a missing return value is turned into null. For
  // example, `return 1;` gives `1`, and throwing `new Error('x')` gives `threw:"Error: x"`. The
  // line breaks around the body keep a trailing line comment from swallowing the closing brackets.
  std::string wrapped = "try { const value = await (async () => {\n" + body +
                        "\n})(); return JSON.stringify(value === undefined ? null : value); }"
                        " catch (error) { return 'threw:' + JSON.stringify(String(error)); }";
  bool found = app_->with_webview(label, [&wrapped, outcome](WebKitWebView* view) {
    webkit_web_view_call_async_javascript_function(
        view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // The callback can carry just one raw pointer, so a heap-allocated `shared_ptr` travels
          // through it. Taking it into a `unique_ptr` releases that share on every path.
          std::unique_ptr<std::shared_ptr<Outcome>> holder(static_cast<std::shared_ptr<Outcome>*>(data));
          auto& out = *holder;
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value) {
            char* text = jsc_value_to_string(value);
            out->text = text;
            g_free(text);
            g_object_unref(value);
          } else {
            // Exceptions thrown by the body are caught in the wrapper, so this branch is for
            // failures outside it, such as a body that does not parse.
            out->text = std::string("script error: ") + (error ? error->message : "?");
            if (error) g_error_free(error);
          }
          out->done = true;
        },
        new std::shared_ptr<Outcome>(outcome));
  });
  if (!found) return "no window " + label;
  if (!wait_until([&] { return outcome->done; })) return "script timed out";
  return outcome->text;
}

nlohmann::json TestApp::js_json(const std::string& body, const std::string& label) {
  auto text = js(body, label);
  // The last argument turns parser exceptions off, so text that is not JSON, including a `threw:`
  // answer, gives a discarded value and is reported as a test failure with the text itself.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) {
    ADD_FAILURE() << "page answered " << text;
    return nullptr;
  }
  return value;
}

}  // namespace telvo::desktop::testing
