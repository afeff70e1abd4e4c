// The window under a virtual X display: it opens, runs in real time, and
// the run ends through the script as headless runs do.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <SDL.h>
#include <SDL_ttf.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>

#include "demo_script.h"
#include "png_file.h"
#include "sim_process.h"

namespace {

bool have_xvfb_run() { return std::system("command -v xvfb-run >/dev/null 2>&1") == 0; }

TEST(Window, OpensUnderXvfbRunsTheScriptAndQuits) {
  if (!have_xvfb_run()) GTEST_SKIP() << "xvfb-run is not installed; the window smoke test needs it";
  scenario::TempDir dir;
  const std::string script =
      dir.write("s.txt", "wait 50ms\npress ok\nwait 20ms\nshot window\nquit\n");
  const auto r = scenario::run_sim({"--script", script, "--shots", dir.path().string()}, "",
                                   {"xvfb-run", "-a", "-s", "-screen 0 1024x768x24"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("running headless"), std::string::npos) << "no window was opened:\n"
                                                               << r.err;
  EXPECT_NE(r.err.find("quit at script line 5 (virtual time 0.220000 s,"), std::string::npos)
      << r.err;
}

}  // namespace

// Real key presses into the window: an own Xvfb, and X's test extension
// (libXtst, taken at run time) typing on its keyboard.
namespace {

using FakeKeyFn = int (*)(Display*, unsigned int, int, unsigned long);

class XServer {
 public:
  XServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
             "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // The number comes in more than one write, and the server ends itself
    // when one fails: read up to the newline, and keep the pipe open.
    std::string got;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (got.size() < 16 && poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
      got += c;
    if (c == '\n' && !got.empty()) display_ = ":" + got;
    pipe_ = fds[0];
  }
  ~XServer() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (pipe_ >= 0) close(pipe_);
  }
  const std::string& display() const { return display_; }
  Display* connect() {
    if (dpy_ == nullptr && !display_.empty()) {
      dpy_ = XOpenDisplay(display_.c_str());
      // A window can vanish between the listing and the look at its name.
      XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    return dpy_;
  }

 private:
  pid_t pid_ = -1;
  int pipe_ = -1;
  std::string display_;
  Display* dpy_ = nullptr;
};

// The shown top-level window whose name starts with `prefix`.
Window find_window(Display* dpy, const std::string& prefix) {
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  Window found = 0;
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n) == 0) return 0;
  for (unsigned int i = 0; i < n && found == 0; ++i) {
    char* name = nullptr;
    XWindowAttributes a{};
    if (XGetWindowAttributes(dpy, children[i], &a) == 0 || a.map_state != IsViewable) continue;
    if (XFetchName(dpy, children[i], &name) && name != nullptr) {
      if (std::string(name).rfind(prefix, 0) == 0) found = children[i];
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Yellow pixels (the help's key names, the firmware's 0xFFE0) in a part of
// the window.
int yellow_pixels(Display* dpy, Window w, int x0, int y0, int x1, int y1) {
  XImage* img = XGetImage(dpy, w, x0, y0, x1 - x0, y1 - y0, AllPlanes, ZPixmap);
  if (img == nullptr) return -1;
  int n = 0;
  for (int y = 0; y < y1 - y0; ++y)
    for (int x = 0; x < x1 - x0; ++x) {
      const unsigned long p = XGetPixel(img, x, y);
      n += ((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) > 200 && (p & 0xFF) < 60;
    }
  XDestroyImage(img);
  return n;
}

TEST(Window, HelpSignalKeysAndScreenshotKeyWork) {
  void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
  if (xtst == nullptr) GTEST_SKIP() << "libXtst.so.6 is not installed";
  const auto fake_key = reinterpret_cast<FakeKeyFn>(dlsym(xtst, "XTestFakeKeyEvent"));
  ASSERT_NE(fake_key, nullptr);
  if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Xvfb";
  XServer x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  Display* dpy = x.connect();
  ASSERT_NE(dpy, nullptr) << "cannot connect to the X server at '" << x.display() << "'";

  // A calibrated scope (1 V/div, 250 ns/div), so a signal set from the
  // window shows on channel A's trace.
  scenario::TempDir dir;
  const std::vector<uint8_t> eeprom = sim::demo_eeprom();
  const std::string eeprom_file = dir.write("e.bin", std::string(eeprom.begin(), eeprom.end()));
  setenv("DISPLAY", x.display().c_str(), 1);
  scenario::SimProcess sim({"--eeprom", eeprom_file, "--shots", dir.file("shots")});
  unsetenv("DISPLAY");

  Window w = 0;
  // SDL may replace the window it first made when the renderer comes up; the
  // title with the run's time is set on the final one only.
  for (int i = 0; i < 300 && w == 0 && sim.running(10); ++i) w = find_window(dpy, "Zelvik3 - ");
  ASSERT_NE(w, 0u) << "no window";
  XSetInputFocus(dpy, w, RevertToPointerRoot, CurrentTime);
  XSync(dpy, False);
  auto type = [&](KeySym sym, bool shift = false) {
    const KeyCode shift_code = XKeysymToKeycode(dpy, XK_Shift_L);
    if (shift) fake_key(dpy, shift_code, True, 0);
    fake_key(dpy, XKeysymToKeycode(dpy, sym), True, 0);
    fake_key(dpy, XKeysymToKeycode(dpy, sym), False, 0);
    if (shift) fake_key(dpy, shift_code, False, 0);
    XSync(dpy, False);
    for (int i = 0; i < 10; ++i) sim.running(10);  // a few of the window's frames
  };
  // The help's key column: panel x 10-120, y 20-160 from the top; scale 2.
  // The window's frames come when the machine lets them: look until the
  // picture changes, for a few seconds at most.
  auto yellow_until = [&](auto done) {
    int n = yellow_pixels(dpy, w, 20, 40, 240, 320);
    for (int i = 0; i < 300 && !done(n) && sim.running(10); ++i)
      n = yellow_pixels(dpy, w, 20, 40, 240, 320);
    return n;
  };
  const int before = yellow_pixels(dpy, w, 20, 40, 240, 320);
  type(XK_question, true);
  const int help = yellow_until([&](int n) { return n > before + 500; });
  EXPECT_GT(help, before + 500) << "the help overlay did not show";
  type(XK_F1);
  EXPECT_LT(yellow_until([&](int n) { return n < help / 2; }), help / 2)
      << "F1 did not close the help";

  // Channel A from 0 V to a 1 MHz sine of 2 Vpp: the wave key twice (dc,
  // noise, sine at 1 kHz 1 Vpp), the frequency key nine times up the 1-2-5
  // steps, the amplitude key once.
  type(XK_w);
  type(XK_w);
  for (int i = 0; i < 9; ++i) type(XK_f);
  type(XK_v);
  ASSERT_TRUE(sim.wait_for_err_line("window: signal a sine 1M 2 0", std::chrono::seconds(10)))
      << "the signal keys did not reach channel A";

  // Screenshots until the main screen is up (MENU red at the bottom left)
  // with A's trace on it: a wave two divisions high, not the flat line of 0 V.
  std::optional<std::string> shot;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
  std::set<int> rows;
  for (int i = 0; i < 30; ++i) {
    type(XK_F12);
    shot = sim.wait_for_err_line("screenshot: ", std::chrono::seconds(10));
    ASSERT_TRUE(shot);
    ASSERT_EQ(shot->rfind(dir.file("shots/window-"), 0), 0u) << *shot;
    rgb = scenario::read_png_rgb(*shot, width, height);
    ASSERT_EQ(rgb.size(), 400u * 240u * 3u) << *shot;
    const uint8_t* menu = &rgb[((239 - 2) * 400 + 3) * 3];
    rows.clear();
    for (int y = 20; y < 220; ++y)
      for (int x = 30; x < 380; ++x) {
        const uint8_t* p = &rgb[(y * 400 + x) * 3];
        if (p[0] > 200 && p[1] > 200 && p[2] < 60) rows.insert(y);
      }
    if (menu[0] == 0xFF && menu[1] == 0 && menu[2] == 0 && rows.size() > 30) break;
    for (int k = 0; k < 50; ++k) sim.running(10);
  }
  EXPECT_GT(rows.size(), 30u) << *shot;

  type(XK_Escape);
  const auto r = sim.finish(std::chrono::seconds(30));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("the window was closed"), std::string::npos) << r.err;
}

}  // namespace

// The front panel, the key taps and the status line, in a real window: a
// 50 ms tap is taken once (three taps move the highlight three buttons), a
// click on the panel's Left key is a press, the status line shows the
// power state and the input the signal keys set, and holding P switches the
// scope off with the window staying, P on again.
namespace {

using FakeButtonFn = int (*)(Display*, unsigned int, int, unsigned long);
using FakeMotionFn = int (*)(Display*, int, int, int, unsigned long);

// The window's picture as 8-bit RGB, rows from the top.
struct Grab {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* at(int x, int y) const { return &rgb[static_cast<size_t>((y * w + x) * 3)]; }
};

Grab grab(Display* dpy, Window win, int w, int h) {
  Grab g;
  XImage* img = XGetImage(dpy, win, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h),
                          AllPlanes, ZPixmap);
  if (img == nullptr) return g;
  g.w = w;
  g.h = h;
  g.rgb.resize(static_cast<size_t>(w * h * 3));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned long p = XGetPixel(img, x, y);
      uint8_t* o = &g.rgb[static_cast<size_t>((y * w + x) * 3)];
      o[0] = static_cast<uint8_t>(p >> 16);
      o[1] = static_cast<uint8_t>(p >> 8);
      o[2] = static_cast<uint8_t>(p);
    }
  XDestroyImage(img);
  return g;
}

// Where `text`, drawn as the window draws its status line at scale 2, shows
// in the picture within a few pixels of (x, y); false when nowhere.
bool shows_text(const Grab& g, TTF_Font* font, const std::string& text, int x, int y) {
  SDL_Surface* s = TTF_RenderUTF8_Shaded(font, text.c_str(), SDL_Color{0xF0, 0xF0, 0xF0, 255},
                                         SDL_Color{0x20, 0x24, 0x28, 255});
  if (s == nullptr) return false;
  SDL_Surface* rgb = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGB24, 0);
  SDL_FreeSurface(s);
  bool found = false;
  for (int dy = -4; dy <= 4 && !found; ++dy)
    for (int dx = -4; dx <= 4 && !found; ++dx) {
      if (x + dx < 0 || y + dy < 0 || x + dx + rgb->w > g.w || y + dy + rgb->h > g.h) continue;
      bool same = true;
      for (int r = 0; r < rgb->h && same; ++r)
        same = std::memcmp(static_cast<const uint8_t*>(rgb->pixels) + r * rgb->pitch,
                           g.at(x + dx, y + dy + r), static_cast<size_t>(rgb->w * 3)) == 0;
      found = same;
    }
  SDL_FreeSurface(rgb);
  return found;
}

