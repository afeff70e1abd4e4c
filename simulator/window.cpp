/*
 * Drives an SDL window that shows the simulated scope's screen beside a drawn front panel, and
 * turns keyboard and mouse events into board key presses and changes of the input signals. Once
 * open() has succeeded, each pump() empties the event queue, runs the actions the key table names
 * and then redraws. Key presses pass through a queue per key, so the board sees them later than
 * the user makes them, paced by the board's virtual clock. draw() calls layout() first, and the
 * scale and origin that sets also serve the mouse hit test.
 */
#include "window.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "screenshot.h"

namespace sim {

namespace {
// The screen's size in pixels. It sets the size of the streaming texture, the pixel count a frame
// must have and the row length of the flip in draw().
constexpr int kWidth = 400, kHeight = 240;

// The next value of a 1-2-5 series up or down from `v`, within [lo, hi].
double step_125(double v, bool up, double lo, double hi) {
  // Zero has no logarithm, so it is handled apart: up starts at `lo`, down stays at 0 even where
  // `lo` is larger. Stepping down from a positive value ends at `lo` instead, because of the clamp
  // at the end.
  if (v <= 0) return up ? lo : 0;
  // Splits v into a power of ten and a factor from 1 up to 10. For 300 the decade is 100 and m is
  // 3, so up gives 500 and down gives 200. The 1e-9 keeps an exact power of ten from falling into
  // the decade below when log10 comes out a hair too small.
  const double decade = std::pow(10.0, std::floor(std::log10(v) + 1e-9));
  const double m = v / decade;
  const double steps[] = {1, 2, 5, 10};
  double next = v;
  // Looks for the first step clearly above m. The margin stops a value already on the series from
  // finding itself through rounding error. The 10 in the table carries 5 over into the next
  // decade: 500 goes to 1000.
  if (up) {
    for (double s : steps)
      if (s > m + 1e-9) {
        next = s * decade;
        break;
      }
  } else {
    // Stays in force when m is 1, since no step is smaller: 1000 goes down to 500.
    next = 0.5 * decade;  // below 1 x decade: 5 of the decade under it
    for (int i = 3; i >= 0; --i)
      if (steps[i] < m - 1e-9) {
        next = steps[i] * decade;
        break;
      }
  }
  // At either end the step has no effect: 10e6 up would be 20e6 and comes back as 10e6.
  return std::clamp(next, lo, hi);
}

// "2.5k", "1M", "50": the script's own way of writing a number.
std::string short_number(double v) {
  // %g keeps six significant digits and drops trailing zeros, so 2500 becomes "2.5k" and 1000000
  // becomes "1M". The sign is ignored only in choosing the suffix.
  char buf[32];
  if (std::fabs(v) >= 1e6)
    std::snprintf(buf, sizeof buf, "%gM", v / 1e6);
  else if (std::fabs(v) >= 1e3)
    std::snprintf(buf, sizeof buf, "%gk", v / 1e3);
  else
    std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

struct Button {
  // This number indexes feeds_ and is cast to Key for the hooks, so it must agree with Key's
  // values and with kPowerKey.
  int key;  // 0-4 the five keys (Key's order), 5 the power key
  int x, y, w, h;
  const char* label;
};
// On the front panel, in panel pixels: power on top, the keys as a cross.
constexpr Button kButtons[] = {
    {5, 410, 12, 80, 26, "Power"}, {1, 435, 66, 30, 30, "\u25B2"}, {3, 402, 99, 30, 30, "\u25C0"},
    {0, 435, 99, 30, 30, "OK"},    {4, 468, 99, 30, 30, "\u25B6"}, {2, 435, 132, 30, 30, "\u25BC"},
};

constexpr uint32_t kBack = 0x202428, kKeyUp = 0x4A5058, kKeyDown = 0xD0D8E0, kPowerUp = 0x803030,
                   kLabel = 0xF0F0F0, kDim = 0x9098A0;

// Same thresholds as short_number(), but with units for the status line: 2500 reads "2.5 kHz".
// Negative values would stay in plain Hz, as no absolute value is taken.
std::string hz_text(double v) {
  char buf[32];
  if (v >= 1e6)
    std::snprintf(buf, sizeof buf, "%g MHz", v / 1e6);
  else if (v >= 1e3)
    std::snprintf(buf, sizeof buf, "%g kHz", v / 1e3);
  else
    std::snprintf(buf, sizeof buf, "%g Hz", v);
  return buf;
}

void set_colour(SDL_Renderer* r, uint32_t rgb, uint8_t alpha = 255) {
  // Splits 0xRRGGBB into its bytes. The casts drop the higher bits. Alpha takes effect because
  // open() turns blending on for the renderer.
  SDL_SetRenderDrawColor(r, static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                         static_cast<uint8_t>(rgb), alpha);
}

}  // namespace

// An earlier explicit close() does no harm here: it leaves the handles null and no key applied, so
// nothing is released twice.
Window::~Window() { close(); }

std::string Window::open(int scale) {
  // Ctrl-C is the run's business (it ends the run cleanly), not a window event.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // SDL would fall back to an invisible off-screen driver; a window nobody
  // can see is no window (unless SDL_VIDEODRIVER asks for it).
  const bool forced = std::getenv("SDL_VIDEODRIVER") != nullptr;
  // Checked before SDL_Init so that a missing display gets a plain message. Setting
  // SDL_VIDEODRIVER skips both this test and the driver test below, which lets a dummy driver be
  // used on purpose.
  if (!forced && std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr)
    return "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return std::string("cannot open a window: ") + SDL_GetError();
  const std::string driver = SDL_GetCurrentVideoDriver();
  // SDL_Init can succeed with a driver that shows nothing. No handle exists yet, so SDL_Quit alone
  // undoes the start.
  if (!forced && (driver == "offscreen" || driver == "dummy")) {
    SDL_Quit();
    return "no display (SDL found only its " + driver + " driver)";
  }
  window_ = SDL_CreateWindow("Zelvik3", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                             kWindowWidth * scale, kWindowHeight * scale, SDL_WINDOW_RESIZABLE);
  if (window_ == nullptr) {
    // The message is copied before close(), whose SDL calls could change what SDL_GetError()
    // returns.
    std::string e = std::string("cannot open a window: ") + SDL_GetError();
    close();
    return e;
  }
  renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (renderer_ == nullptr) {
    std::string e = std::string("cannot draw in the window: ") + SDL_GetError();
    close();
    return e;
  }
  SDL_SetWindowMinimumSize(window_, kWindowWidth, kWindowHeight);
  // SDL reads this hint when a texture is created, so it has to be set before texture_ is made
  // below.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");  // crisp pixels
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
  // The text is drawn at the window's resolution, from a real typeface: the
  // firmware's bitmap fonts cut the tops of letters and blur when scaled.
  if (TTF_Init() == 0) {
    // Remembers that TTF_Quit() is owed. A failure of the font library or the font file does not
    // fail open(): the window works without text, since text() returns at once when font_ is null.
    ttf_ = true;
    font_ = TTF_OpenFont(ZELVIK3_WINDOW_FONT, 11 * scale);
    font_px_ = 11 * scale;
  }
  if (font_ == nullptr)
    std::fprintf(stderr, "zelvik3-sim: no text in the window: cannot open the font %s\n",
                 ZELVIK3_WINDOW_FONT);
  // One texture is kept for the window's life and refilled for each frame. Its 16-bit format
  // matches the uint16_t pixels that draw() copies into it.
  texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STREAMING,
                               kWidth, kHeight);
  if (texture_ == nullptr) {
    std::string e = std::string("cannot draw in the window: ") + SDL_GetError();
    close();
    return e;
  }
  // The first frame also runs layout(), so key_at() has a valid scale and origin before the first
  // click is handled.
  draw();
  return {};
}

void Window::close() {
  // Keys the window held must not stay down after it is gone.
  for (int k = 0; k <= kPowerKey; ++k) {
    Feed& f = feeds_[static_cast<size_t>(k)];
    // Queued edges are dropped and held keys let go at once, without the minimum hold that
    // release_all() still respects. A clock event left over from drain() then finds an empty queue
    // and passes nothing on.
    f.edges.clear();
    if (!f.applied) continue;
    f.applied = false;
    if (k == kPowerKey)
      hooks_.hold_power_key(false);
    else
      hooks_.hold_key(static_cast<Key>(k), false);
  }
  // The order matters: the font has to be closed before TTF_Quit(), and the texture destroyed
  // before the renderer that owns it, which would otherwise free it first.
  if (font_ != nullptr) TTF_CloseFont(font_);
  font_ = nullptr;
  if (ttf_) TTF_Quit();
  ttf_ = false;
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  texture_ = nullptr;
  renderer_ = nullptr;
  window_ = nullptr;
  SDL_Quit();
}

// Describes the chosen input as a script line, such as "signal a <wave> 2.5k 1 0" with wave,
// frequency, peak-to-peak voltage and offset. The title, the help and the messages on stderr share
// it, so a change of format shows in all of them.
std::string Window::input_text() const {
  if (input_ == 2) {
    const auto& d = hooks_.digital();
    return d.counter ? "digital counter " + short_number(d.freq_hz)
                     : "digital const " + std::to_string(d.value);
  }
  const SignalCmd& s = hooks_.signal(input_ == 0 ? Channel::A : Channel::B);
  char buf[96];
  std::snprintf(buf, sizeof buf, "signal %c %s %s %g %g", input_ == 0 ? 'a' : 'b',
                kWaveNames[static_cast<int>(s.wave)].data(), short_number(s.freq_hz).c_str(), s.vpp,
                s.offset);
  return buf;
}

// Reads the current setting, changes a copy and applies the whole of it again, so the hooks hold
// the one lasting state. `what` is the letter from the key table. A letter with no meaning for the
// chosen input, such as 'o' for digital, applies the same setting again and still prints it.
void Window::change_input(char what, bool up) {
  if (input_ == 2) {
    auto d = hooks_.digital();
    if (what == 'w') d.counter = !d.counter;
    if (what == 'f') {
      // Setting a frequency selects the counter, just as setting a value below selects the
      // constant, so the key's effect shows without a press of W first.
      d.counter = true;
      d.freq_hz = step_125(d.freq_hz, up, 1, 10e6);
    }
    if (what == 'v') {
      d.counter = false;
      // The cast wraps within eight bits: 255 up gives 0, and 0 down gives 255.
      d.value = static_cast<uint8_t>(d.value + (up ? 1 : -1));
    }
    if (d.counter)
      hooks_.apply_digital_counter(DigitalCounterCmd{d.freq_hz});
    else
      hooks_.apply_digital_const(DigitalConstCmd{d.value});
  } else {
    SignalCmd s = hooks_.signal(input_ == 0 ? Channel::A : Channel::B);
    switch (what) {
      case 'w': {
        constexpr int kWaves = static_cast<int>(std::size(kWaveNames));
        // Down adds kWaves - 1 rather than subtracting 1, because % of a negative number is
        // negative in C++. From wave 0 it therefore reaches the last wave, not index -1.
        s.wave = static_cast<Wave>((static_cast<int>(s.wave) + (up ? 1 : kWaves - 1)) % kWaves);
        break;
      }
      case 'f':
        s.freq_hz = step_125(s.freq_hz, up, 1, 10e6);
        break;
      case 'v':
        s.vpp = step_125(s.vpp, up, 0.01, 50);
        break;
      case 'o':
        // Rounding to tenths keeps repeated steps exact. Without it, 0.1 added three times would
        // print or compare as slightly more than 0.3. An offset off the grid moves onto it.
        s.offset = std::round((s.offset + (up ? 0.1 : -0.1)) * 10) / 10;
        break;
    }
    // A periodic wave needs a frequency; the power-up input has none.
    if (s.freq_hz <= 0 && is_periodic(s.wave)) s.freq_hz = 1000;
    // Leaving DC with no amplitude would give a flat wave, so it gets 1 Vpp. DC itself may keep 0.
    if (s.vpp <= 0 && s.wave != Wave::Dc) s.vpp = 1;
    hooks_.apply_signal(s);
  }
  // Printed after the change is applied, from the hooks' state, so the line shows what was taken
  // over.
  std::fprintf(stderr, "window: %s\n", input_text().c_str());
  std::fflush(stderr);
}

void Window::screenshot() {
  // A new name each time: earlier screenshots are never replaced.
  std::string name, path;
  std::error_code ec;
  do {
    // The counter lives as long as the window and moves on even when a shot fails, so a later shot
    // starts after the last number tried. In an empty folder the first name is window-1.png.
    name = "window-" + std::to_string(++shot_number_);
    path = (std::filesystem::path(shots_dir_) / (name + ".png")).string();
  } while (std::filesystem::exists(path, ec));
  // Both helpers return an empty string for success. The shot is tried only if the folder could be
  // prepared, and the first error is the one printed.
  std::string e = prepare_shots_dir(shots_dir_);
  if (e.empty()) e = take_shot(hooks_, shots_dir_, name);
  if (e.empty())
    std::fprintf(stderr, "screenshot: %s\n", path.c_str());
  else
    std::fprintf(stderr, "screenshot: %s\n", e.c_str());
  std::fflush(stderr);
}

std::span<const Window::KeyRow> Window::keys() {
  constexpr int kOk = static_cast<int>(Key::Ok), kUp = static_cast<int>(Key::Up),
                kDown = static_cast<int>(Key::Down), kLeft = static_cast<int>(Key::Left),
                kRight = static_cast<int>(Key::Right);
  // A row holds the two help texts, its keys with the value each passes on, the action, and
  // whether the action also hears the key go up. The typed_key rows need that last flag: without
  // it the release would be filtered out in pump() and the key would stay down. The array is
  // static, so the returned span stays valid.
  static const KeyRow kRows[] = {
      {"F1, h, ?",
       "this help (again: closes it)",
       {{{SDLK_F1}, {SDLK_h}, {SDLK_QUESTION}, {SDLK_SLASH, 0, true}}},
       &Window::toggle_help},
      {"arrows, Enter",
       "Left, Right, Up, Down, OK",
       {{{SDLK_LEFT, kLeft},
         {SDLK_RIGHT, kRight},
         {SDLK_UP, kUp},
         {SDLK_DOWN, kDown},
         {SDLK_RETURN, kOk},
         {SDLK_KP_ENTER, kOk}}},
       &Window::typed_key,
       true},
      {"P",
       "the power key (held: off; pressed: on)",
       {{{SDLK_p, kPowerKey}}},
       &Window::typed_key,
       true},
      {"Tab, Shift+Tab", "choose the input: A, B, digital", {{{SDLK_TAB}}}, &Window::next_input},
      {"W, Shift+W", "next / previous wave", {{{SDLK_w, 'w'}}}, &Window::input_key},
      {"F, Shift+F", "frequency up / down", {{{SDLK_f, 'f'}}}, &Window::input_key},
      {"V, Shift+V", "amplitude (digital: value)", {{{SDLK_v, 'v'}}}, &Window::input_key},
      {"O, Shift+O", "offset +0.1 V / -0.1 V", {{{SDLK_o, 'o'}}}, &Window::input_key},
      {"F12 or S", "screenshot (path printed)", {{{SDLK_F12}, {SDLK_s}}}, &Window::shot_key},
      {"Esc", "close this help, else quit", {{{SDLK_ESCAPE}}}, &Window::escape_key},
  };
  return kRows;
}

void Window::toggle_help(int, bool, bool) { help_ = !help_; }

void Window::next_input(int, bool, bool shift) {
  // Adding 2 modulo 3 steps back by one without going negative: from A (0), Shift+Tab gives 2, the
  // digital input.
  input_ = (input_ + (shift ? 2 : 1)) % 3;
  std::fprintf(stderr, "window: the keys set %s\n", input_text().c_str());
  std::fflush(stderr);
}

void Window::input_key(int what, bool, bool shift) {
  change_input(static_cast<char>(what), !shift);
}

void Window::shot_key(int, bool, bool) { screenshot(); }

void Window::escape_key(int, bool, bool) {
  if (help_)
    help_ = false;  // Esc first closes the help
  else
    quit_ = true;
}

void Window::typed_key(int key, bool down, bool) {
  bool& typed = typed_[static_cast<size_t>(key)];
  // Ignores an edge that changes nothing. After release_all() has cleared typed_, the real key-up
  // that arrives later ends here.
  if (typed == down) return;
  typed = down;
  feed(key, down);
}

void Window::feed(int key, bool down) {
  Feed& f = feeds_[static_cast<size_t>(key)];
  // Compares with the newest queued edge, or with what the board sees if none is queued. Queued
  // edges therefore alternate, and a key pressed by both mouse and keyboard is queued once.
  const bool last = f.edges.empty() ? f.applied : f.edges.back();
  if (last == down) return;
  // More taps than the scan can take in a second are a burst, not presses.
  if (f.edges.size() >= 8) return;
  f.edges.push_back(down);
  drain(key);
}

// Passes the user's edges on in order, each press held and each release kept
// long enough for the key scan to see it: a 50 ms tap counts once, a held key
// repeats as on the scope.
void Window::drain(int key) {
  Feed& f = feeds_[static_cast<size_t>(key)];
  board::Clock& clock = board_.clock();
  while (!f.edges.empty()) {
    // The wait depends on the state being left: 150 ms down, 250 ms up. A key pressed at 1000 ms
    // after a long rest goes down at once; released at 1050 it goes up at 1150, and a press at
    // 1100 gets through at 1400. As `since` starts at 0, a press in the first 250 ms of virtual
    // time waits too.
    const board::Time due = f.since + (f.applied ? kMinKeyHold : kMinKeyRelease);
    if (clock.now() < due) {
      // One pending event per key is enough, since it calls drain() again and that schedules the
      // next. Without the flag, each edge added during a wait would schedule another.
      if (!f.armed) {
        f.armed = true;
        clock.schedule_at(due, [this, key] {
          feeds_[static_cast<size_t>(key)].armed = false;
          drain(key);
        });
      }
      return;
    }
    f.applied = f.edges.front();
    f.edges.pop_front();
    // Restarting the interval makes the next queued edge wait its own full time, so a press and
    // its release do not reach the board at the same instant.
    f.since = clock.now();
    if (key == kPowerKey)
      hooks_.hold_power_key(f.applied);
    else
      hooks_.hold_key(static_cast<Key>(key), f.applied);
  }
}

// Goes through feed(), so a press still in the queue reaches the board and is held its minimum
// time before the release. Clearing clicked_ makes the later mouse-up do nothing.
void Window::release_all() {
  for (int k = 0; k <= kPowerKey; ++k) {
    typed_[static_cast<size_t>(k)] = false;
    feed(k, false);
  }
  clicked_ = -1;
}

void Window::layout() {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  // The smaller ratio keeps the proportions and leaves bars on the other sides. At 1200 x 544 the
  // ratios to 500 x 272 are 2.4 and 2, so the scale is 2, left_ is 100 and top_ is 0.
  scale_ = std::max(0.25, std::min(static_cast<double>(w) / kWindowWidth,
                                   static_cast<double>(h) / kWindowHeight));
  // Floored to whole pixels, so the casts to int in draw() lose nothing.
  left_ = std::floor((w - kWindowWidth * scale_) / 2);
  top_ = std::floor((h - kWindowHeight * scale_) / 2);
  const int px = std::max(6, static_cast<int>(std::lround(11 * scale_)));
  // font_px_ changes only when the new size was accepted, so a failed change is tried again on the
  // next frame. An unchanged size costs no call.
  if (font_ != nullptr && px != font_px_ && TTF_SetFontSize(font_, px) == 0) font_px_ = px;
}

int Window::key_at(int x, int y) const {
  // Mouse positions are in window points; the renderer may have more pixels.
  int ww = 0, wh = 0, rw = 0, rh = 0;
  // For a renderer with twice the window's size in each direction, a click at point 300 is pixel
  // 600. A zero window size would divide by zero, so the position is then used as it is.
  SDL_GetWindowSize(window_, &ww, &wh);
  SDL_GetRendererOutputSize(renderer_, &rw, &rh);
  const double px = ww > 0 ? x * static_cast<double>(rw) / ww : x;
  const double py = wh > 0 ? y * static_cast<double>(rh) / wh : y;
  // The inverse of the mapping used for drawing, with the values of the last layout(). The bounds
  // below leave out the right and bottom edges.
  const double lx = (px - left_) / scale_, ly = (py - top_) / scale_;
  for (const Button& b : kButtons)
    if (lx >= b.x && lx < b.x + b.w && ly >= b.y && ly < b.y + b.h) return b.key;
  return -1;
}

// Text at panel position (x, y) (its top left, or its centre), drawn at the
// window's resolution over a known background.
void Window::text(const std::string& s, double x, double y, uint32_t rgb, uint32_t back_rgb,
                  bool centred) {
  // An empty string is skipped because there is nothing to render.
  if (font_ == nullptr || s.empty()) return;
  const SDL_Color fg{static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                     static_cast<uint8_t>(rgb), 255};
  const SDL_Color bg{static_cast<uint8_t>(back_rgb >> 16), static_cast<uint8_t>(back_rgb >> 8),
                     static_cast<uint8_t>(back_rgb), 255};
  // Shaded text comes as an opaque box filled with `bg`, so back_rgb must match what is already
  // drawn there, or a rectangle shows around the letters.
  SDL_Surface* surface = TTF_RenderUTF8_Shaded(font_, s.c_str(), fg, bg);
  if (surface == nullptr) return;
  SDL_Texture* t = SDL_CreateTextureFromSurface(renderer_, surface);
  // Only the position is scaled. The size is the surface's own, because layout() already set the
  // font for this scale. Both must be read before the surface is freed.
  SDL_Rect dst{static_cast<int>(std::lround(left_ + x * scale_)),
               static_cast<int>(std::lround(top_ + y * scale_)), surface->w, surface->h};
  if (centred) {
    dst.x -= surface->w / 2;
    dst.y -= surface->h / 2;
  }
  SDL_FreeSurface(surface);
  if (t == nullptr) return;
  SDL_RenderCopy(renderer_, t, nullptr, &dst);
  SDL_DestroyTexture(t);
}

std::array<std::string, 2> Window::status_lines() const {
  // Virtual time, not wall time: it stands still while the clock does.
  char first[96];
  std::snprintf(first, sizeof first, "power %s    virtual time %.1f s",
                hooks_.powered() ? "on" : "off",
                static_cast<double>(board_.clock().now()) / board::kUnitsPerSecond);
  std::string second;
  if (input_ == 2) {
    const auto& d = hooks_.digital();
    second = "keys set digital: " +
             (d.counter ? "counter " + hz_text(d.freq_hz) : "const " + std::to_string(d.value));
  } else {
    // The frequency of a periodic wave, the amplitude of all but DC.
    const SignalCmd& s = hooks_.signal(input_ == 0 ? Channel::A : Channel::B);
    second = std::string("keys set ") + (input_ == 0 ? "A: " : "B: ") +
             kWaveNames[static_cast<int>(s.wave)].data();
    char buf[64];
    if (is_periodic(s.wave)) second += " " + hz_text(s.freq_hz);
    if (s.wave != Wave::Dc) {
      std::snprintf(buf, sizeof buf, " %g Vpp", s.vpp);
      second += buf;
    }
    std::snprintf(buf, sizeof buf, " offset %g V", s.offset);
    second += buf;
  }
  // While waiting for power the first line gives instructions instead, and the second still tells
  // which input is set.
  if (waiting_power_) return {"power off    P or Power switches the scope on, Esc quits", second};
  return {first, second};
}

bool Window::pump() {
  if (window_ == nullptr) return false;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:
        return false;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        // A held key repeats as on the scope through the key scan, not here.
        const bool down = e.type == SDL_KEYDOWN, shift = (e.key.keysym.mod & KMOD_SHIFT) != 0;
        const auto hit = zelvik3::host::find_key(keys(), e.key.keysym.sym, shift);
        // Drops keys not in the table, the system's auto-repeat, and releases of rows that act on
        // the press alone. Without the last test, F1 would open the help on the way down and close
        // it on the way up.
        if (!hit || (down && e.key.repeat != 0) || (!down && !hit.row->both_edges)) break;
        (this->*hit.row->action)(hit.arg, down, shift);
        if (quit_) return false;
        break;
      }
      case SDL_MOUSEBUTTONDOWN:
        // A second press is ignored while a panel key is held, so clicked_ always names the one
        // key that needs releasing. A click beside the buttons leaves it at -1.
        if (e.button.button == SDL_BUTTON_LEFT && clicked_ < 0) {
          clicked_ = key_at(e.button.x, e.button.y);
          if (clicked_ >= 0) feed(clicked_, true);
        }
        break;
      case SDL_MOUSEBUTTONUP:
        // Releases the key that was pressed, wherever the pointer is now, so dragging off a button
        // cannot leave it down.
        if (e.button.button == SDL_BUTTON_LEFT && clicked_ >= 0) {
          feed(clicked_, false);
          clicked_ = -1;
        }
        break;
      case SDL_WINDOWEVENT:
        // Focus lost: the window no longer sees the keys going up.
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) release_all();
        break;
      default:
        break;
    }
  }
  draw();
  return true;
}

