#include "window.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {
constexpr int kWidth = 400, kHeight = 240;
}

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
  SDL_RenderSetLogicalSize(renderer_, kWidth, kHeight);
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");  // crisp pixels
  texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STREAMING,
                               kWidth, kHeight);
  if (texture_ == nullptr) {
    std::string e = std::string("cannot draw in the window: ") + SDL_GetError();
    close();
    return e;
  }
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
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  texture_ = nullptr;
  renderer_ = nullptr;
  window_ = nullptr;
  SDL_Quit();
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
        if (e.key.keysym.sym == SDLK_ESCAPE) return false;
        if (e.key.repeat == 0) handle_key(e.key.keysym.sym, true);
        break;
      case SDL_KEYUP:
        handle_key(e.key.keysym.sym, false);
        break;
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

void Window::draw() {
  char title[128];
  std::snprintf(title, sizeof title, "Zelvik3 - %.3f s - power %s",
                static_cast<double>(board_.clock().now()) / board::kUnitsPerSecond,
                hooks_.powered() ? "on" : "off");
  if (title_ != title) {
    title_ = title;
    SDL_SetWindowTitle(window_, title);
  }
  if (hooks_.panel_pixels(pixels_) && pixels_.size() == static_cast<size_t>(kWidth * kHeight)) {
    // Screen row 0 is the bottom line; the window's first row is the top.
    flipped_.resize(pixels_.size());
    for (int y = 0; y < kHeight; ++y)
      std::copy_n(&pixels_[static_cast<size_t>((kHeight - 1 - y) * kWidth)], kWidth,
                  &flipped_[static_cast<size_t>(y * kWidth)]);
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
