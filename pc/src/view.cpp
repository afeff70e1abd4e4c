/*
 * Shows live captures in an SDL window while a second thread talks to the scope. Acquirer owns
 * that thread, the port and the link; it loops over connecting, running posted jobs and capturing,
 * and publishes results as a Snapshot under its mutex. LiveWindow stays on the caller's thread:
 * keys post jobs, take_news fetches the snapshot when its generation has moved, and draw paints it
 * with cairo and passes it to SDL. open() must succeed before run(), and the acquirer must end
 * before the window's other members go, since its jobs refer to the session and to itself.
 */
#include "view.hpp"

#include <SDL.h>
#include <cairo.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "acquisition.hpp"
#include "analysis.hpp"
#include "errors.hpp"
#include "board/output_file.h"
#include "key_table.h"
#include "plot.hpp"
#include "scales.hpp"
#include "serial_port.hpp"

namespace zelvik3::pc {
namespace {

namespace fs = std::filesystem;
using protocol::Command;

// Canvas size in its own pixels: 1000 by 680, or 1000 by 1000 with the spectrum. SDL scales it to
// the real window.
constexpr int kWidth = 1000, kTraceHeight = 560, kInfoHeight = 120, kSpectrumHeight = 320;

// The acquisition side: owns the link, runs settings between captures and
// hands the newest capture to the window.
class Acquirer {
 public:
  Acquirer(const Session& s, const ViewOptions& o, int vdiv_a, int vdiv_b, int tb)
      : s_(s), o_(o), tb_(tb) {
    vdiv_[0] = vdiv_a;
    vdiv_[1] = vdiv_b;
    // Started in the body, after the rows are stored: the thread sends both V/div rows and the
    // time base as soon as it has a link.
    thread_ = std::thread([this] { run(); });
  }
  // The join waits for whatever the thread is doing, such as a capture, to finish or time out;
  // only waits on wake_ are cut short.
  ~Acquirer() {
    {
      std::lock_guard l(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  // Runs `f` on the link between two captures; `done` gets the message.
  void post(std::function<std::string(ScopeLink&)> f) {
    std::lock_guard l(mu_);
    jobs_.push_back(std::move(f));
    wake_.notify_all();
  }
  void set_hold(bool h) {
    std::lock_guard l(mu_);
    hold_ = h;
    wake_.notify_all();
  }

  // What the window gets to see. `generation` grows with each piece of news, so a reader can
  // compare numbers instead of contents. The capture is shared and const: the window may keep
  // drawing it while the thread publishes the next.
  struct Snapshot {
    std::shared_ptr<const Acquisition> capture;
    std::string status;  // empty while the scope answers
    std::vector<std::string> messages;
    std::uint64_t generation = 0;
    double captures_per_s = 0, line_share = 0;
  };
  // Messages are handed over once and cleared; the capture, status and rates stay for the next
  // call.
  Snapshot take() {
    std::lock_guard l(mu_);
    Snapshot s = snap_;
    snap_.messages.clear();
    return s;
  }
  std::uint64_t generation() {
    std::lock_guard l(mu_);
    return snap_.generation;
  }
  // Atomic counters, read without the mutex.
  std::uint64_t captures() const { return captures_; }
  std::uint64_t bytes() const { return bytes_; }
  int vdiv(int ch) {
    std::lock_guard l(mu_);
    return vdiv_[ch];
  }
  int time_base() {
    std::lock_guard l(mu_);
    return tb_;
  }
  // For posted jobs, once the scope has accepted the row: the next capture is taken with the rows
  // stored here.
  void set_vdiv(int ch, int row) {
    std::lock_guard l(mu_);
    vdiv_[ch] = row;
  }
  void set_time_base(int row) {
    std::lock_guard l(mu_);
    tb_ = row;
  }

 private:
  void note(const std::string& m) {
    std::lock_guard l(mu_);
    snap_.messages.push_back(m);
    ++snap_.generation;
  }
  void trouble(const std::string& m) {
    std::lock_guard l(mu_);
    // The same trouble again is no news: a scope that stays away fails on each retry but does not
    // cause a redraw each time.
    if (snap_.status != m) ++snap_.generation;
    snap_.status = m;
  }

  // The thread's body. Each round takes the waiting jobs, makes sure there is a link, runs the
  // jobs, then captures unless on hold. Whatever PcError escapes closes link and port, and the
  // next round begins anew.
  void run() {
    std::unique_ptr<SerialPort> port;
    std::unique_ptr<ScopeLink> link;
    // Time and size of the captures of about the last two seconds, from which the rates are worked
    // out.
    std::deque<std::pair<Clock::time_point, std::size_t>> recent;
    for (;;) {
      std::deque<std::function<std::string(ScopeLink&)>> jobs;
      bool hold = false;
      {
        std::unique_lock l(mu_);
        if (stop_) return;
        // Taken out under the lock but run without it: jobs call set_vdiv or set_time_base, which
        // lock the same mutex and would deadlock otherwise.
        jobs.swap(jobs_);
        hold = hold_;
      }
      try {
        if (!link) {
          port = std::make_unique<SerialPort>(s_.port);
          link = std::make_unique<ScopeLink>(*port, s_.timeout);
          link->enter_host_mode();
          // The scope's settings are what this window says they are.
          std::optional<int> v[2] = {vdiv(0), vdiv(1)};
          const std::uint8_t d[2] = {static_cast<std::uint8_t>(*v[0]),
                                     static_cast<std::uint8_t>(*v[1])};
          link->command(Command::vdiv, d);
          const std::uint8_t t[1] = {static_cast<std::uint8_t>(time_base())};
          link->command(Command::time_base, t);
          trouble("");
        }
        for (auto& j : jobs) {
          try {
            note(j(*link));
          } catch (const PcError& e) {
            // A refused setting is the user's news, not a lost scope.
            if (e.status() != ExitStatus::refused && e.status() != ExitStatus::bad_reply) throw;
            note(std::string("not set: ") + e.what());
          }
        }
        if (hold) {
          std::unique_lock l(mu_);
          // On hold the loop still comes round to run jobs. The wait has no condition, so a job
          // posted just before it misses its wake-up but is picked up within 50 ms.
          wake_.wait_for(l, std::chrono::milliseconds(50));
          continue;
        }
        // Read after the jobs have run, so that a changed row already applies to this capture.
        std::optional<int> v[2] = {vdiv(0), vdiv(1)};
        auto a = std::make_shared<Acquisition>(
            acquire(*link, o_.channels, o_.samples, v, time_base(), o_.capture_timeout, {}));
        const std::size_t got = protocol::data_frame_bytes(o_.samples) * o_.channels.size();
        ++captures_;
        bytes_ += got;
        const auto now = Clock::now();
        recent.emplace_back(now, got);
        // Keeps at least two entries, so that captures more than two seconds apart still give a
        // rate.
        while (recent.size() > 2 && now - recent.front().first > std::chrono::seconds(2))
          recent.pop_front();
        std::lock_guard l(mu_);
        snap_.capture = std::move(a);
        snap_.status.clear();
        ++snap_.generation;
        if (recent.size() >= 2) {
          const double secs = std::chrono::duration<double>(now - recent.front().first).count();
          std::size_t b = 0;
          // Starts at 1: the oldest entry only marks the start of the span, and its bytes came
          // before it. Three captures at 0, 0.5 and 1 s make two in 1 s, with the bytes of the
          // last two; 46080 bytes would be a share of 0.5.
          for (std::size_t i = 1; i < recent.size(); ++i) b += recent[i].second;
          snap_.captures_per_s = static_cast<double>(recent.size() - 1) / secs;
          snap_.line_share = static_cast<double>(b) / secs / kLineBytesPerSecond;
        }
      } catch (const PcError& e) {
        // draw_info shows the part before the first colon in large type, so both prefixes need
        // theirs.
        trouble(std::string(e.status() == ExitStatus::timeout ? "the scope does not answer: "
                                                              : "trouble on the line: ") +
                e.what());
        // The port lost, or the scope switched off or out of PC mode: open
        // and ask again.
        link.reset();
        // After the link, which was built on this port.
        port.reset();
        std::unique_lock l(mu_);
        // The condition keeps a posted job from cutting the pause short; only stopping does.
        wake_.wait_for(l, std::chrono::milliseconds(500), [&] { return stop_; });
      }
    }
  }

  const Session& s_;
  ViewOptions o_;
  // Guards jobs_, stop_, hold_, vdiv_, tb_ and snap_, which both threads use.
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<std::string(ScopeLink&)>> jobs_;
  bool stop_ = false, hold_ = false;
  int vdiv_[2] = {0, 0};
  int tb_ = 0;
  Snapshot snap_;
  std::atomic<std::uint64_t> captures_{0}, bytes_{0};
  std::thread thread_;
};

// A path in `dir` without extension, named after the local time. If its .csv exists already, as
// after two saves within a second, "-2" is added, then "-3" and so on.
std::string stamp_name(const fs::path& dir) {
  char b[64];
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
#if defined(_WIN32)
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  std::strftime(b, sizeof b, "zelvik3-%Y%m%d-%H%M%S", &tm);
  std::string base = b;
  for (int k = 2; fs::exists(dir / (base + ".csv")); ++k)
    base = std::string(b) + "-" + std::to_string(k);
  return (dir / base).string();
}

// The window draws the micro sign; the terminal's text keeps to ASCII.
std::string si(double v, const char* unit) { return si_text(v, unit, "\xC2\xB5"); }

// x and y give the left end of the baseline, not the top of the letters.
void text(cairo_t* cr, double x, double y, const std::string& s) {
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, s.c_str());
}

// The window: its SDL and cairo resources, the state its keys change, and
// the loop that draws what the acquirer hands over.
class LiveWindow {
 public:
  LiveWindow(const Session& s, const ViewOptions& o) : s_(s), o_(o), spectrum_on_(o.spectrum) {}
  // Also runs after open() has thrown halfway, since the object itself was complete by then; hence
  // the check before each release.
  ~LiveWindow() {
    // First of all: this joins the thread, so no job can run against a window half taken down.
    acq_.reset();
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    if (sdl_) SDL_Quit();
  }
  LiveWindow(const LiveWindow&) = delete;
  LiveWindow& operator=(const LiveWindow&) = delete;

  void open();
  // Until the user quits; prints how much came over the line.
  int run();

 private:
  using KeyAction = void (LiveWindow::*)(int arg);
  using KeyRow = host::KeyRow<KeyAction>;
  static std::span<const KeyRow> keys();

  void select(int ch);
  void vdiv_step(int step);
  void time_base_step(int step);
  void next_coupling(int);
  void next_trigger_mode(int);
  void next_sync(int);
  void toggle_spectrum(int);
  void toggle_hold(int);
  // Only a request: run() saves later in the same pass, right after a fresh drawing.
  void save_key(int) { want_save_ = true; }
  void toggle_help(int) {
    help_ = !help_;
    dirty_ = true;
  }
  void quit(int) { running_ = false; }

  int height() const { return kTraceHeight + kInfoHeight + (spectrum_on_ ? kSpectrumHeight : 0); }
  void make_canvas();
  void say(const std::string& m);
  void send_byte(Command c, std::uint8_t v, std::string what);
  void take_news();
  void draw();
  void draw_info(cairo_t* cr, const Acquisition& a);
  void draw_help(cairo_t* cr);
  void save();

  const Session& s_;
  const ViewOptions& o_;
  bool sdl_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface_{
      nullptr, cairo_surface_destroy};
  std::unique_ptr<Acquirer> acq_;
  Acquirer::Snapshot shown_;

  int selected_ = 0;
  // -1 until a key has chosen a value: the window does not know what the scope has.
  int coupling_[2] = {-1, -1};
  int trigger_mode_ = -1, sync_ = -1;
  bool spectrum_on_, hold_ = false, help_ = false;
  bool running_ = true, dirty_ = true, want_save_ = false;
  std::string last_message_;
  // What the keys asked for, ahead of what the scope has taken, so that
  // quick presses add up.
  int want_vdiv_[2] = {0, 0}, want_tb_ = 0;
};

// One table for both uses: run() looks up a pressed key and passes the number beside it to the
// action, and draw_help prints the first two columns. A key added here therefore works and is
// documented at once.
std::span<const LiveWindow::KeyRow> LiveWindow::keys() {
  static const KeyRow kRows[] = {
      {"a / b", "select channel A or B", {{{SDLK_a, 0}, {SDLK_b, 1}}}, &LiveWindow::select},
      {"Up / Down",
       "V/div of the selected channel one row up / down",
       {{{SDLK_UP, 1}, {SDLK_DOWN, -1}}},
       &LiveWindow::vdiv_step},
      {"Left/Right",
       "time base one row faster / slower",
       {{{SDLK_LEFT, -1}, {SDLK_RIGHT, 1}}},
       &LiveWindow::time_base_step},
      {"c",
       "coupling of the selected channel: dc, ac, off",
       {{{SDLK_c}}},
       &LiveWindow::next_coupling},
      {"t",
       "trigger mode: rise, fall, in-window, out-window",
       {{{SDLK_t}}},
       &LiveWindow::next_trigger_mode},
      {"y", "trigger synchronisation: off, b, digital", {{{SDLK_y}}}, &LiveWindow::next_sync},
      {"f", "spectrum on / off", {{{SDLK_f}}}, &LiveWindow::toggle_spectrum},
      {"space", "hold / run", {{{SDLK_SPACE}}}, &LiveWindow::toggle_hold},
      {"s", "save the capture: CSV, sigrok session and PNG", {{{SDLK_s}}}, &LiveWindow::save_key},
      {"h, F1", "this help", {{{SDLK_h}, {SDLK_F1}}}, &LiveWindow::toggle_help},
      {"q, Esc", "quit", {{{SDLK_q}, {SDLK_ESCAPE}}}, &LiveWindow::quit},
  };
  return kRows;
}

// Checks what can fail cheaply first, then builds SDL, canvas and acquirer in that order. Each
// failure throws PcError and leaves the clean-up to the destructor.
void LiveWindow::open() {
  const ScopeSettings known = s_.state.load();
  // Unknown settings start at a common middle: 1 V/div, 1 ms/div.
  want_vdiv_[0] = known.vdiv[0].value_or(6);
  want_vdiv_[1] = known.vdiv[1].value_or(6);
  want_tb_ = known.time_base.value_or(11);
  if (!fs::is_directory(o_.save_dir))
    throw PcError(ExitStatus::failure, "--save-dir " + o_.save_dir + " is not a folder");
  if (std::string e = board::check_folder_writable(o_.save_dir + "/capture"); !e.empty())
    throw PcError(ExitStatus::failure, "--save-dir: " + e);

  // Must come before SDL_Init. Without it SDL would catch SIGINT and SIGTERM itself and turn them
  // into quit events.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // SDL would fall back to an invisible off-screen driver and run until
  // killed; a window nobody can see is no window (unless SDL_VIDEODRIVER
  // asks for it).
  const bool forced = std::getenv("SDL_VIDEODRIVER") != nullptr;
  if (!forced && std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr)
    throw PcError(ExitStatus::failure,
                  "no window: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
  if (SDL_Init(SDL_INIT_VIDEO) != 0)
    throw PcError(ExitStatus::failure, std::string("cannot open a window: ") + SDL_GetError());
  sdl_ = true;
  // A display variable may be set and still lead nowhere, so the driver SDL really chose is
  // checked too.
  if (const std::string driver = SDL_GetCurrentVideoDriver();
      !forced && (driver == "offscreen" || driver == "dummy")) {
    throw PcError(ExitStatus::failure, "no window: no display (SDL found only its " + driver +
                                           " driver)");
  }
  const std::string title = "zelvik3-pc view " + s_.port;
  window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                             kWidth, height(), SDL_WINDOW_RESIZABLE);
  // A failed window leaves the renderer null as well, so one check covers both.
  renderer_ = window_ ? SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE) : nullptr;
  if (!renderer_)
    throw PcError(ExitStatus::failure, std::string("cannot open a window: ") + SDL_GetError());
  make_canvas();
  // Needs at least one channel in the options.
  selected_ = o_.channels[0];
  // Last, so that the port is not touched when no window can be opened.
  acq_ = std::make_unique<Acquirer>(s_, o_, want_vdiv_[0], want_vdiv_[1], want_tb_);
}

// Rebuilds whatever depends on the height, which changes with the spectrum. Cairo's RGB24 and
// SDL's RGB888 both hold 32 bits a pixel in the same layout, so draw() can upload the surface
// unconverted.
void LiveWindow::make_canvas() {
  if (texture_) SDL_DestroyTexture(texture_);
  SDL_SetWindowSize(window_, kWidth, height());
  // A resized window shows the whole picture, scaled, at its proportions.
  SDL_RenderSetLogicalSize(renderer_, kWidth, height());
  texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                               kWidth, height());
  surface_.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, height()));
}