bool Window::wait_for_power_on() {
  if (window_ == nullptr) return false;
  waiting_power_ = true;
  bool on = false, quit = false;
  // Runs on wall time, one frame about every 16 ms, and touches no board key. The power press is
  // reported by the return value and never enters the queue.
  while (!on && !quit) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (e.type == SDL_QUIT) quit = true;
      if (e.type == SDL_KEYDOWN) {
        // The table's quit and power keys; the rest wait for the power.
        const auto hit = zelvik3::host::find_key(keys(), e.key.keysym.sym, false);
        // Actions are compared, not called, so Esc quits here even while the help is shown.
        if (hit && hit.row->action == &Window::escape_key) quit = true;
        if (hit && hit.row->action == &Window::typed_key && hit.arg == kPowerKey) on = true;
      }
      if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_LEFT &&
          key_at(e.button.x, e.button.y) == kPowerKey)
        on = true;
    }
    draw();
    SDL_Delay(16);
  }
  // Cleared before returning so that the next frame shows the live screen and the normal status
  // line again.
  waiting_power_ = false;
  // The press that switched on is the power-on hold itself; its release must
  // not reach the new run as a key of its own.
  SDL_FlushEvents(SDL_KEYDOWN, SDL_MOUSEBUTTONUP);
  return on;
}

