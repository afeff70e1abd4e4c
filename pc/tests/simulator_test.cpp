// zelvik3-pc against the simulated scope over its real pseudo-terminal, one
// simulator run for the whole suite (it runs on the wall clock): the signals
// are a 1 kHz sine on A and a 1 kHz square on B until 11 s of virtual time,
// then a 1 kHz triangle on A and a 100 kHz sine on B. All 2 Vpp.
#include <gtest/gtest.h>
#include <png.h>

#include <csignal>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "autoset.hpp"
#include "scales.hpp"
#include "scripted_scope.hpp"
#include "calibrated_eeprom.h"
#include "sim_process.h"

namespace {

namespace fs = std::filesystem;
using zelvik3::pc::time_base_row;

struct PcRun {
  int status;
  std::string out, err;
};

class WithTheSimulator : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new scenario::TempDir;
    // A calibrated scope: every V/div row the link sets has its zero offset.
    const std::string eeprom = dir_->file("calibrated.eeprom");
    scenario::write_calibrated_eeprom(eeprom);
    sim_ = new scenario::SimProcess(
        {"--headless", "--serial", "pty", "--eeprom", eeprom, "--script", "-"},
                                 "signal a sine 1k 2 0\nsignal b square 1k 2 0\nwait 11s\n"
                                 "signal a triangle 1k 2 0\nsignal b sine 100k 2 0\nwait 120s\n");
    if (auto p = sim_->wait_for_err_line("serial: ", std::chrono::seconds(30))) port_ = *p;
  }
  static void TearDownTestSuite() {
    delete sim_;
    delete dir_;
  }
  void SetUp() override { ASSERT_FALSE(port_.empty()) << "the simulator gave no pty"; }

  static PcRun pc(const std::string& args, const std::string& prefix = "") {
    const std::string out = dir_->file("pc.out"), err = dir_->file("pc.err");
    const std::string cmd = prefix + ZELVIK3_PC_EXE + " --port " + port_ + " --state " +
                            dir_->file("state") + " " + args + " >" + out + " 2>" + err;
    const int rc = std::system(cmd.c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, scenario::read_file(out),
            scenario::read_file(err)};
  }
  // `measure --json`'s value `key` of `channel`.
  static double json_value(const std::string& json, char channel, const std::string& key) {
    const auto at = json.find(std::string("\"") + channel + "\": {");
    const auto k = json.find("\"" + key + "\": ", at);
    if (at == std::string::npos || k == std::string::npos) return NAN;
    return std::strtod(json.c_str() + k + key.size() + 4, nullptr);
  }
  // Waits until the second set of signals is on (B's frequency shows it).
  static void await_second_signals() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (std::chrono::steady_clock::now() < deadline) {
      PcRun r = pc("measure --channel b --samples 1000 --vdiv 0.5V --timebase 1us --json");
      if (r.status == 0 && json_value(r.out, 'B', "frequency_hz") > 50e3) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    FAIL() << "the second set of signals never showed";
  }

  static scenario::TempDir* dir_;
  static scenario::SimProcess* sim_;
  static std::string port_;
};
scenario::TempDir* WithTheSimulator::dir_ = nullptr;
scenario::SimProcess* WithTheSimulator::sim_ = nullptr;
std::string WithTheSimulator::port_;

// Right after the serial line the firmware is still starting; connect asks
// until it answers.
TEST_F(WithTheSimulator, ConnectRightAfterTheStartWaitsForTheScope) {
  // A wide deadline: a loaded machine runs the simulator behind the wall clock.
  const PcRun r = pc("connect --wait 30000");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "the scope is in PC mode\n");
}

