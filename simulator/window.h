// The simulator's window (SDL2): the panel scaled up with a front panel
// beside it (the five keys and the power key, clickable) and a status line
// under it (power state, virtual time, the input the signal keys set).
// One table holds the keys (the five keys and the power key, the help, the
// input keys that set the signals while the scope runs, each change printed
// as the script line that makes it, and the screenshot key); the help drawn
// over the panel is that table. Text is drawn at the window's own resolution, so it
// stays legible at every size. Everything runs on the firmware's thread:
// pump() is called from a clock event.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "board/board.h"
#include "key_table.h"
#include "model_hooks.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
typedef struct _TTF_Font TTF_Font;

namespace sim {

// The window's layout in panel pixels: the screen at the top left, the front
// panel to its right, the status line under both.
constexpr int kWindowPanelWidth = 100, kWindowStatusHeight = 32;
constexpr int kWindowWidth = 400 + kWindowPanelWidth, kWindowHeight = 240 + kWindowStatusHeight;

// A key press shorter than the key scan's tick would go unseen: the window
// holds every press and every release at least this long (virtual time).
constexpr board::Time kMinKeyHold = 150 * board::kUnitsPerMs;
constexpr board::Time kMinKeyRelease = 250 * board::kUnitsPerMs;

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
  // Input, a new frame and the title; false once the user closed the window
  // (Esc or the window's close button).
  bool pump();
  // A switched-off scope: shows the dark panel until the user presses the
  // power key (true) or quits (false). The clock stands meanwhile.
  bool wait_for_power_on();
  void close();

  // The two status lines, as drawn.
  std::array<std::string, 2> status_lines() const;

 private:
  static constexpr int kPowerKey = 5;
  struct Feed {
    std::deque<bool> edges;  // what the user did, not yet passed on
    bool applied = false;    // what the board sees
    board::Time since = 0;   // when that last changed
    bool armed = false;      // a clock event will look again
  };
  // A key's action: the value its row gives the key, whether it went down
  // (rows with both edges hear it go up), Shift.
  using KeyAction = void (Window::*)(int arg, bool down, bool shift);
  using KeyRow = zelvik3::host::KeyRow<KeyAction>;
  static std::span<const KeyRow> keys();
  // A key of the panel typed on the keyboard (`key` as feed takes it).
  void typed_key(int key, bool down, bool shift);
  void toggle_help(int, bool, bool);
  void next_input(int, bool, bool shift);
  void input_key(int what, bool, bool shift);
  void shot_key(int, bool, bool);
  void escape_key(int, bool, bool);
  // 0-4 the five keys, 5 the power key: the user's press or release.
  void feed(int key, bool down);
  void drain(int key);
  void release_all();
  void change_input(char what, bool up);
  std::string input_text() const;
  void screenshot();
  // The key under a point of the window, or -1.
  int key_at(int x, int y) const;
  void layout();
  void text(const std::string& s, double x, double y, uint32_t rgb, uint32_t back_rgb,
            bool centred = false);
  void draw_panel();
  void draw_help();
  void draw();
  board::Board& board_;
  ModelHooks& hooks_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  TTF_Font* font_ = nullptr;
  int font_px_ = 0;
  bool ttf_ = false;
  // Panel pixels to window pixels: x * scale_ + left_.
  double scale_ = 1, left_ = 0, top_ = 0;
  std::vector<uint16_t> pixels_, flipped_;
  std::string title_;
  std::array<Feed, 6> feeds_{};
  std::array<bool, 6> typed_{};  // held on the keyboard
  int clicked_ = -1;             // held with the mouse
  bool help_ = false;
  bool quit_ = false;  // Esc asked for it
  bool waiting_power_ = false;
  int input_ = 0;  // 0 channel A, 1 channel B, 2 the digital input
  std::string shots_dir_ = ".";
  int shot_number_ = 0;
};

}  // namespace sim
