// The bundled web client in a real WebKitGTK web view, served from the
// embedded asset table through a custom scheme, with a scripted stand-in for
// the desktop layer's page API (same shape, scripted answers). Runs under
// Xvfb.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/asset_table.h"
#include "tests/app/web_view_window.h"

namespace telvo::app {
namespace {

// load() spells this scheme out in its address, so the two must be changed together.
constexpr const char* kScheme = "telvo-client";

// Chooses the type by the text from the last dot on, so "/app.min.js" is looked up as ".js". A
// path without a dot or with an unknown ending becomes application/octet-stream. A new kind of
// script asset needs an entry here, because browsers refuse module scripts that lack a JavaScript
// type.
const char* content_type(const std::string& path) {
  static const std::map<std::string, const char*> types = {
      {".html", "text/html"},     {".mjs", "text/javascript"}, {".js", "text/javascript"},
      {".css", "text/css"},       {".svg", "image/svg+xml"},   {".png", "image/png"},
      {".wasm", "application/wasm"}, {".ttf", "font/ttf"},     {".woff2", "font/woff2"},
      {".webmanifest", "application/manifest+json"}};
  const auto dot = path.rfind('.');
  const auto it = dot == std::string::npos ? types.end() : types.find(path.substr(dot));
  return it == types.end() ? "application/octet-stream" : it->second;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  auto bytes = get_asset(path);
  // A missing asset still has to finish the request, here with an error, or the page would go on
  // waiting for it.
  if (!bytes) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto size = static_cast<gssize>(bytes->size());
  // The stream can be read after this function has returned and bytes is gone, so it gets its own
  // copy, which g_free releases with the stream.
  GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(bytes->data(), bytes->size()), size, g_free);
  webkit_uri_scheme_request_finish(request, stream, size, content_type(path));
  // The request holds its own reference to the stream; this drops the local one.
  g_object_unref(stream);
}

// Stands in for the desktop layer's page API; records every call.
constexpr const char* kFakeBridge = R"JS(
window.__TELVO__ = {
  calls: [],
  listeners: {},
  Channel: class {
    constructor(onmessage) { this.onmessage = onmessage; window.__TELVO__.channel = this; }
    toJSON() { return '__CHANNEL__:1'; }
  },
  invoke(cmd, args) {
    this.calls.push([cmd, args instanceof Uint8Array ? Array.from(args) : args]);
    const answers = { opened_link: 'https://first.example/#C0de', carrier_open: 3, carrier_offer: 'v=0 offer' };
    return Promise.resolve(cmd in answers ? answers[cmd] : null);
  },
  event: { listen(name, cb) { window.__TELVO__.listeners[name] = cb; return Promise.resolve(() => {}); } },
};
)JS";

// Gives each test a fresh window and web view, while the scheme handler is registered once for the
// suite on the default web context that those views share. SetUpTestSuite runs before the first
// fixture object is built, so GTK is initialised by the time window_ creates its widgets.
class WebClientGui : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, kScheme, serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), kScheme);
  }

  void load(bool with_bridge) {
    if (with_bridge) {
      // Injected at document start, so that window.__TELVO__ exists before the page's own scripts
      // look for it. For the same reason it must be added before the load below.
      WebKitUserScript* script = webkit_user_script_new(kFakeBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(window_.view()), script);
      webkit_user_script_unref(script);
    }
    webkit_web_view_load_uri(window_.view(), "telvo-client://app/index.html");
  }

  bool wait_for(const std::string& condition) { return window_.wait_for(condition); }
  // A script that throws yields "<threw>", which then shows up as the actual value in a failed
  // comparison.
  std::string eval(const std::string& script) { return window_.eval(script).value_or("<threw>"); }

  testing_support::WebViewWindow window_;
};

TEST_F(WebClientGui, WithoutTheBridgeThePageSaysSo) {
  load(false);
  // The status text is empty until the page's script has run, so the checks below wait for it
  // first.
  ASSERT_TRUE(wait_for("document.getElementById('bridge-status').textContent !== ''"));
  EXPECT_EQ(eval("document.getElementById('bridge-status').textContent"), "native bridge unavailable");
  EXPECT_EQ(eval("document.getElementById('open').disabled"), "true");
  EXPECT_EQ(eval("document.getElementById('version').textContent"), "v0.1.0");
  EXPECT_EQ(eval("document.getElementById('lane').options.length"), "5");
}

TEST_F(WebClientGui, ShowsLinksAndDrivesACarrierThroughTheBridge) {
  load(true);
  const std::string link = "document.getElementById('link').textContent";
  ASSERT_TRUE(wait_for(link + " === 'https://first.example/#C0de'"));
  // Calls the listener the page registered with the fake bridge, as an arriving event would.
  eval("__TELVO__.listeners['remote-link']({payload: 'https://second.example/#Z9'})");
  EXPECT_TRUE(wait_for(link + " === 'https://second.example/#Z9'"));

  eval("document.getElementById('ice').value = '[{\"urls\": \"turn:t.example\", \"username\": \"u\"}]';"
       "document.getElementById('relay-only').checked = true;"
       "document.getElementById('open').click()");
  ASSERT_TRUE(wait_for("document.getElementById('offer').value === 'v=0 offer'"));
  // This is the 3 that the fake bridge answers to carrier_open.
  EXPECT_EQ(eval("document.getElementById('carrier-id').value"), "3");
  // The page turns the single "urls" string into an array before passing it on. The channel
  // appears as "__CHANNEL__:1" because JSON.stringify uses its toJSON. The comparison is on text,
  // so the order of the keys matters too.
  EXPECT_EQ(eval("JSON.stringify(__TELVO__.calls.find(c => c[0] === 'carrier_open')[1])"),
            R"({"iceServers":[{"urls":["turn:t.example"],"username":"u"}],"relayOnly":true,"data":"__CHANNEL__:1"})");

  // One channel message with a lane-1 frame and an "open" event.
  eval("__TELVO__.channel.onmessage(new Uint8Array([1,0,0,0,2,104,105, 255,0,0,0,12,"
       "...new TextEncoder().encode('{\"t\":\"open\"}')]).buffer)");
  // Each frame in the message is a tag byte, a four-byte big-endian length and the payload: lane 1
  // with 2 bytes, 104 and 105 for "hi", then tag 255 with the 12 bytes of {"t":"open"}. The page
  // has to split both out of one buffer.
  EXPECT_TRUE(wait_for("document.getElementById('state').value === 'open'"));
  EXPECT_TRUE(wait_for("document.getElementById('log').textContent.includes('in: 2 bytes \"hi\"')"));

  eval("document.getElementById('lane').value = '2'; document.getElementById('message').value = 'yo';"
       "document.getElementById('send').click()");
  // The last three bytes are lane 2 and then 121 and 111, the text "yo". The fake bridge stored
  // the Uint8Array as a plain array, and join() turns it into text to compare.
  EXPECT_TRUE(wait_for("__TELVO__.calls.some(c => c[0] === 'carrier_send' && c[1].join() === '0,0,0,3,2,121,111')"));
}

}  // namespace
}  // namespace telvo::app
