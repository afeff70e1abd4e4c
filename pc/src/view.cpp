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
#include <thread>

#include "acquisition.hpp"
#include "analysis.hpp"
#include "errors.hpp"
#include "board/output_file.h"
#include "plot.hpp"
#include "scales.hpp"
#include "serial_port.hpp"

namespace zelvik3::pc {
namespace {

namespace fs = std::filesystem;
using protocol::Command;

constexpr int kWidth = 1000, kTraceHeight = 560, kInfoHeight = 120, kSpectrumHeight = 320;

const char* const kHelp[] = {
    "a / b       select channel A or B",
    "Up / Down   V/div of the selected channel one row up / down",
    "Left/Right  time base one row faster / slower",
    "c           coupling of the selected channel: dc, ac, off",
    "t           trigger mode: rise, fall, in-window, out-window",
    "y           trigger synchronisation: off, b, digital",
    "f           spectrum on / off",
    "space       hold / run",
    "s           save the capture: CSV, sigrok session and PNG",
    "h, F1       this help;  q, Esc  quit",
};

// The acquisition side: owns the link, runs settings between captures and
// hands the newest capture to the window.
class Acquirer {
 public:
  Acquirer(const Session& s, const ViewOptions& o, int vdiv_a, int vdiv_b, int tb)
      : s_(s), o_(o), tb_(tb) {
    vdiv_[0] = vdiv_a;
    vdiv_[1] = vdiv_b;
    thread_ = std::thread([this] { run(); });
  }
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

  struct Snapshot {
    std::shared_ptr<const Acquisition> capture;
    std::string status;  // empty while the scope answers
    std::vector<std::string> messages;
    std::uint64_t generation = 0;
    double captures_per_s = 0, line_share = 0;
  };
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
    if (snap_.status != m) ++snap_.generation;
    snap_.status = m;
  }

  void run() {
    std::unique_ptr<SerialPort> port;
    std::unique_ptr<ScopeLink> link;
    std::deque<std::pair<Clock::time_point, std::size_t>> recent;
    for (;;) {
      std::deque<std::function<std::string(ScopeLink&)>> jobs;
      bool hold = false;
      {
        std::unique_lock l(mu_);
        if (stop_) return;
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
          wake_.wait_for(l, std::chrono::milliseconds(50));
          continue;
        }
        std::optional<int> v[2] = {vdiv(0), vdiv(1)};
        auto a = std::make_shared<Acquisition>(
            acquire(*link, o_.channels, o_.samples, v, time_base(), o_.capture_timeout, {}));
        const std::size_t got = protocol::data_frame_bytes(o_.samples) * o_.channels.size();
        ++captures_;
        bytes_ += got;
        const auto now = Clock::now();
        recent.emplace_back(now, got);
        while (recent.size() > 2 && now - recent.front().first > std::chrono::seconds(2))
          recent.pop_front();
        std::lock_guard l(mu_);
        snap_.capture = std::move(a);
        snap_.status.clear();
        ++snap_.generation;
        if (recent.size() >= 2) {
          const double secs = std::chrono::duration<double>(now - recent.front().first).count();
          std::size_t b = 0;
          for (std::size_t i = 1; i < recent.size(); ++i) b += recent[i].second;
          snap_.captures_per_s = static_cast<double>(recent.size() - 1) / secs;
          snap_.line_share = static_cast<double>(b) / secs / kLineBytesPerSecond;
        }
      } catch (const PcError& e) {
        trouble(std::string(e.status() == ExitStatus::timeout ? "the scope does not answer: "
                                                              : "trouble on the line: ") +
                e.what());
        // The port lost, or the scope switched off or out of PC mode: open
        // and ask again.
        link.reset();
        port.reset();
        std::unique_lock l(mu_);
        wake_.wait_for(l, std::chrono::milliseconds(500), [&] { return stop_; });
      }
    }
  }

  const Session& s_;
  ViewOptions o_;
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

void text(cairo_t* cr, double x, double y, const std::string& s) {
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, s.c_str());
}

}  // namespace