TEST_F(WithTheSimulator, BothChannelsShareTheTimeAxisOfTheTimeBase) {
  const std::string csv = dir_->file("both.csv");
  const double step = time_base_row(9).sample_ns * 1e-9;  // "200us/Div"
  const long samples = std::lround(4e-3 / step);          // four whole periods
  const PcRun r = pc("capture --channel a,b --samples " + std::to_string(samples) +
                     " --vdiv 0.5V --timebase 200us --out " + csv);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream in(scenario::read_file(csv));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "index,time_s,volts_a,raw_a,volts_b,raw_b");
  const double w = 2 * M_PI * 1000;
  double sa = 0, ca = 0, highs = 0;
  int n = 0;
  while (std::getline(in, line)) {
    double t, va, vb;
    int idx, ra, rb;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d,%lf,%lf,%d,%lf,%d", &idx, &t, &va, &ra, &vb, &rb), 6)
        << line;
    EXPECT_EQ(idx, n);
    EXPECT_NEAR(t, n * step, 1e-12) << line;
    sa += va * std::sin(w * t);
    ca += va * std::cos(w * t);
    highs += vb > 0.04;  // B: the square's upper half, offsets aside
    ++n;
  }
  ASSERT_EQ(n, samples);
  // The sine's amplitude, and the square high half the time.
  EXPECT_NEAR(2 * std::hypot(sa, ca) / n, 1.0, 0.04);
  EXPECT_NEAR(highs / n, 0.5, 0.03);
}

TEST_F(WithTheSimulator, SigrokReadsTheSessionWithBothChannelsAndTheRate) {
  const std::string sr = dir_->file("both.sr");
  const PcRun r =
      pc("capture --channel a,b --samples 300 --vdiv 0.5V --timebase 1ms --no-plot --out " + sr);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string shown = dir_->file("show.txt");
  ASSERT_EQ(
      std::system(
          (std::string(ZELVIK3_SIGROK_CLI) + " -i " + sr + " --show >" + shown + " 2>&1").c_str()),
      0)
      << scenario::read_file(shown);
  const std::string text = scenario::read_file(shown);
  const long rate = std::lround(1e9 / static_cast<double>(time_base_row(11).sample_ns));
  EXPECT_NE(text.find("Samplerate: " + std::to_string(rate) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("- A: analog\n- B: analog\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Analog sample count: 300"), std::string::npos) << text;
}

struct Expect {
  char channel;
  double rms_ac;        // the RMS without the mean, for 2 Vpp
  double rise_periods;  // 10 % to 90 %, in periods; 0: a step
  double first_dbv, third_dbv;
};

// What the program keeps of the settings it sent: "vdiv_a", "time_base".
std::map<std::string, int> kept(const std::string& path) {
  std::map<std::string, int> m;
  std::istringstream in(scenario::read_file(path));
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) m[line.substr(0, eq)] = std::stoi(line.substr(eq + 1));
  }
  return m;
}

// Periods of `freq` across the scope's trace area at time-base row `row`.
double periods_shown(int row, double freq) {
  return zelvik3::pc::kScreenSamples * static_cast<double>(time_base_row(row).sample_ns) * 1e-9 *
         freq;
}

TEST_F(WithTheSimulator, AutosetShowsAboutTwoPeriodsOfOneKilohertz) {
  const PcRun r = pc("autoset --channel a");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("on channel A"), std::string::npos) << r.out;
  const auto k = kept(dir_->file("state"));
  ASSERT_TRUE(k.contains("vdiv_a") && k.contains("time_base")) << r.out;
  EXPECT_EQ(k.at("vdiv_a"), 5) << r.out;  // 2 Vpp: 0.5 V/Div, four divisions high
  EXPECT_GE(periods_shown(k.at("time_base"), 1e3), 1.2) << r.out;
  EXPECT_LE(periods_shown(k.at("time_base"), 1e3), 3.5) << r.out;
}