TEST(Window, TapsPanelClicksStatusLineAndAPowerCycle) {
  void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
  if (xtst == nullptr) GTEST_SKIP() << "libXtst.so.6 is not installed";
  const auto fake_key = reinterpret_cast<FakeKeyFn>(dlsym(xtst, "XTestFakeKeyEvent"));
  const auto fake_button = reinterpret_cast<FakeButtonFn>(dlsym(xtst, "XTestFakeButtonEvent"));
  const auto fake_motion = reinterpret_cast<FakeMotionFn>(dlsym(xtst, "XTestFakeMotionEvent"));
  ASSERT_TRUE(fake_key && fake_button && fake_motion);
  if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Xvfb";
  ASSERT_EQ(TTF_Init(), 0);
  TTF_Font* font = TTF_OpenFont(ZELVIK3_WINDOW_FONT, 22);  // 11 panel pixels at scale 2
  ASSERT_NE(font, nullptr) << ZELVIK3_WINDOW_FONT;
  XServer x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  Display* dpy = x.connect();
  ASSERT_NE(dpy, nullptr);

  scenario::TempDir dir;
  const std::vector<uint8_t> eeprom = sim::shipped_eeprom();
  const std::string eeprom_file = dir.write("e.bin", std::string(eeprom.begin(), eeprom.end()));
  setenv("DISPLAY", x.display().c_str(), 1);
  scenario::SimProcess sim({"--eeprom", eeprom_file, "--shots", dir.file("shots")});
  unsetenv("DISPLAY");
  Window w = 0;
  for (int i = 0; i < 300 && w == 0 && sim.running(10); ++i) w = find_window(dpy, "Zelvik3 - ");
  ASSERT_NE(w, 0u) << "no window";
  XSetInputFocus(dpy, w, RevertToPointerRoot, CurrentTime);
  XSync(dpy, False);
  auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) sim.running(10);
  };
  auto tap = [&](KeySym sym, int hold_ms) {
    fake_key(dpy, XKeysymToKeycode(dpy, sym), True, 0);
    XSync(dpy, False);
    frames(hold_ms / 10);
    fake_key(dpy, XKeysymToKeycode(dpy, sym), False, 0);
    XSync(dpy, False);
  };
  // Which main-menu button is highlighted (red), by its left edge on the
  // screen: MENU 3, V/div A 41, V/div B 116, the time base 191.
  auto highlighted = [&]() -> int {
    fake_key(dpy, XKeysymToKeycode(dpy, XK_F12), True, 0);
    fake_key(dpy, XKeysymToKeycode(dpy, XK_F12), False, 0);
    XSync(dpy, False);
    const auto shot = sim.wait_for_err_line("screenshot: ", std::chrono::seconds(10));
    if (!shot) return -2;
    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> rgb = scenario::read_png_rgb(*shot, width, height);
    if (rgb.size() != 400u * 240u * 3u) return -3;
    for (int left : {3, 41, 116, 191}) {
      const uint8_t* p = &rgb[((239 - 2) * 400 + left + 2) * 3];
      if (p[0] == 0xFF && p[1] == 0 && p[2] == 0) return left;
    }
    return -1;
  };
  int at = -1;
  for (int i = 0; i < 40 && at != 3; ++i) {
    at = highlighted();
    frames(25);
  }
  ASSERT_EQ(at, 3) << "the main screen did not come";

  // Three taps of 50 ms, 100 ms apart: each one step right.
  for (int i = 0; i < 3; ++i) {
    tap(XK_Right, 50);
    frames(10);
  }
  frames(150);
  EXPECT_EQ(highlighted(), 191) << "three 50 ms taps were not three steps";

  // A click on the panel's Left key (panel pixels 402-432 x 99-129).
  int wx = 0, wy = 0;
  Window child = 0;
  XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &wx, &wy, &child);
  fake_motion(dpy, 0, wx + 2 * 417, wy + 2 * 114, 0);
  fake_button(dpy, 1, True, 0);
  XSync(dpy, False);
  frames(5);
  fake_button(dpy, 1, False, 0);
  XSync(dpy, False);
  frames(80);
  EXPECT_EQ(highlighted(), 116) << "the panel's Left key was not taken";

  // The status line: the signal keys' input after two wave steps (dc,
  // noise, sine at 1 kHz and 1 Vpp), and the power state.
  for (int i = 0; i < 2; ++i) {
    fake_key(dpy, XKeysymToKeycode(dpy, XK_w), True, 0);
    fake_key(dpy, XKeysymToKeycode(dpy, XK_w), False, 0);
    XSync(dpy, False);
    frames(5);
  }
  ASSERT_TRUE(sim.wait_for_err_line("window: signal a sine 1k 1 0", std::chrono::seconds(10)));
  bool power = false, input = false;
  for (int i = 0; i < 100 && !(power && input); ++i) {
    frames(3);
    const Grab g = grab(dpy, w, 1000, 544);
    ASSERT_FALSE(g.rgb.empty());
    power = shows_text(g, font, "power on", 8, 482);
    input = shows_text(g, font, "keys set A: sine 1 kHz 1 Vpp offset 0 V", 8, 512);
  }
  EXPECT_TRUE(power) << "no \"power on\" in the status line";
  EXPECT_TRUE(input) << "the status line does not show the input the keys set";

  // P held past the save switches the scope off once let go; the window
  // stays (a new one, of the fresh process) and P switches the scope on again.
  tap(XK_p, 1500);
  const bool off = sim.wait_for_err_line("zelvik3-sim: power off; the power key switches",
                                         std::chrono::seconds(10))
                       .has_value();
  ASSERT_TRUE(off) << "holding P did not switch the scope off";
  w = 0;
  for (int i = 0; i < 300 && w == 0 && sim.running(10); ++i) w = find_window(dpy, "Zelvik3 - ");
  ASSERT_NE(w, 0u) << "no window after the power-off";
  XSetInputFocus(dpy, w, RevertToPointerRoot, CurrentTime);
  XSync(dpy, False);
  auto status_shows = [&](const std::string& line) {
    for (int i = 0; i < 200; ++i) {
      frames(3);
      if (shows_text(grab(dpy, w, 1000, 544), font, line, 8, 482)) return true;
    }
    return false;
  };
  EXPECT_TRUE(status_shows("power off    P or Power switches the scope on, Esc quits"));
  tap(XK_p, 50);
  EXPECT_TRUE(status_shows("power on")) << "P did not switch the scope on again";
  // The inputs carried over the power cycle.
  EXPECT_TRUE(shows_text(grab(dpy, w, 1000, 544), font, "keys set A: sine 1 kHz 1 Vpp offset 0 V",
                         8, 512));

  fake_key(dpy, XKeysymToKeycode(dpy, XK_Escape), True, 0);
  fake_key(dpy, XKeysymToKeycode(dpy, XK_Escape), False, 0);
  XSync(dpy, False);
  const auto r = sim.finish(std::chrono::seconds(30));
  EXPECT_EQ(r.status, 0) << r.err;
  TTF_CloseFont(font);
  TTF_Quit();
}

}  // namespace