void Window::draw_panel() {
  for (const Button& b : kButtons) {
    // Shows what the board sees, not what the mouse does: a 50 ms tap stays lit for its full 150
    // ms of virtual time.
    const bool down = feeds_[static_cast<size_t>(b.key)].applied;
    const uint32_t fill = down ? kKeyDown : b.key == kPowerKey ? kPowerUp : kKeyUp;
    set_colour(renderer_, fill);
    const SDL_Rect r{static_cast<int>(std::lround(left_ + b.x * scale_)),
                     static_cast<int>(std::lround(top_ + b.y * scale_)),
                     static_cast<int>(std::lround(b.w * scale_)),
                     static_cast<int>(std::lround(b.h * scale_))};
    SDL_RenderFillRect(renderer_, &r);
    text(b.label, b.x + b.w / 2.0, b.y + b.h / 2.0, down ? 0x000000 : kLabel, fill, true);
  }
  text("F1: keys", 410, 180, kDim, kBack);
  text("S: shot", 410, 196, kDim, kBack);
  text("Esc: quit", 410, 212, kDim, kBack);
  const auto lines = status_lines();
  text(lines[0], 4, 241, kLabel, kBack);
  text(lines[1], 4, 256, kLabel, kBack);
}

void Window::draw_help() {
  constexpr int kLine = 16, kTop = 14, kLeft = 10, kRight = 392;
  // One line more than the table, for the "now" row. A new table row makes the box taller by 16
  // panel pixels.
  const int kLines = static_cast<int>(keys().size()) + 1;
  set_colour(renderer_, 0x000000, 200);
  // The box runs from x = 4 to 392, inside the 400-pixel screen, so it leaves the front panel's
  // buttons uncovered.
  const SDL_Rect r{static_cast<int>(std::lround(left_ + (kLeft - 6) * scale_)),
                   static_cast<int>(std::lround(top_ + (kTop - 4) * scale_)),
                   static_cast<int>(std::lround((kRight - kLeft + 6) * scale_)),
                   static_cast<int>(std::lround((kLines * kLine + 8) * scale_))};
  SDL_RenderFillRect(renderer_, &r);
  // The text's background: the dimmed panel is near enough black.
  int top = kTop;
  for (const KeyRow& row : keys()) {
    text(row.keys, kLeft, top, 0xFFFF00, 0x000000);
    text(row.help, kLeft + 106, top, 0xFFFFFF, 0x000000);
    top += kLine;
  }
  text("now", kLeft, top, 0xFFFF00, 0x000000);
  text(input_text(), kLeft + 106, top, 0x00FFFF, 0x000000);
}

