// The asset scheme, commands, the invoke key, events, capabilities, page-load
// events and the clipboard and deep-link plugins, in real WebKitGTK.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gui_fixture.h"
#include "platform/desktop/ipc/args.h"
#include "platform/desktop/plugins/deep_link.h"

namespace telvo::desktop::testing {
namespace {

using nlohmann::json;

// Registers the commands the page scripts call through `invoke`. `owner` is kept as a bare pointer
// and read only when `where` runs, because the fixture passes the address of a TestApp that is
// still being constructed.
void add_test_commands(AppBuilder& builder, TestApp* owner) {
  builder.command("echo", [](const Invocation& call) -> CommandResult { return std::get<json>(call.body); });
  builder.command("fail", [](const Invocation& call) -> CommandResult {
    auto why = arg<std::string>(call, "why");
    if (!why) return std::unexpected(why.error());
    return std::unexpected("it failed: " + *why);
  });
  // The type given to `arg` sets the accepted range: -1 does not fit `uint32_t`, so it comes back
  // as an argument error, as does an object without `id`.
  builder.command("needs_id", [](const Invocation& call) -> CommandResult {
    auto id = arg<uint32_t>(call, "id");
    if (!id) return std::unexpected(id.error());
    return *id;
  });
  // Answers with a length and a hash rather than the bytes, so a large body can be checked without
  // sending it back. A JSON body yields no raw bytes and ends in "malformed".
  builder.command("bytes", [](const Invocation& call) -> CommandResult {
    auto body = raw_body(call);
    if (!body) return std::unexpected(std::string("malformed"));
    return json{{"length", body->size()}, {"hash", fnv1a(kFnvStart, body->data(), body->size())}};
  });
  // Reports whether the handler runs on the thread that built the TestApp. The test expects false,
  // which pins down that `async_command` handlers run off the GUI thread, so they must not touch
  // widgets directly.
  builder.async_command("where", [owner](const Invocation& call) -> CommandResult {
    return json{{"gui", std::this_thread::get_id() == owner->gui_thread()}, {"window", call.context.window_label}};
  });
  builder.async_command("slow_fail", [](const Invocation&) -> CommandResult {
    return std::unexpected(std::string("async failure"));
  });
}

// GoogleTest constructs a fresh fixture for each test, so listeners, clipboard writes through the
// bridge and load counts start from a new application and a new page.
class Bridge : public ::testing::Test {
 protected:
  // The lambda runs inside the constructor of `test_app`, so it may take the address of that
  // object but must not call `app()` on it yet.
  Bridge() : test_app([this](AppBuilder& builder) { add_test_commands(builder, &test_app); }) {}
  // A fatal failure here makes GoogleTest skip the test body, so no script is run against a page
  // that never finished loading.
  void SetUp() override { ASSERT_TRUE(test_app.wait_for_loads("main", 1)); }
  TestApp test_app;
};

TEST_F(Bridge, ServesThePageModulesWorkersAndWasmFromTheSecureScheme) {
  // The script becomes the body of an async function, which is why it can use `await` and `return`
  // at its top level.
  auto page = test_app.js_json(R"JS(
    const missing = await fetch('/missing.js');
    const otherCase = await fetch('/INDEX.html');
    const noSlash = await fetch('index.html');
    const wasm = await WebAssembly.instantiateStreaming(fetch('/empty.wasm'));
    const worker = await new Promise((resolve, reject) => {
      const w = new Worker('/worker.js');
      w.onmessage = (e) => resolve(e.data);
      w.onerror = (e) => reject(String(e.message));
    });
    const css = (await fetch('/style.css')).headers.get('content-type');
    return {title: document.title, module: window.moduleLoaded === true, secure: isSecureContext,
            statuses: [missing.status, otherCase.status, noSlash.status],
            wasm: wasm.instance instanceof WebAssembly.Instance, worker, css, url: location.href,
            bridge: typeof window.__TELVO__, os: window.__TELVO__.os};
  )JS");
  EXPECT_EQ(page["title"], "Telvo test page");
  EXPECT_EQ(page["module"], true);
  EXPECT_EQ(page["secure"], true);
  // "index.html" relative to "/index.html" is the same key; the other two miss.
  EXPECT_EQ(page["statuses"], json({404, 404, 200}));
  EXPECT_EQ(page["wasm"], true);
  EXPECT_EQ(page["worker"], "worker ok");
  EXPECT_EQ(page["css"], "text/css; charset=utf-8");
  EXPECT_EQ(page["url"], "telvo://localhost/index.html");
  EXPECT_EQ(page["bridge"], "object");
  EXPECT_EQ(page["os"], "linux");

  // Shows that the callback really ran before `with_webview` returned. Without the flag, a
  // callback that was never called would skip the expectations inside it and the test would still
  // pass.
  bool checked = false;
  test_app.app().with_webview("main", [&](WebKitWebView* view) {
    GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
    EXPECT_STREQ(gtk_window_get_title(window), "Telvo test window");
    int width = 0, height = 0;
    gtk_window_get_default_size(window, &width, &height);
    EXPECT_EQ(width, 1180);
    EXPECT_EQ(height, 760);
    GdkRGBA colour;
    webkit_web_view_get_background_color(view, &colour);
    // GdkRGBA holds channels from 0 to 1, so they are scaled back to 0 to 255. The tolerance of
    // half a step accepts rounding but not a neighbouring value: for 0x0B, which is 11, the range
    // is 10.5 to 11.5.
    EXPECT_NEAR(colour.red * 255, 0x0B, 0.5);
    EXPECT_NEAR(colour.blue * 255, 0x1F, 0.5);
    checked = true;
  });
  EXPECT_TRUE(checked);
}

TEST_F(Bridge, AnswersSyncAsyncAndRawBodyCommandsWithJsonOrErrorTexts) {
  // `settle` turns each promise into an object with either `ok` or `error`. A rejected command
  // then becomes data to compare instead of ending the whole script at the first failure.
  auto answers = test_app.js_json(R"JS(
    const t = window.__TELVO__;
    const settle = (p) => p.then((ok) => ({ok}), (error) => ({error}));
    const bytes = new Uint8Array(70000);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7 + 3) & 255;
    return {
      echo: await settle(t.invoke('echo', {a: [1, 'x'], b: null})),
      fail: await settle(t.invoke('fail', {why: 'because'})),
      missing: await settle(t.invoke('needs_id', {})),
      wrongType: await settle(t.invoke('needs_id', {id: -1})),
      where: await settle(t.invoke('where')),
      asyncFail: await settle(t.invoke('slow_fail')),
      raw: await settle(t.invoke('bytes', bytes)),
      rawBuffer: await settle(t.invoke('bytes', bytes.buffer)),
      jsonToRaw: await settle(t.invoke('bytes', {})),
      unknown: await settle(t.invoke('Echo', {})),
      deep: await settle(t.invoke('echo', JSON.parse('['.repeat(1000) + ']'.repeat(1000)))),
    };
  )JS");
  // In this initialiser the inner `{1, "x"}` becomes an array because its first element is not a
  // string, while the outer list of string-led pairs becomes an object.
  EXPECT_EQ(answers["echo"]["ok"], json({{"a", {1, "x"}}, {"b", nullptr}}));
  EXPECT_EQ(answers["fail"]["error"], "it failed: because");
  EXPECT_EQ(answers["missing"]["error"], "command needs_id missing required key id");
  // Only the start is compared, since the rest of the message is the detail of the failed
  // conversion.
  EXPECT_TRUE(answers["wrongType"]["error"].get<std::string>().starts_with("invalid args `id` for command `needs_id`: "));
  EXPECT_EQ(answers["where"]["ok"], json({{"gui", false}, {"window", "main"}}));
  EXPECT_EQ(answers["asyncFail"]["error"], "async failure");
  // Rebuilds the page's test pattern, so both formulas must stay the same. It starts 3, 10, 17,
  // reaches 255 at index 36 and wraps to 6 at index 37, because 262 & 255 is 6.
  std::vector<uint8_t> bytes(70000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 7 + 3) & 255);
  json raw{{"length", 70000}, {"hash", fnv1a(kFnvStart, bytes.data(), bytes.size())}};
  EXPECT_EQ(answers["raw"]["ok"], raw);
  // A typed array and its underlying ArrayBuffer must arrive as the same bytes.
  EXPECT_EQ(answers["rawBuffer"]["ok"], raw);
  EXPECT_EQ(answers["jsonToRaw"]["error"], "malformed");
  // Command names are matched with their case, so `Echo` does not find `echo`.
  EXPECT_EQ(answers["unknown"]["error"], "Command Echo not found");
  // The page can build and serialise 1000 nested arrays, but the native side refuses a body that
  // deep with the same text it gives for a body that is not JSON.
  EXPECT_EQ(answers["deep"]["error"], "invalid args for command `echo`: the body is not JSON");
}

