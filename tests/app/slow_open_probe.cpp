// The application as the executable runs it, with the window `main` closed
// while a `carrier_open` is still running: the page opens a carrier towards
// a TURN server whose name lookup never ends (this program's own
// getaddrinfo holds that one name), and once the lookup has begun the window
// is asked to close as a window manager would. Prints "lookup" when the
// lookup begins; how soon the process ends after that is the test's.
#include <dlfcn.h>
#include <netdb.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string_view>

#include "app/application.h"
#include "app/process_start.h"
#include "tests/app/web_view_window.h"

namespace {

constexpr std::string_view kSlowHost = "slow-lookup.test";
std::atomic<bool> lookup_begun{false};

}  // namespace

// Every other name goes to the system's resolver.
extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** found) {
  if (node != nullptr && node == kSlowHost) {
    lookup_begun = true;
    for (;;) pause();
  }
  using Resolve = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static const auto system = reinterpret_cast<Resolve>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return system(node, service, hints, found);
}

int main(int argc, char** argv) {
  using namespace telvo::app;
  using testing_support::eval;
  using testing_support::pump;
  ignore_sigpipe();
  default_webkit_dmabuf_renderer();
  auto app = build_application(argc, argv);
  if (!app) return 2;
  (*app)->start();

  WebKitWebView* view = nullptr;
  for (int i = 0; i < 500 && view == nullptr; ++i) {
    (*app)->with_webview("main", [&](WebKitWebView* v) { view = v; });
    pump(10);
  }
  if (view == nullptr) return 3;
  if (!testing_support::wait_for(view, "document.getElementById('bridge-status').textContent === "
                                       "'connected to the application'")) {
    return 4;
  }
  eval(view, "document.getElementById('ice').value = JSON.stringify([{urls: 'turn:slow-lookup.test:3478', "
             "username: 'u', credential: 'c'}]); document.getElementById('open').click()");
  for (int i = 0; i < 1000 && !lookup_begun; ++i) pump(10);
  if (!lookup_begun) return 5;
  std::printf("lookup\n");
  std::fflush(stdout);
  gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))));
  run_until_window_closes(std::move(*app));
}