// Goes to the terminal and also stays in the window's bottom line until the next message.
void LiveWindow::say(const std::string& m) {
  s_.out << m << "\n" << std::flush;
  last_message_ = m;
  dirty_ = true;
}

// With a channel that is not captured the selection stays as it was, and the message names the one
// still selected.
void LiveWindow::select(int ch) {
  // Only a channel on screen can be selected.
  if (std::find(o_.channels.begin(), o_.channels.end(), ch) != o_.channels.end()) selected_ = ch;
  say(std::string("selected channel ") + channel_letter(selected_));
}

void LiveWindow::vdiv_step(int step) {
  const int ch = selected_, row = want_vdiv_[ch] + step;
  if (row < 0 || row >= kVdivRows) return;
  // Moved at once, before the scope has answered: two quick presses from row 6 post rows 7 and 8,
  // not 7 twice.
  want_vdiv_[ch] = row;
  // Runs on the acquirer's thread. Channel and row are copied; the two references hold because the
  // thread is joined before either object goes.
  acq_->post([&s = s_, &acq = *acq_, ch, row](ScopeLink& link) {
    send_vdiv(s, link, ch == 0 ? std::optional(row) : std::nullopt,
              ch == 1 ? std::optional(row) : std::nullopt);
    // Reached only if send_vdiv did not throw, so captures are never converted with a row the
    // scope refused.
    acq.set_vdiv(ch, row);
    return std::string("channel ") + channel_letter(ch) + ": " + vdiv_row(row).label;
  });
}