TEST_F(Bridge, RefusesRequestsWithoutTheInvokeKey) {
  // Plain `fetch` calls go round the page's `invoke` helper, so the test decides itself which key
  // header is sent, if there is one.
  auto answers = test_app.js_json(R"JS(
    const ask = async (headers) => {
      const r = await fetch('/__ipc__/echo', {method: 'POST', headers, body: '{}'});
      return [r.status, r.headers.get('Telvo-Result'), await r.text()];
    };
    return {
      none: await ask({}),
      wrong: await ask({'Telvo-Invoke-Key': '00000000000000000000'}),
      short: await ask({'Telvo-Invoke-Key': 'x'}),
      get: (await fetch('/__ipc__/echo')).status,
    };
  )JS");
  // The body is read as text, not parsed, so the expected string contains the quotes of the JSON
  // string. The three POST cases must look alike, so that an answer does not tell an absent key
  // from a wrong one.
  json refused = {403, "error", "\"invalid invoke key\""};
  EXPECT_EQ(answers["none"], refused);
  EXPECT_EQ(answers["wrong"], refused);
  EXPECT_EQ(answers["short"], refused);
  // This request carries no key either, yet it gets 405 and not 403: the method is judged before
  // the key.
  EXPECT_EQ(answers["get"], 405);
}

