// Types keys into a window of the X display, as a user at the keyboard:
//   x11_keys TITLE KEY... ; KEY is an X key name (Up, s, q) or "wait:MS".
// It waits (up to 20 s) for a window whose title contains TITLE, gives it
// the input focus and sends each key's press and release.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

Window find(Display* d, Window w, const char* title) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    const bool hit = std::strstr(name, title) != nullptr;
    XFree(name);
    if (hit) return w;
  }
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &kids, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) found = find(d, kids[i], title);
    if (kids) XFree(kids);
  }
  return found;
}

void send(Display* d, Window w, KeyCode code, bool press) {
  XKeyEvent e{};
  e.type = press ? KeyPress : KeyRelease;
  e.display = d;
  e.window = w;
  e.root = DefaultRootWindow(d);
  e.time = CurrentTime;
  e.same_screen = True;
  e.keycode = code;
  XSendEvent(d, w, True, press ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*>(&e));
  XFlush(d);
}

// A window may go away between the listing and the look at its name (the
// toolkit makes and drops helper windows as it starts): Xlib's default handler
// would end the program there, and the keys would never come.
int ignore_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: x11_keys TITLE KEY...\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "x11_keys: no display\n");
    return 1;
  }
  XSetErrorHandler(ignore_error);
  Window w = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(w = find(d, DefaultRootWindow(d), argv[1]))) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "x11_keys: no window '%s'\n", argv[1]);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XFlush(d);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int i = 2; i < argc; ++i) {
    const std::string k = argv[i];
    if (k.starts_with("wait:")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(k.substr(5))));
      continue;
    }
    const KeySym sym = XStringToKeysym(k.c_str());
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    if (code == 0) {
      std::fprintf(stderr, "x11_keys: unknown key '%s'\n", k.c_str());
      return 2;
    }
    send(d, w, code, true);
    send(d, w, code, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  XCloseDisplay(d);
  return 0;
}
