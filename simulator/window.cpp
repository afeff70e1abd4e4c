/*
 * Shows the panel in an SDL window and turns key presses into calls on the model hooks. pump()
 * drives it: it drains the SDL events, offers a key press to handle_tool_key() and, if that does
 * not take it, to handle_key(), then calls draw() for a new frame. held_ and power_held_ remember
 * which board keys the window holds down, so that close() can let them go. draw() turns the panel
 * picture upside down into flipped_, where draw_help() may write over it, and sends that to the
 * texture. Until open() has succeeded, pump() just returns false.
 */
#include "window.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "fonts.h"
#include "screenshot.h"

namespace sim {

namespace {
// The panel in pixels. The texture, the logical size and the index arithmetic on flipped_ all rest
// on these two.
constexpr int kWidth = 400, kHeight = 240;

// draw_help() sizes its box from the number of rows and does not clip it: with 14 pixels a line,
// more than 14 rows would run past the bottom of the picture.
const char* const kHelp[][2] = {
    {"F1, h, ?", "this help (again: closes it)"},
    {"arrows, Enter", "Left, Right, Up, Down, OK"},
    {"P", "the power key (hold it)"},
    {"Tab", "choose the input: A, B, digital"},
    {"W, Shift+W", "next / previous wave"},
    {"F, Shift+F", "frequency up / down"},
    {"V, Shift+V", "amplitude (digital: value)"},
    {"O, Shift+O", "offset +0.1 V / -0.1 V"},
    {"F12 or S", "screenshot (path printed)"},
    {"Esc", "quit"},
};

// The next value of a 1-2-5 series up or down from `v`, within [lo, hi].
double step_125(double v, bool up, double lo, double hi) {
  // Zero has no decade. Up enters the series at `lo`; down gives 0, which may lie below `lo`.
  if (v <= 0) return up ? lo : 0;
  // The small addition keeps an exact power of ten in its own decade when log10 comes out a hair
  // too low.
  const double decade = std::pow(10.0, std::floor(std::log10(v) + 1e-9));
  const double m = v / decade;
  const double steps[] = {1, 2, 5, 10};
  double next = v;
  // 2000 is 2 x 1000, so up gives 5000; 5000 goes to 10 x 1000. The 1e-9 margin keeps a value a
  // rounding error below a step from landing on that same step.
  if (up) {
    for (double s : steps)
      if (s > m + 1e-9) {
        next = s * decade;
        break;
      }
  } else {
    // 1000 has no smaller step in its decade and becomes 500, while 3000 finds 2 x 1000.
    next = 0.5 * decade;  // below 1 x decade: 5 of the decade under it
    for (int i = 3; i >= 0; --i)
      if (steps[i] < m - 1e-9) {
        next = steps[i] * decade;
        break;
      }
  }
  return std::clamp(next, lo, hi);
}

// "2.5k", "1M", "50": the script's own way of writing a number.
std::string short_number(double v) {
  // %g keeps six significant digits, so 1234567 comes out as 1.23457M.
  char buf[32];
  if (std::fabs(v) >= 1e6)
    std::snprintf(buf, sizeof buf, "%gM", v / 1e6);
  else if (std::fabs(v) >= 1e3)
    std::snprintf(buf, sizeof buf, "%gk", v / 1e3);
  else
    std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Text in the firmware's small font into a top-row-first RGB565 picture.
int put_text(std::vector<uint16_t>& px, int x, int top, const char* text, uint16_t color) {
  const FONT_INFO& f = lucidaConsole10ptFontInfo;
  for (const char* c = text; *c != 0; ++c) {
    // A character the font lacks is left out and takes no width.
    if (*c < f.FirstChar || *c > f.LastChar) continue;
    const FONT_CHAR_INFO& g = f.FontTable[*c - f.FirstChar];
    for (int col = 0; col < g.width; ++col, ++x) {
      for (int row = 0; row < f.Height; ++row) {
        // Glyphs are stored column by column, HeightBytes to a column, the highest bit first. Row
        // 10 is bit 0x20 of the column's second byte.
        const uint8_t byte = f.FontBitmaps[g.start + col * f.HeightBytes + row / 8];
        if ((byte & (0x80u >> (row % 8))) == 0) continue;
        // Font row 0 is the bottom of the glyph, but the picture counts rows from the top.
        const int y = top + f.Height - 1 - row;
        if (x >= 0 && x < kWidth && y >= 0 && y < kHeight)
          px[static_cast<size_t>(y * kWidth + x)] = color;
      }
    }
    x += f.FontSpace;
  }
  return x;
}

}  // namespace

Window::~Window() { close(); }

std::string Window::open(int scale) {
  // Ctrl-C is the run's business (it ends the run cleanly), not a window event.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // SDL would fall back to an invisible off-screen driver; a window nobody
  // can see is no window (unless SDL_VIDEODRIVER asks for it).
  const bool forced = std::getenv("SDL_VIDEODRIVER") != nullptr;
  if (!forced && std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr)
    return "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return std::string("cannot open a window: ") + SDL_GetError();
  const std::string driver = SDL_GetCurrentVideoDriver();
  // Nothing but SDL itself has been started here, so SDL_Quit() is enough; the failures further
  // down go through close(), which frees what exists so far.
  if (!forced && (driver == "offscreen" || driver == "dummy")) {
    SDL_Quit();
    return "no display (SDL found only its " + driver + " driver)";
  }
  window_ = SDL_CreateWindow("Zelvik3", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                             kWidth * scale, kHeight * scale, SDL_WINDOW_RESIZABLE);
  if (window_ == nullptr) {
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
  // Drawing stays in panel pixels; SDL scales it to the window and keeps the proportions when the
  // user resizes it.
  SDL_RenderSetLogicalSize(renderer_, kWidth, kHeight);
  // SDL reads this hint when a texture is created, so it has to come before SDL_CreateTexture().
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");  // crisp pixels
  texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STREAMING,
                               kWidth, kHeight);
  if (texture_ == nullptr) {
    std::string e = std::string("cannot draw in the window: ") + SDL_GetError();
    close();
    return e;
  }
  // Gives the new window a picture before the first pump().
  draw();
  return {};
}

void Window::close() {
  // Keys the window held must not stay down after it is gone.
  for (int k = 0; k < 5; ++k)
    if (held_[k]) {
      held_[k] = false;
      hooks_.hold_key(static_cast<Key>(k), false);
    }
  if (power_held_) {
    power_held_ = false;
    hooks_.hold_power_key(false);
  }
  // In the reverse order of creation, as the texture belongs to the renderer and the renderer to
  // the window.
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  // With the pointers cleared, close() can run again from the destructor, and is_open() and pump()
  // report the window as gone.
  texture_ = nullptr;
  renderer_ = nullptr;
  window_ = nullptr;
  SDL_Quit();
}

std::string Window::input_text() const {
  if (input_ == 2) {
    const auto& d = hooks_.digital();
    return d.counter ? "digital counter " + short_number(d.freq_hz)
                     : "digital const " + std::to_string(d.value);
  }
  const SignalCmd& s = hooks_.signal(input_ == 0 ? Channel::A : Channel::B);
  char buf[96];
  // The Wave value is the index into kWaveNames, and %s needs those names to end in a zero byte.
  std::snprintf(buf, sizeof buf, "signal %c %s %s %g %g", input_ == 0 ? 'a' : 'b',
                kWaveNames[static_cast<int>(s.wave)].data(), short_number(s.freq_hz).c_str(), s.vpp,
                s.offset);
  return buf;
}

void Window::change_input(char what, bool up) {
  if (input_ == 2) {
    // A copy is changed and then applied as a command, so the model's own state is touched only
    // through the hooks.
    auto d = hooks_.digital();
    if (what == 'w') d.counter = !d.counter;
    if (what == 'f') {
      // Setting a frequency selects the counter, just as setting a value below selects the
      // constant.
      d.counter = true;
      d.freq_hz = step_125(d.freq_hz, up, 1, 10e6);
    }
    if (what == 'v') {
      d.counter = false;
      // The cast wraps the value: 255 up gives 0, and 0 down gives 255.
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
        // Adding kWaves - 1 is one step back without a negative remainder: from wave 0 it lands on
        // the last one.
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
        // Rounded to tenths so that repeated steps do not drift: 0.2 + 0.1 is stored as 0.3, not
        // as 0.30000000000000004.
        s.offset = std::round((s.offset + (up ? 0.1 : -0.1)) * 10) / 10;
        break;
    }
    // A periodic wave needs a frequency; the power-up input has none.
    if (s.freq_hz <= 0 && is_periodic(s.wave)) s.freq_hz = 1000;
    // A wave other than Dc would be flat without an amplitude. Stepping down from 0 therefore ends
    // at 1 V as well.
    if (s.vpp <= 0 && s.wave != Wave::Dc) s.vpp = 1;
    hooks_.apply_signal(s);
  }
  // Read back through input_text() after applying, so the line shows what the hooks now hold.
  std::fprintf(stderr, "window: %s\n", input_text().c_str());
  std::fflush(stderr);
}

void Window::screenshot() {
  // A new name each time: earlier screenshots are never replaced.
  std::string name, path;
  std::error_code ec;
  // With `ec`, exists() returns false on an error and does not throw, so an unreadable folder ends
  // the search.
  do {
    name = "window-" + std::to_string(++shot_number_);
    path = (std::filesystem::path(shots_dir_) / (name + ".png")).string();
  } while (std::filesystem::exists(path, ec));
  std::string e = prepare_shots_dir(shots_dir_);
  if (e.empty()) e = take_shot(hooks_, shots_dir_, name);
  if (e.empty())
    std::fprintf(stderr, "screenshot: %s\n", path.c_str());
  else
    std::fprintf(stderr, "screenshot: %s\n", e.c_str());
  std::fflush(stderr);
}

bool Window::handle_tool_key(int sym, bool shift) {
  switch (sym) {
    case SDLK_F1:
    case SDLK_h:
    case SDLK_QUESTION:
      help_ = !help_;
      return true;
    // SDL gives the key without its modifiers, so on layouts with ? above the slash it arrives as
    // a slash with Shift.
    case SDLK_SLASH:
      if (!shift) return false;
      help_ = !help_;
      return true;
    case SDLK_TAB:
      // Modulo 3, adding 2 is one step back: Shift+Tab goes from A to digital.
      input_ = (input_ + (shift ? 2 : 1)) % 3;
      std::fprintf(stderr, "window: the keys set %s\n", input_text().c_str());
      std::fflush(stderr);
      return true;
    case SDLK_w:
    case SDLK_f:
    case SDLK_v:
    case SDLK_o:
      // SDL's codes for letter keys are the lower-case ASCII letters, the very characters
      // change_input() compares with.
      change_input(static_cast<char>(sym), !shift);
      return true;
    case SDLK_F12:
    case SDLK_s:
      screenshot();
      return true;
    default:
      return false;
  }
}

void Window::handle_key(int sym, bool down) {
  int key = -1;
  switch (sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      key = static_cast<int>(Key::Ok);
      break;
    case SDLK_UP:
      key = static_cast<int>(Key::Up);
      break;
    case SDLK_DOWN:
      key = static_cast<int>(Key::Down);
      break;
    case SDLK_LEFT:
      key = static_cast<int>(Key::Left);
      break;
    case SDLK_RIGHT:
      key = static_cast<int>(Key::Right);
      break;
    case SDLK_p:
      if (power_held_ != down) {
        power_held_ = down;
        hooks_.hold_power_key(down);
      }
      return;
    default:
      return;
  }
  // The hooks hear of real changes only. Enter and keypad Enter share one slot, so with both down
  // the first release lets OK go.
  if (held_[key] == down) return;
  held_[key] = down;
  hooks_.hold_key(static_cast<Key>(key), down);
}

bool Window::pump() {
  if (window_ == nullptr) return false;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:
        return false;
      case SDL_KEYDOWN:
        if (e.key.keysym.sym == SDLK_ESCAPE) {
          if (!help_) return false;
          help_ = false;  // Esc first closes the help
          break;
        }
        // Repeats are dropped, so a held W moves on by one wave only. Releases skip the tool keys,
        // and handle_key() ignores those it does not map.
        if (e.key.repeat == 0 &&
            !handle_tool_key(e.key.keysym.sym, (e.key.keysym.mod & KMOD_SHIFT) != 0))
          handle_key(e.key.keysym.sym, true);
        break;
      case SDL_KEYUP:
        handle_key(e.key.keysym.sym, false);
        break;
      // The releases go through handle_key(), which maps each symbol back to a Key. The order of
      // the symbols must match the values of Key, or the wrong slot would be cleared.
      case SDL_WINDOWEVENT:
        // Focus lost: the window no longer sees the key going up.
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
          for (int k = 0; k < 5; ++k)
            if (held_[k])
              handle_key(k == 0   ? SDLK_RETURN
                         : k == 1 ? SDLK_UP
                         : k == 2 ? SDLK_DOWN
                         : k == 3 ? SDLK_LEFT
                                  : SDLK_RIGHT,
                         false);
        break;
      default:
        break;
    }
  }
  draw();
  return true;
}