void LiveWindow::time_base_step(int step) {
  const int row = want_tb_ + step;
  if (row < 0 || row >= kTimeBaseRows) return;
  want_tb_ = row;
  // As in vdiv_step: the acquirer learns the new row only after the scope has taken it.
  acq_->post([&s = s_, &acq = *acq_, row](ScopeLink& link) {
    send_time_base(s, link, row);
    acq.set_time_base(row);
    return std::string("time base: ") + time_base_row(row).label;
  });
}

// Posts a command with one data byte. `what` becomes the message if the command goes through; a
// refusal is reported by the acquirer instead.
void LiveWindow::send_byte(Command c, std::uint8_t v, std::string what) {
  acq_->post([c, v, what](ScopeLink& link) {
    const std::uint8_t d[1] = {v};
    link.command(c, d);
    return what;
  });
}

void LiveWindow::next_coupling(int) {
  static const char* const kNames[] = {"off", "ac", "dc"};
  int& c = coupling_[selected_];
  // Goes 2, 1, 0 and back to 2. The initial -1 falls into the last case, so the first press on a
  // channel sends dc.
  c = c == 2 ? 1 : c == 1 ? 0 : 2;
  // The command carries a byte for both channels; the one not selected gets the value for "keep".
  const std::uint8_t a = selected_ == 0 ? static_cast<std::uint8_t>(c) : protocol::kCouplingKeep;
  const std::uint8_t b = selected_ == 1 ? static_cast<std::uint8_t>(c) : protocol::kCouplingKeep;
  const std::string what = std::string("coupling ") + channel_letter(selected_) + ": " + kNames[c];
  acq_->post([a, b, what](ScopeLink& link) {
    const std::uint8_t d[2] = {a, b};
    link.command(Command::coupling, d);
    return what;
  });
}

