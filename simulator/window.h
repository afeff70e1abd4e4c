// The simulator's window (SDL2): the panel scaled up, arrow keys and Enter
// for the five keys, P for the power key, the title showing virtual time and
// the power state. Everything runs on the firmware's thread: pump() is called
// from a clock event.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "board.h"
#include "model_hooks.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace sim {

class Window {
 public:
  Window(board::Board& b, ModelHooks& hooks) : board_(b), hooks_(hooks) {}
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Empty on success, else why no window could be opened (no display).
  std::string open(int scale);
  bool is_open() const { return window_ != nullptr; }
  // Input, a new frame and the title; false once the user closed the window.
  bool pump();
  void close();

 private:
  void handle_key(int sym, bool down);
  void draw();
  board::Board& board_;
  ModelHooks& hooks_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  std::vector<uint16_t> pixels_, flipped_;
  std::string title_;
  bool power_held_ = false;
  bool held_[5] = {};
};

}  // namespace sim