void Window::draw_help() {
  constexpr int kLine = 14, kTop = 20, kLeft = 10, kRight = 330;
  constexpr int kLines = static_cast<int>(sizeof kHelp / sizeof kHelp[0]) + 1;
  for (int y = kTop - 6; y < kTop + kLines * kLine + 4; ++y)
    for (int x = kLeft - 4; x < kRight; ++x) {
      uint16_t& p = flipped_[static_cast<size_t>(y * kWidth + x)];
      // The shift pushes low bits of red and green into the next colour's field, and the mask
      // removes them: white, 0xFFFF, becomes 0x39E7.
      p = static_cast<uint16_t>((p >> 2) & 0x39E7);  // the panel dimmed to a quarter
    }
  int top = kTop;
  for (const auto& row : kHelp) {
    put_text(flipped_, kLeft, top, row[0], 0xFFE0);
    put_text(flipped_, kLeft + 106, top, row[1], 0xFFFF);
    top += kLine;
  }
  put_text(flipped_, kLeft, top, "now", 0xFFE0);
  put_text(flipped_, kLeft + 106, top, input_text().c_str(), 0x07FF);
}

void Window::draw() {
  char title[128];
  std::snprintf(title, sizeof title, "Zelvik3 - %.3f s - power %s - %s - F1: keys",
                static_cast<double>(board_.clock().now()) / board::kUnitsPerSecond,
                hooks_.powered() ? "on" : "off", input_text().c_str());
  // The title is set only when its text differs, not at each frame.
  if (title_ != title) {
    title_ = title;
    SDL_SetWindowTitle(window_, title);
  }
  // No picture, or one of another size, leaves a plain grey window; the row copy below relies on
  // exactly kWidth * kHeight pixels. The help is drawn only over a picture.
  if (hooks_.panel_pixels(pixels_) && pixels_.size() == static_cast<size_t>(kWidth * kHeight)) {
    // Screen row 0 is the bottom line; the window's first row is the top.
    flipped_.resize(pixels_.size());
    for (int y = 0; y < kHeight; ++y)
      std::copy_n(&pixels_[static_cast<size_t>((kHeight - 1 - y) * kWidth)], kWidth,
                  &flipped_[static_cast<size_t>(y * kWidth)]);
    if (help_) draw_help();
    // The last argument is the length of a row in bytes, two per RGB565 pixel.
    SDL_UpdateTexture(texture_, nullptr, flipped_.data(), kWidth * 2);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
  } else {
    SDL_SetRenderDrawColor(renderer_, 32, 32, 32, 255);
    SDL_RenderClear(renderer_);
  }
  SDL_RenderPresent(renderer_);
}

}  // namespace sim