void LiveWindow::next_trigger_mode(int) {
  static const char* const kNames[] = {"rise", "fall", "in-window", "out-window"};
  // From the initial -1 the first press gives 0, "rise"; after 3 it wraps to 0.
  trigger_mode_ = (trigger_mode_ + 1) % 4;
  send_byte(Command::trigger_mode, static_cast<std::uint8_t>(trigger_mode_),
            std::string("trigger mode: ") + kNames[trigger_mode_]);
}

void LiveWindow::next_sync(int) {
  static const char* const kNames[] = {"off", "b", "digital"};
  sync_ = (sync_ + 1) % 3;
  send_byte(Command::sync, static_cast<std::uint8_t>(sync_),
            std::string("trigger synchronisation: ") + kNames[sync_]);
}

void LiveWindow::toggle_spectrum(int) {
  spectrum_on_ = !spectrum_on_;
  // The new canvas is blank, hence the redraw right after.
  make_canvas();
  dirty_ = true;
}

void LiveWindow::toggle_hold(int) {
  hold_ = !hold_;
  // Stops the captures only; settings are still sent, and the last capture stays on screen.
  acq_->set_hold(hold_);
  say(hold_ ? "hold" : "run");
}

// Must follow draw() directly and come before the frame is presented, because the picture is read
// back from the renderer. An error becomes a message and the view goes on; files written before it
// remain.
void LiveWindow::save() {
  const std::string base = stamp_name(o_.save_dir);
  try {
    // Without a capture yet, the window alone: it shows why.
    if (shown_.capture) {
      write_file_atomically(base + ".csv", acquisition_csv(*shown_.capture));
      write_sigrok_session(base + ".sr", *shown_.capture);
    }
    // The window as it is, read back from the renderer.
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> shot(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, height()), cairo_surface_destroy);
    // Cairo must be finished with the pixels before SDL writes them, and be told afterwards that
    // they have changed.
    cairo_surface_flush(shot.get());
    SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGB888,
                         cairo_image_surface_get_data(shot.get()),
                         cairo_image_surface_get_stride(shot.get()));
    cairo_surface_mark_dirty(shot.get());
    write_file_atomically(base + ".png", surface_png(shot.get()));
    say("saved " + (shown_.capture ? base + ".csv, " + base + ".sr, " : "") + base + ".png");
  } catch (const std::exception& e) {
    say(std::string("cannot save: ") + e.what());
  }
}

