// Asks the top-level window with the given title to close, as a window
// manager's close button does (WM_DELETE_WINDOW, ICCCM 4.2.8.1). Exits 1 when
// no such window exists.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace {

// Searches depth first, testing a window before its children, and returns 0 when nothing in the
// subtree has exactly this title. The loop's found == 0 condition ends the search at the first
// match.
Window find_titled(Display* display, Window window, const char* title) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    const bool match = std::strcmp(name, title) == 0;
    XFree(name);
    if (match) return window;
  }
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && found == 0; ++i) found = find_titled(display, children[i], title);
    if (children) XFree(children);
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 marks a wrong call or an unreachable display, apart from 1 for a missing window.
  if (argc != 2) return 2;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 2;
  const Window window = find_titled(display, DefaultRootWindow(display), argv[1]);
  if (window == 0) return 1;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers to the client that created the window, whatever
  // events it selected. XCloseDisplay then flushes the request.
  XSendEvent(display, window, False, NoEventMask, &event);
  XCloseDisplay(display);
  return 0;
}