TEST_F(Bridge, DeliversEventsBothWaysAndStopsAfterUnlisten) {
  std::vector<json> heard;
  test_app.app().listen("page-said", [&](const Event& event) { heard.push_back(event.payload); });
  // The `fence` listener is registered without awaiting it directly, so the loop polls
  // `fenceReady` before the script returns. Otherwise the native `fence` event below could be sent
  // before anyone listens, and the last wait would never end.
  ASSERT_EQ(test_app.js(R"JS(
    const t = window.__TELVO__;
    window.counted = 0;
    window.ping = new Promise((resolve) => t.event.listen('native-ping', (e) => resolve(e.payload)));
    window.stopCounting = await t.event.listen('counted', () => { window.counted++; });
    window.fence = new Promise((resolve) => { t.event.listen('fence', () => resolve(window.counted)).then(() => { window.fenceReady = true; }); });
    await t.event.emit('page-said', {from: 'page'});
    await t.event.emitTo('main', 'page-said', 2);
    while (!window.fenceReady) await new Promise((r) => setTimeout(r, 5));
    return 1;
  )JS"), "1");
  // Both `emit` and `emitTo` with the label `main` reach a listener registered on the application,
  // in the order the page sent them.
  EXPECT_EQ(heard, (std::vector<json>{{{"from", "page"}}, 2}));

  // From a thread that is not the GUI thread, as a bus thread would.
  std::thread([&] { test_app.app().emit("native-ping", {{"n", 1}, {"text", "h\u00e9\"'</script>"}}); }).join();
  // The page stored the payload in a promise, so it does not matter whether the event arrives
  // before or after this script starts. The quotes and the closing script tag must come through
  // unchanged.
  EXPECT_EQ(test_app.js_json("return await window.ping;"), json({{"n", 1}, {"text", "h\u00e9\"'</script>"}}));

  test_app.app().emit("counted", nullptr);
  // The first `counted` event has been delivered by the time the listener is removed, so the count
  // is 1 from here on.
  ASSERT_EQ(test_app.js("await window.stopCounting(); return window.counted;"), "1");
  // Absence is proved by order, not by a delay. `fence` is sent after the second `counted` and
  // resolves with the count at that moment, so a listener that was still active would have made it
  // 2.
  test_app.app().emit("counted", nullptr);
  test_app.app().emit("fence", nullptr);
  EXPECT_EQ(test_app.js("return await window.fence;"), "1");

  // A thrown value is returned as a JSON string after `threw:`, hence the opening quote in the
  // expected prefix.
  EXPECT_TRUE(test_app.js("return await window.__TELVO__.event.listen('bad name', () => {});")
                  .starts_with("threw:\"invalid event name `bad name`"));
}

TEST_F(Bridge, ChecksFrameworkCommandsAgainstTheGrantsAndTheWindow) {
  auto answers = test_app.js_json(R"JS(
    const t = window.__TELVO__;
    const settle = (p) => p.then((ok) => ({ok}), (error) => ({error}));
    return {
      name: await settle(t.app.getName()),
      version: await settle(t.app.getVersion()),
      identifier: await settle(t.app.getIdentifier()),
      setSize: await settle(t.invoke('plugin:window|set_size', {})),
      readImage: await settle(t.invoke('plugin:clipboard-manager|read_image')),
      title: await settle(t.invoke('plugin:window|title')),
    };
  )JS");
  EXPECT_EQ(answers["name"]["ok"], "Telvo Test");
  EXPECT_EQ(answers["version"]["ok"], "0.1.0");
  EXPECT_EQ(answers["identifier"]["ok"], "org.telvo.DesktopTest");
  // `set_size` and `read_image` are absent from `test_grants()`, so they are refused as not
  // allowed. `title` is granted but has no handler, so it gets the different text further down.
  // Changing the grants list changes which of the two texts appears.
  EXPECT_EQ(answers["setSize"]["error"],
            "command plugin:window|set_size not allowed on window `main` at telvo://localhost/index.html");
  EXPECT_EQ(answers["readImage"]["error"],
            "command plugin:clipboard-manager|read_image not allowed on window `main` at "
            "telvo://localhost/index.html");
  EXPECT_EQ(answers["title"]["error"], "command plugin:window|title is not available in this build");

  // A second window with another label gets no bridge, and a hand-made
  // request from it is refused whatever it asks for.
  WindowConfig other;
  other.label = "other";
  ASSERT_TRUE(test_app.app().open_window(other));
  ASSERT_TRUE(test_app.wait_for_loads("other", 1));
  // The script is injected through WebKit and not through the bridge, so it also runs in a window
  // where `__TELVO__` is undefined.
  auto refused = test_app.js_json(R"JS(
    const ask = async (command) => {
      const r = await fetch('/__ipc__/' + encodeURIComponent(command), {method: 'POST', body: '{}'});
      return [r.status, await r.json()];
    };
    return {bridge: typeof window.__TELVO__, name: await ask('plugin:app|name'), own: await ask('echo')};
  )JS", "other");
  EXPECT_EQ(refused["bridge"], "undefined");
  EXPECT_EQ(refused["name"],
            json({403, "command plugin:app|name not allowed on window `other` at telvo://localhost/index.html"}));
  // `echo` appears in no grant, yet `main` may call it. In the window `other` even such an
  // application command is refused, just like the framework command above.
  EXPECT_EQ(refused["own"], json({403, "command echo not allowed on window `other` at telvo://localhost/index.html"}));
}

TEST_F(Bridge, ReportsCommittedAndFinishedLoadsOnly) {
  using Loads = std::vector<std::pair<std::string, PageLoadKind>>;
  // The exact comparison also fails on a surplus entry, so another load stage reported by the hook
  // would be noticed.
  EXPECT_EQ(test_app.loads(), (Loads{{"main", PageLoadKind::started}, {"main", PageLoadKind::finished}}));
  test_app.app().with_webview("main", [](WebKitWebView* view) { webkit_web_view_reload(view); });
  // The count covers the whole life of the application, so the reload is awaited with 2 and not
  // with 1.
  ASSERT_TRUE(test_app.wait_for_loads("main", 2));
  EXPECT_EQ(test_app.loads(), (Loads{{"main", PageLoadKind::started},
                                     {"main", PageLoadKind::finished},
                                     {"main", PageLoadKind::started},
                                     {"main", PageLoadKind::finished}}));
}

TEST_F(Bridge, ReadsAndWritesClipboardText) {
  // The escapes inside the raw string are decoded by JavaScript and those in the expected text by
  // the C++ compiler. The emoji lies outside the 16-bit range, so it also tests the surrogate pair
  // on the way to the clipboard and back.
  EXPECT_EQ(test_app.js(R"JS(
    await window.__TELVO__.clipboard.writeText('h\u00e9llo \u{1F600}');
    return await window.__TELVO__.clipboard.readText();
  )JS"), "\"h\u00e9llo \U0001F600\"");
  EXPECT_TRUE(test_app.js("return await window.__TELVO__.invoke('plugin:clipboard-manager|write_text', {});")
                  .starts_with("threw:\"command plugin:clipboard-manager|write_text missing required key text"));
}

TEST_F(Bridge, OffersCurrentAndNewLinks) {
  auto* links = test_app.app().plugin<DeepLinkPlugin>();
  ASSERT_NE(links, nullptr);
  // Waits until the listener is registered before any link is handed in. `getCurrent` gives null
  // as long as no link has arrived.
  ASSERT_EQ(test_app.js(R"JS(
    window.opened = new Promise((resolve) => {
      window.__TELVO__.deepLink.onOpenUrl(resolve).then(() => { window.linkReady = true; });
    });
    while (!window.linkReady) await new Promise((r) => setTimeout(r, 5));
    return await window.__TELVO__.deepLink.getCurrent();
  )JS"), "null");
  std::vector<json> native;
  test_app.app().listen(std::string(kNewUrlEvent), [&](const Event& event) { native.push_back(event.payload); });
  // The program name in front is not reported as a link; only the URL is. The call comes from
  // another thread, so the plugin must cope with callers outside the GUI thread.
  std::thread([&] { links->handle_args({"prog", "telvo-remote://host#Code1"}); }).join();
  // Read straight after the join, without running the main loop, so native listeners must have
  // been called before `handle_args` returned.
  EXPECT_EQ(native, (std::vector<json>{json::array({"telvo-remote://host#Code1"})}));
  EXPECT_EQ(test_app.js_json("return await window.opened;"), json::array({"telvo-remote://host#Code1"}));
  // The link is kept as well as announced: the same call that gave null before now returns it.
  EXPECT_EQ(test_app.js_json("return await window.__TELVO__.deepLink.getCurrent();"),
            json::array({"telvo-remote://host#Code1"}));
}

}  // namespace
}  // namespace telvo::desktop::testing