void Window::draw() {
  char title[128];
  std::snprintf(title, sizeof title, "Zelvik3 - %.3f s - power %s - %s - F1: keys",
                static_cast<double>(board_.clock().now()) / board::kUnitsPerSecond,
                hooks_.powered() ? "on" : "off", input_text().c_str());
  // The window system is asked to change the title only when the text differs, which saves a call
  // per frame while the virtual clock stands.
  if (title_ != title) {
    title_ = title;
    SDL_SetWindowTitle(window_, title);
  }
  layout();
  set_colour(renderer_, 0x000000);
  SDL_RenderClear(renderer_);
  set_colour(renderer_, kBack);
  const SDL_Rect all{static_cast<int>(left_), static_cast<int>(top_),
                     static_cast<int>(std::lround(kWindowWidth * scale_)),
                     static_cast<int>(std::lround(kWindowHeight * scale_))};
  SDL_RenderFillRect(renderer_, &all);
  const SDL_Rect screen{static_cast<int>(left_), static_cast<int>(top_),
                        static_cast<int>(std::lround(kWidth * scale_)),
                        static_cast<int>(std::lround(kHeight * scale_))};
  // The screen is drawn dark while waiting for power, when no pixels are to be had, or when their
  // number is not 400 x 240 = 96000. The last test protects the copy below from reading past the
  // end.
  if (!waiting_power_ && hooks_.panel_pixels(pixels_) &&
      pixels_.size() == static_cast<size_t>(kWidth * kHeight)) {
    // Screen row 0 is the bottom line; the window's first row is the top.
    flipped_.resize(pixels_.size());
    for (int y = 0; y < kHeight; ++y)
      std::copy_n(&pixels_[static_cast<size_t>((kHeight - 1 - y) * kWidth)], kWidth,
                  &flipped_[static_cast<size_t>(y * kWidth)]);
    // The pitch is in bytes: 400 pixels of two bytes are 800. The copy to `screen` then does the
    // scaling.
    SDL_UpdateTexture(texture_, nullptr, flipped_.data(), kWidth * 2);
    SDL_RenderCopy(renderer_, texture_, nullptr, &screen);
  } else {
    set_colour(renderer_, 0x101010);
    SDL_RenderFillRect(renderer_, &screen);
  }
  // Drawn after the screen so that its translucent box darkens the picture beneath it.
  if (help_) draw_help();
  draw_panel();
  SDL_RenderPresent(renderer_);
}

}  // namespace sim