TEST_F(WithTheSimulator, MeasureAndFftMatchTheAppliedSignals) {
  const double step = 0.02;  // one sample step at 0.5 V/div
  auto check = [&](const Expect& e) {
    SCOPED_TRACE(std::string("channel ") + e.channel);
    const std::string ch(1, static_cast<char>(std::tolower(e.channel)));
    PcRun r = pc("measure --channel " + ch + " --samples 1000 --vdiv 0.5V --timebase 200us --json");
    ASSERT_EQ(r.status, 0) << r.err;
    auto v = [&](const char* key) { return json_value(r.out, e.channel, key); };
    EXPECT_NEAR(v("frequency_hz"), 1000, 5) << r.out;
    EXPECT_NEAR(v("period_s"), 1e-3, 5e-6);
    EXPECT_NEAR(v("vpp_v"), 2, 3 * step);
    EXPECT_NEAR(v("vmax_v") - v("vmin_v"), v("vpp_v"), 1e-9);
    const double rms = v("rms_v"), mean = v("mean_v");
    EXPECT_NEAR(std::sqrt(rms * rms - mean * mean), e.rms_ac, 0.02);
    EXPECT_NEAR(v("duty_percent"), 50, 3);
    if (e.rise_periods > 0) {
      EXPECT_NEAR(v("rise_s"), e.rise_periods * 1e-3, 0.04 * e.rise_periods * 1e-3);
      EXPECT_NEAR(v("fall_s"), e.rise_periods * 1e-3, 0.04 * e.rise_periods * 1e-3);
    } else {
      EXPECT_LE(v("rise_s"), 3e-5);  // within three samples
      EXPECT_LE(v("fall_s"), 3e-5);
    }

    // 4096 samples of 10 us: bins of 24.4 Hz.
    const std::string png = dir_->file(ch + "-spectrum.png");
    r = pc("fft --channel " + ch + " --samples 4096 --peaks 3 --plot " + png);
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::string line;
    std::vector<std::pair<double, double>> peaks;  // Hz, dBV
    while (std::getline(in, line)) {
      double f, d;
      char prefix[4] = {};
      if (std::sscanf(line.c_str(), " %lf %3[kMHz] %lf dBV", &f, prefix, &d) == 3)
        peaks.emplace_back(prefix[0] == 'k' ? f * 1e3 : f, d);
    }
    ASSERT_FALSE(peaks.empty()) << r.out;
    EXPECT_NEAR(peaks[0].first, 1000, 24.4) << r.out;
    EXPECT_NEAR(peaks[0].second, e.first_dbv, 0.5) << r.out;
    if (e.third_dbv < 0) {
      ASSERT_GE(peaks.size(), 2u) << r.out;
      EXPECT_NEAR(peaks[1].first, 3000, 24.4) << r.out;
      EXPECT_NEAR(peaks[1].second, e.third_dbv, 1.0) << r.out;
    }
    EXPECT_EQ(scenario::read_file(png).substr(0, 4), "\x89PNG");
  };
  // Sine: RMS 1/sqrt 2, rise asin(0.8)/pi of a period, one line at -3.01 dBV.
  // Square: harmonics 4/(pi k); triangle: 8/(pi k)^2, rise 0.4 of a period.
  const double sine_rise = 2 * std::asin(0.8) / (2 * M_PI);
  const double square1 = 20 * std::log10(4 / M_PI / std::sqrt(2));
  const double tri1 = 20 * std::log10(8 / (M_PI * M_PI) / std::sqrt(2));
  check({'A', 1 / std::sqrt(2), sine_rise, -3.01, 0});
  check({'B', 1, 0, square1, square1 - 20 * std::log10(3)});
  await_second_signals();
  check({'A', 1 / std::sqrt(3), 0.4, tri1, tri1 - 20 * std::log10(9)});
}

TEST_F(WithTheSimulator, AutosetShowsAboutTwoPeriodsOfOneHundredKilohertz) {
  await_second_signals();
  const PcRun r = pc("autoset --channel b");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto k = kept(dir_->file("state"));
  ASSERT_TRUE(k.contains("vdiv_b") && k.contains("time_base")) << r.out;
  EXPECT_EQ(k.at("vdiv_b"), 5) << r.out;
  EXPECT_GE(periods_shown(k.at("time_base"), 1e5), 1.2) << r.out;
  EXPECT_LE(periods_shown(k.at("time_base"), 1e5), 3.5) << r.out;
}