// The acquirer's messages, trouble and newest capture.
void LiveWindow::take_news() {
  if (acq_->generation() == shown_.generation && !dirty_) return;
  Acquirer::Snapshot next = acq_->take();
  for (const std::string& m : next.messages) say(m);
  // Messages alone get in here too, because say() has set dirty_.
  if (next.capture || !next.status.empty() || dirty_) {
    const std::string old_status = shown_.status;
    shown_ = std::move(next);
    // A trouble goes to the terminal once, when it appears or changes, not with each new snapshot.
    if (!shown_.status.empty() && shown_.status != old_status)
      s_.err << "zelvik3-pc: " << shown_.status << "\n" << std::flush;
    dirty_ = true;
  }
}

void LiveWindow::draw_info(cairo_t* cr, const Acquisition& a) {
  cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 14);
  double y = kTraceHeight + 22;
  for (const Trace& t : a.traces) {
    const Measurements m = measure(t.volts(), a.sample_s());
    char b[256];
    std::snprintf(
        b, sizeof b, "%c%s  f %-12s Vpp %-10s Vmax %-10s Vmin %-10s mean %-10s RMS %-10s duty %s",
        channel_letter(t.channel), t.channel == selected_ ? "*" : " ",
        si(m.frequency_hz, "Hz").c_str(), si(m.vpp, "V").c_str(), si(m.vmax, "V").c_str(),
        si(m.vmin, "V").c_str(), si(m.mean, "V").c_str(), si(m.rms, "V").c_str(),
        std::isnan(m.duty_percent)
            ? "-"
            : (std::to_string(static_cast<int>(std::lround(m.duty_percent))) + " %").c_str());
    const Rgb c = channel_colour(t.channel);
    // Lightens the trace colours for text on the dark ground: a component of 0 becomes 0.4, and 1
    // stays 1.
    cairo_set_source_rgb(cr, 0.4 + 0.6 * c.r, 0.4 + 0.6 * c.g, 0.4 + 0.6 * c.b);
    text(cr, 12, y, b);
    y += 22;
  }
  cairo_set_source_rgb(cr, 0.75, 0.75, 0.75);
  char b[200];
  std::snprintf(b, sizeof b, "%.1f captures/s, data at %.0f %% of the line rate   %s",
                shown_.captures_per_s, shown_.line_share * 100, last_message_.c_str());
  text(cr, 12, y, b);
  y += 22;
  if (!shown_.status.empty()) {
    cairo_set_source_rgb(cr, 1, 0.3, 0.3);
    cairo_set_font_size(cr, 16);
    text(cr, 12, y, shown_.status.substr(0, 120));
    // Also its head across the traces, where it cannot be missed: "the
    // scope does not answer" or "trouble on the line".
    cairo_set_font_size(cr, 26);
    text(cr, 120, kTraceHeight / 2.0, shown_.status.substr(0, shown_.status.find(':')));
  }
}