int run_view(const Session& s, const ViewOptions& o) {
  const ScopeSettings known = s.state.load();
  // Unknown settings start at a common middle: 1 V/div, 1 ms/div.
  const int vdiv_a = known.vdiv[0].value_or(6), vdiv_b = known.vdiv[1].value_or(6);
  const int tb = known.time_base.value_or(11);
  if (!fs::is_directory(o.save_dir))
    throw PcError(ExitStatus::failure, "--save-dir " + o.save_dir + " is not a folder");
  if (std::string e = board::check_folder_writable(o.save_dir + "/capture"); !e.empty())
    throw PcError(ExitStatus::failure, "--save-dir: " + e);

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
  if (const std::string driver = SDL_GetCurrentVideoDriver();
      !forced && (driver == "offscreen" || driver == "dummy")) {
    SDL_Quit();
    throw PcError(ExitStatus::failure, "no window: no display (SDL found only its " + driver +
                                           " driver)");
  }
  bool spectrum_on = o.spectrum;
  auto height = [&] { return kTraceHeight + kInfoHeight + (spectrum_on ? kSpectrumHeight : 0); };
  const std::string title = "zelvik3-pc view " + s.port;
  SDL_Window* window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED,
                                        SDL_WINDOWPOS_UNDEFINED, kWidth, height(),
                                        SDL_WINDOW_RESIZABLE);
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
  if (!renderer) {
    const std::string e = SDL_GetError();
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
    throw PcError(ExitStatus::failure, "cannot open a window: " + e);
  }
  SDL_Texture* texture = nullptr;
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(nullptr,
                                                                             cairo_surface_destroy);
  auto make_canvas = [&] {
    if (texture) SDL_DestroyTexture(texture);
    SDL_SetWindowSize(window, kWidth, height());
    // A resized window shows the whole picture, scaled, at its proportions.
    SDL_RenderSetLogicalSize(renderer, kWidth, height());
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                kWidth, height());
    surface.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, height()));
  };
  make_canvas();

  int selected = o.channels[0];
  int coupling[2] = {-1, -1};
  int trigger_mode = -1, sync = -1;
  bool hold = false, help = false;
  std::string last_message;
  std::vector<std::string> printed;
  Acquirer acq(s, o, vdiv_a, vdiv_b, tb);
  Acquirer::Snapshot shown;
  bool dirty = true;
  const auto started = Clock::now();

  auto say = [&](const std::string& m) {
    s.out << m << "\n" << std::flush;
    last_message = m;
    dirty = true;
  };
  // What the keys asked for, ahead of what the scope has taken, so that
  // quick presses add up.
  int want_vdiv[2] = {vdiv_a, vdiv_b}, want_tb = tb;
  auto change_vdiv = [&](int ch, int row) {
    if (row < 0 || row >= kVdivRows) return;
    want_vdiv[ch] = row;
    acq.post([&s, &acq, ch, row](ScopeLink& link) {
      send_vdiv(s, link, ch == 0 ? std::optional(row) : std::nullopt,
                ch == 1 ? std::optional(row) : std::nullopt);
      acq.set_vdiv(ch, row);
      return std::string("channel ") + channel_letter(ch) + ": " + vdiv_row(row).label;
    });
  };
  auto change_tb = [&](int row) {
    if (row < 0 || row >= kTimeBaseRows) return;
    want_tb = row;
    acq.post([&s, &acq, row](ScopeLink& link) {
      send_time_base(s, link, row);
      acq.set_time_base(row);
      return std::string("time base: ") + time_base_row(row).label;
    });
  };
  auto send_byte = [&](Command c, std::uint8_t v, std::string what) {
    acq.post([c, v, what](ScopeLink& link) {
      const std::uint8_t d[1] = {v};
      link.command(c, d);
      return what;
    });
  };

  auto save = [&] {
    const std::string base = stamp_name(o.save_dir);
    try {
      // Without a capture yet, the window alone: it shows why.
      if (shown.capture) {
        write_file_atomically(base + ".csv", acquisition_csv(*shown.capture));
        write_sigrok_session(base + ".sr", *shown.capture);
      }
      // The window as it is, read back from the renderer.
      std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> shot(
          cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, height()), cairo_surface_destroy);
      cairo_surface_flush(shot.get());
      SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGB888,
                           cairo_image_surface_get_data(shot.get()),
                           cairo_image_surface_get_stride(shot.get()));
      cairo_surface_mark_dirty(shot.get());
      write_file_atomically(base + ".png", surface_png(shot.get()));
      say("saved " + (shown.capture ? base + ".csv, " + base + ".sr, " : "") + base + ".png");
    } catch (const std::exception& e) {
      say(std::string("cannot save: ") + e.what());
    }
  };

  bool running = true;
  while (running) {
    SDL_Event e;
    bool want_save = false;
    if (SDL_WaitEventTimeout(&e, 15)) {
      do {
        if (e.type == SDL_QUIT) running = false;
        if (e.type == SDL_WINDOWEVENT) dirty = true;
        if (e.type != SDL_KEYDOWN) continue;
        switch (e.key.keysym.sym) {
          case SDLK_ESCAPE:
          case SDLK_q:
            running = false;
            break;
          case SDLK_a:
          case SDLK_b: {
            // Only a channel on screen can be selected.
            const int ch = e.key.keysym.sym == SDLK_a ? 0 : 1;
            if (std::find(o.channels.begin(), o.channels.end(), ch) != o.channels.end())
              selected = ch;
            say(std::string("selected channel ") + channel_letter(selected));
            break;
          }
          case SDLK_UP:
            change_vdiv(selected, want_vdiv[selected] + 1);
            break;
          case SDLK_DOWN:
            change_vdiv(selected, want_vdiv[selected] - 1);
            break;
          case SDLK_LEFT:
            change_tb(want_tb - 1);
            break;
          case SDLK_RIGHT:
            change_tb(want_tb + 1);
            break;
          case SDLK_c: {
            static const char* const kNames[] = {"off", "ac", "dc"};
            int& c = coupling[selected];
            c = c == 2 ? 1 : c == 1 ? 0 : 2;
            const std::uint8_t a =
                selected == 0 ? static_cast<std::uint8_t>(c) : protocol::kCouplingKeep;
            const std::uint8_t b =
                selected == 1 ? static_cast<std::uint8_t>(c) : protocol::kCouplingKeep;
            const std::string what =
                std::string("coupling ") + channel_letter(selected) + ": " + kNames[c];
            acq.post([a, b, what](ScopeLink& link) {
              const std::uint8_t d[2] = {a, b};
              link.command(Command::coupling, d);
              return what;
            });
            break;
          }
          case SDLK_t: {
            static const char* const kNames[] = {"rise", "fall", "in-window", "out-window"};
            trigger_mode = (trigger_mode + 1) % 4;
            send_byte(Command::trigger_mode, static_cast<std::uint8_t>(trigger_mode),
                      std::string("trigger mode: ") + kNames[trigger_mode]);
            break;
          }
          case SDLK_y: {
            static const char* const kNames[] = {"off", "b", "digital"};
            sync = (sync + 1) % 3;
            send_byte(Command::sync, static_cast<std::uint8_t>(sync),
                      std::string("trigger synchronisation: ") + kNames[sync]);
            break;
          }
          case SDLK_f:
            spectrum_on = !spectrum_on;
            make_canvas();
            dirty = true;
            break;
          case SDLK_SPACE:
            hold = !hold;
            acq.set_hold(hold);
            say(hold ? "hold" : "run");
            break;
          case SDLK_s:
            want_save = true;
            break;
          case SDLK_h:
          case SDLK_F1:
            help = !help;
            dirty = true;
            break;
          default:
            break;
        }
      } while (SDL_PollEvent(&e));
    }
    if (want_save) dirty = true;  // the back buffer is only defined right after drawing
    if (acq.generation() != shown.generation || dirty) {
      Acquirer::Snapshot next = acq.take();
      for (const std::string& m : next.messages) say(m);
      if (next.capture || !next.status.empty() || dirty) {
        const std::string old_status = shown.status;
        shown = std::move(next);
        if (!shown.status.empty() && shown.status != old_status)
          s.err << "zelvik3-pc: " << shown.status << "\n" << std::flush;
        dirty = true;
      }
    }
    if (dirty) {
      cairo_t* cr = cairo_create(surface.get());
      cairo_set_source_rgb(cr, 0.07, 0.07, 0.09);
      cairo_paint(cr);
      TraceView tv{"Zelvik3 live " + std::string(hold ? "(hold)" : ""), true, true};
      Acquisition empty;
      empty.time_base = acq.time_base();
      for (int ch : o.channels) empty.traces.push_back({ch, acq.vdiv(ch), {}});
      const Acquisition& a = shown.capture ? *shown.capture : empty;
      draw_traces(cr, 0, 0, kWidth, kTraceHeight, a, tv);
      cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL,
                             CAIRO_FONT_WEIGHT_NORMAL);
      cairo_set_font_size(cr, 14);
      double y = kTraceHeight + 22;
      for (const Trace& t : a.traces) {
        const Measurements m = measure(t.volts(), a.sample_s());
        char b[256];
        std::snprintf(
            b, sizeof b,
            "%c%s  f %-12s Vpp %-10s Vmax %-10s Vmin %-10s mean %-10s RMS %-10s duty %s",
            channel_letter(t.channel), t.channel == selected ? "*" : " ",
            si(m.frequency_hz, "Hz").c_str(), si(m.vpp, "V").c_str(), si(m.vmax, "V").c_str(),
            si(m.vmin, "V").c_str(), si(m.mean, "V").c_str(), si(m.rms, "V").c_str(),
            std::isnan(m.duty_percent)
                ? "-"
                : (std::to_string(static_cast<int>(std::lround(m.duty_percent))) + " %").c_str());
        const Rgb c = channel_colour(t.channel);
        cairo_set_source_rgb(cr, 0.4 + 0.6 * c.r, 0.4 + 0.6 * c.g, 0.4 + 0.6 * c.b);
        text(cr, 12, y, b);
        y += 22;
      }
      cairo_set_source_rgb(cr, 0.75, 0.75, 0.75);
      char b[200];
      std::snprintf(b, sizeof b, "%.1f captures/s, data at %.0f %% of the line rate   %s",
                    shown.captures_per_s, shown.line_share * 100, last_message.c_str());
      text(cr, 12, y, b);
      y += 22;
      if (!shown.status.empty()) {
        cairo_set_source_rgb(cr, 1, 0.3, 0.3);
        cairo_set_font_size(cr, 16);
        text(cr, 12, y, shown.status.substr(0, 120));
        // Also its head across the traces, where it cannot be missed: "the
        // scope does not answer" or "trouble on the line".
        cairo_set_font_size(cr, 26);
        text(cr, 120, kTraceHeight / 2.0, shown.status.substr(0, shown.status.find(':')));
      }
      if (spectrum_on && shown.capture) {
        std::vector<SpectrumTrace> st;
        for (const Trace& t : a.traces) {
          const auto v = t.volts();
          if (v.size() < 8) continue;
          auto sp = spectrum_and_peaks(v, a.sample_s(), Window::hann, 3);
          st.push_back({t.channel, std::move(sp.spectrum), std::move(sp.peaks)});
        }
        if (!st.empty())
          draw_spectrum(cr, 0, kTraceHeight + kInfoHeight, kWidth, kSpectrumHeight, st,
                        "spectrum (Hann)", true);
      }
      if (help) {
        cairo_set_source_rgba(cr, 0, 0, 0, 0.85);
        cairo_rectangle(cr, 150, 80, 700, 40 + 24 * std::size(kHelp));
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_set_font_size(cr, 16);
        double hy = 110;
        for (const char* line : kHelp) {
          text(cr, 170, hy, line);
          hy += 24;
        }
      }
      cairo_destroy(cr);
      cairo_surface_flush(surface.get());
      SDL_UpdateTexture(texture, nullptr, cairo_image_surface_get_data(surface.get()),
                        cairo_image_surface_get_stride(surface.get()));
      SDL_RenderClear(renderer);
      SDL_RenderCopy(renderer, texture, nullptr, nullptr);
      dirty = false;
    }
    if (want_save) save();
    SDL_RenderPresent(renderer);
  }
  const double secs = std::chrono::duration<double>(Clock::now() - started).count();
  char b[160];
  std::snprintf(b, sizeof b, "view: %llu captures in %.1f s, data at %.0f %% of the line rate\n",
                static_cast<unsigned long long>(acq.captures()), secs,
                static_cast<double>(acq.bytes()) / secs / kLineBytesPerSecond * 100);
  s.out << b;
  SDL_DestroyTexture(texture);
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}

}  // namespace zelvik3::pc