struct Rgb {
  unsigned width = 0;
  std::vector<unsigned char> px;
  const unsigned char* at(unsigned x, unsigned y) const { return &px[(y * width + x) * 3]; }
};

bool read_png(const std::string& path, Rgb& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  out.width = image.width;
  out.px.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, out.px.data(), 0, nullptr) != 0;
}

// Runs `view` on `port` under a virtual display and types `keys` into it;
// returns its standard output and the PNG that its save key wrote.
struct ViewRun {
  int status = -1;
  std::string out, err, png;
};

ViewRun run_view(const scenario::TempDir& dir, const std::string& port, const std::string& extra,
                 const std::string& keys) {
  const fs::path saves = dir.path() / "saves";
  fs::remove_all(saves);
  fs::create_directories(saves);
  ViewRun v;
  const std::string out = dir.file("view.out"), err = dir.file("view.err");
  const std::string cmd = "xvfb-run -a -s '-screen 0 1280x1024x24' sh -c '" +
                          std::string(ZELVIK3_PC_EXE) + " --port " + port + " --state " +
                          dir.file("state") + " " + extra + " view --save-dir " + saves.string() +
                          " >" + out + " 2>" + err + " & view=$!; " + ZELVIK3_X11_KEYS +
                          " \"zelvik3-pc view\" " + keys + " || kill $view; wait $view'";
  const int rc = std::system(cmd.c_str());
  v.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  v.out = scenario::read_file(out);
  v.err = scenario::read_file(err);
  for (const auto& e : fs::directory_iterator(saves))
    if (e.path().extension() == ".png") v.png = e.path();
  return v;
}

bool have_xvfb() { return std::system("command -v xvfb-run >/dev/null 2>&1") == 0; }

// The live window under a virtual display, keys typed into it through X:
// Up raises channel A's V/div on the scope, s saves the window's picture.
TEST_F(WithTheSimulator, ViewDrawsBothTracesAndTakesKeys) {
  if (!have_xvfb()) GTEST_SKIP() << "no xvfb-run";
  await_second_signals();
  ASSERT_EQ(pc("vdiv --a 0.5V --b 0.5V").status, 0);
  ASSERT_EQ(pc("timebase 200us").status, 0);
  // Two quick presses add up: two rows. Then the time base, the trigger
  // mode and B's coupling, each answered by the scope.
  const ViewRun v =
      run_view(*dir_, port_, "", "wait:1500 Up Up Right t b c wait:1500 s wait:300 q");
  ASSERT_EQ(v.status, 0) << v.err;
  EXPECT_NE(v.out.find("channel A: 1.0 V/Div\nchannel A: 2.0 V/Div\n"), std::string::npos) << v.out;
  for (const char* said : {"time base: 500us/Div\n", "trigger mode: rise\n", "coupling B: dc\n"})
    EXPECT_NE(v.out.find(said), std::string::npos) << said << v.out;
  const auto k = kept(dir_->file("state"));
  EXPECT_EQ(k.at("vdiv_a"), 7);
  EXPECT_EQ(k.at("time_base"), 10);
  Rgb shot;
  ASSERT_TRUE(read_png(v.png, shot)) << v.out;
  // Pixels of A's blue and B's orange inside the trace area.
  int blue = 0, orange = 0;
  for (unsigned y = 50; y < 500; ++y)
    for (unsigned x = 90; x < 920; ++x) {
      const unsigned char* p = shot.at(x, y);
      blue += p[0] < 40 && p[1] > 60 && p[1] < 120 && p[2] > 170;
      orange += p[0] > 180 && p[1] > 50 && p[1] < 110 && p[2] < 40;
    }
  EXPECT_GT(blue, 400);
  EXPECT_GT(orange, 400);
  EXPECT_NE(v.out.find(" captures in "), std::string::npos) << v.out;
}