// The key table, as the keys work.
void LiveWindow::draw_help(cairo_t* cr) {
  const auto rows = keys();
  cairo_set_source_rgba(cr, 0, 0, 0, 0.85);
  // 40 plus 24 a row: eleven rows make a box from 80 to 384, with the last baseline at 350.
  cairo_rectangle(cr, 150, 80, 700, 40 + 24 * static_cast<double>(rows.size()));
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_font_size(cr, 16);
  double hy = 110;
  for (const KeyRow& row : rows) {
    char line[160];
    std::snprintf(line, sizeof line, "%-12s%s", row.keys, row.help);
    text(cr, 170, hy, line);
    hy += 24;
  }
}

void LiveWindow::draw() {
  cairo_t* cr = cairo_create(surface_.get());
  cairo_set_source_rgb(cr, 0.07, 0.07, 0.09);
  cairo_paint(cr);
  TraceView tv{"Zelvik3 live " + std::string(hold_ ? "(hold)" : ""), true, true};
  // Stands in until the first capture: traces without samples but with the current rows, so that
  // the window has something to draw from the start.
  Acquisition empty;
  empty.time_base = acq_->time_base();
  for (int ch : o_.channels) empty.traces.push_back({ch, acq_->vdiv(ch), {}});
  const Acquisition& a = shown_.capture ? *shown_.capture : empty;
  draw_traces(cr, 0, 0, kWidth, kTraceHeight, a, tv);
  draw_info(cr, a);
  if (spectrum_on_ && shown_.capture) {
    std::vector<SpectrumTrace> st;
    for (const Trace& t : a.traces) {
      const auto v = t.volts();
      // Too few samples for a spectrum; the channel is left out of it.
      if (v.size() < 8) continue;
      auto sp = spectrum_and_peaks(v, a.sample_s(), Window::hann, 3);
      st.push_back({t.channel, std::move(sp.spectrum), std::move(sp.peaks)});
    }
    if (!st.empty())
      draw_spectrum(cr, 0, kTraceHeight + kInfoHeight, kWidth, kSpectrumHeight, st,
                    "spectrum (Hann)", true);
  }
  if (help_) draw_help(cr);
  cairo_destroy(cr);
  // Makes cairo finish its drawing before SDL reads the pixels directly.
  cairo_surface_flush(surface_.get());
  SDL_UpdateTexture(texture_, nullptr, cairo_image_surface_get_data(surface_.get()),
                    cairo_image_surface_get_stride(surface_.get()));
  // Clears the borders that are left when the window's proportions differ from the canvas's.
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
  dirty_ = false;
}

