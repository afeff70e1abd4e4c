// The window under a virtual X display: it opens, runs in real time, and
// the run ends through the script as headless runs do.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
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