// A scope that answers nothing: the window says so, in red across the traces.
TEST(ViewWithoutAScope, SaysSoOnScreen) {
  if (!have_xvfb()) GTEST_SKIP() << "no xvfb-run";
  zelvik3::pc::testing::ScriptedScope scope;
  scope.silent = true;
  scenario::TempDir dir;
  const ViewRun v = run_view(dir, scope.port(), "--timeout 300", "wait:1500 s wait:300 q");
  ASSERT_EQ(v.status, 0) << v.err;
  EXPECT_NE(v.err.find("zelvik3-pc: the scope does not answer"), std::string::npos) << v.err;
  Rgb shot;
  ASSERT_TRUE(read_png(v.png, shot)) << v.out;
  int red = 0;
  for (unsigned y = 200; y < 360; ++y)
    for (unsigned x = 100; x < 600; ++x) {
      const unsigned char* p = shot.at(x, y);
      red += p[0] > 200 && p[1] < 120 && p[2] < 120;
    }
  EXPECT_GT(red, 300);
}

// A connect at any moment of the start-up takes the scope into PC mode and
// costs no received byte. Thirteen fresh scopes are asked 0, 0.1 ... 1.2 s
// after their line appears; each connect asks again every 1.25 s (the quiet
// pause and the reply time-out) until the main screen answers, so together
// the requests fall every 0.1 s from power-on to the main screen: into the
// self-test, the preferences' EEPROM reads and the drawing.
TEST(ConnectDuringTheStartUp, SucceedsAndLosesNoByteAtAnyMoment) {
  constexpr int kRuns = 13;
  constexpr auto kStep = std::chrono::milliseconds(100);
  scenario::TempDir dir;
  // The script from a file: a stdin pipe would stay open in the runs started after.
  const std::string script = dir.write("script", "wait 120s\n");
  std::vector<std::unique_ptr<scenario::SimProcess>> sims;
  for (int k = 0; k < kRuns; ++k)
    sims.push_back(std::make_unique<scenario::SimProcess>(
        std::vector<std::string>{"--headless", "--serial", "pty", "--script", script}));
  std::vector<std::string> ports(kRuns);
  std::vector<std::chrono::steady_clock::time_point> up(kRuns);
  for (int k = 0; k < kRuns; ++k) {
    auto p = sims[k]->wait_for_err_line("serial: ", std::chrono::seconds(30));
    ASSERT_TRUE(p) << "run " << k << " gave no pty";
    ports[k] = *p;
    up[k] = std::chrono::steady_clock::now();
  }
  std::vector<zelvik3::pc::testing::RunResult> runs(kRuns);
  std::vector<std::thread> threads;
  for (int k = 0; k < kRuns; ++k)
    threads.emplace_back([&, k] {
      std::this_thread::sleep_until(up[k] + k * kStep);
      // A wide deadline: thirteen simulators on a loaded machine run behind the wall clock.
      runs[k] = zelvik3::pc::testing::run_pc({"--port", ports[k], "--state",
                                              dir.file("state" + std::to_string(k)), "connect",
                                              "--wait", "60000"});
    });
  for (auto& t : threads) t.join();
  for (int k = 0; k < kRuns; ++k) {
    sims[k]->send_signal(SIGINT);
    const scenario::SimRun s = sims[k]->finish(std::chrono::seconds(30));
    SCOPED_TRACE("connect " + std::to_string(k * kStep.count()) + " ms after the line came up");
    EXPECT_EQ(runs[k].status, 0) << runs[k].err;
    EXPECT_EQ(runs[k].out, "the scope is in PC mode\n");
    EXPECT_EQ(s.err.find("received bytes lost"), std::string::npos) << s.err;
  }
}

}  // namespace