int LiveWindow::run() {
  const auto started = Clock::now();
  while (running_) {
    SDL_Event e;
    want_save_ = false;
    // Waits at most 15 ms for a key, so that new captures are noticed soon without the loop
    // spinning.
    if (SDL_WaitEventTimeout(&e, 15)) {
      do {
        if (e.type == SDL_QUIT) running_ = false;
        if (e.type == SDL_WINDOWEVENT) dirty_ = true;
        // In a do-while, `continue` goes to the condition, so the next event is still fetched.
        if (e.type != SDL_KEYDOWN) continue;
        if (const auto hit = host::find_key(keys(), e.key.keysym.sym, false))
          (this->*hit.row->action)(hit.arg);
      } while (SDL_PollEvent(&e));
    }
    if (want_save_) dirty_ = true;  // the back buffer is only defined right after drawing
    take_news();
    if (dirty_) draw();
    if (want_save_) save();
    // After save(), because presenting leaves the back buffer undefined.
    SDL_RenderPresent(renderer_);
  }
  const double secs = std::chrono::duration<double>(Clock::now() - started).count();
  char b[160];
  // Averages over the whole run, holds and lost connections included: 921600 bytes in 20 s are
  // 46080 a second, or 50 %.
  std::snprintf(b, sizeof b, "view: %llu captures in %.1f s, data at %.0f %% of the line rate\n",
                static_cast<unsigned long long>(acq_->captures()), secs,
                static_cast<double>(acq_->bytes()) / secs / kLineBytesPerSecond * 100);
  s_.out << b;
  return 0;
}

}  // namespace

// The window keeps references to both arguments, so they must outlive it. However this ends, the
// destructor stops the thread and closes SDL.
int run_view(const Session& s, const ViewOptions& o) {
  LiveWindow w(s, o);
  w.open();
  return w.run();
}

}  // namespace zelvik3::pc
