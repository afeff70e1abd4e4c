// The simulator's window (SDL2): the panel scaled up, arrow keys and Enter
// for the five keys, P for the power key, the title showing virtual time,
// the power state and the input the signal keys set. F1, h or ? show the
// keys over the panel; Tab, W, F, V, O set the inputs while the scope runs
// (each change printed as the script line that makes it); F12 or S writes a
// screenshot. Everything runs on the firmware's thread: pump() is called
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
  // Where the screenshot key writes (the --shots folder).
  void set_shots_dir(std::string dir) { shots_dir_ = std::move(dir); }
  bool is_open() const { return window_ != nullptr; }
  // Input, a new frame and the title; false once the user closed the window.
  bool pump();
  void close();

 private:
  void handle_key(int sym, bool down);
  // The help, signal and screenshot keys; false if `sym` is none of them.
  bool handle_tool_key(int sym, bool shift);
  void change_input(char what, bool up);
  std::string input_text() const;
  void screenshot();
  void draw_help();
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
  bool help_ = false;
  int input_ = 0;  // 0 channel A, 1 channel B, 2 the digital input
  std::string shots_dir_ = ".";
  int shot_number_ = 0;
};

}  // namespace sim
