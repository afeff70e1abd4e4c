// zelvik3-pc against the simulated scope over a real pseudo-terminal, as a
// user runs them side by side: connect, settings, captures of known sines on
// both channels, exit back to the main screen.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "calibrated_eeprom.h"
#include "sim_process.h"

namespace {

namespace fs = std::filesystem;

fs::path pc_path() {
  return fs::path(scenario::sim_path()).parent_path().parent_path() / "pc/zelvik3-pc";
}

struct PcRun {
  int status;
  std::string out, err;
};

PcRun run_pc(const scenario::TempDir& dir, const std::string& port, const std::string& args) {
  const std::string out = dir.file("pc.out"), err = dir.file("pc.err");
  const std::string cmd = pc_path().string() + " --port " + port + " --state " + dir.file("state") +
                          " " + args + " >" + out + " 2>" + err;
  const int rc = std::system(cmd.c_str());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, scenario::read_file(out), scenario::read_file(err)};
}

// 0xRRGGBB of every pixel, rows from the top.
struct Shot {
  int width = 0;
  std::vector<uint8_t> rgb;
  uint32_t at(int x, int y) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
  }
};

bool read_shot(const std::string& path, Shot& shot) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  shot.width = static_cast<int>(image.width);
  shot.rgb.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, shot.rgb.data(), 0, nullptr) != 0;
}

struct Csv {
  std::vector<double> time, volts;
};

Csv read_csv(const std::string& path) {
  Csv c;
  std::istringstream in(scenario::read_file(path));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "index,time_s,volts,raw");
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string index, t, v;
    std::getline(f, index, ',');
    std::getline(f, t, ',');
    std::getline(f, v, ',');
    c.time.push_back(std::stod(t));
    c.volts.push_back(std::stod(v));
  }
  return c;
}

// Least squares of a sin + b cos + c at the signal's frequency; the
// channel's zero is off by what its zero-offset row holds (PC mode leaves
// the compare registers alone), so the offset c is fitted too.
struct Fit {
  double amplitude, offset, worst;  // worst: largest residual, volts
};

Fit fit_sine(const Csv& c, double freq) {
  const double w = 2 * M_PI * freq;
  double m[3][4] = {};
  for (size_t k = 0; k < c.time.size(); ++k) {
    const double row[3] = {std::sin(w * c.time[k]), std::cos(w * c.time[k]), 1.0};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) m[i][j] += row[i] * row[j];
      m[i][3] += row[i] * c.volts[k];
    }
  }
  for (int i = 0; i < 3; ++i)
    for (int r = 0; r < 3; ++r) {
      if (r == i) continue;
      const double f = m[r][i] / m[i][i];
      for (int col = i; col < 4; ++col) m[r][col] -= f * m[i][col];
    }
  const double a = m[0][3] / m[0][0], b = m[1][3] / m[1][1], off = m[2][3] / m[2][2];
  double worst = 0;
  for (size_t k = 0; k < c.time.size(); ++k) {
    const double model = a * std::sin(w * c.time[k]) + b * std::cos(w * c.time[k]) + off;
    worst = std::max(worst, std::abs(c.volts[k] - model));
  }
  return {std::hypot(a, b), off, worst};
}

TEST(HostLinkPc, CapturesBothChannelsAndLeavesPcMode) {
  ASSERT_TRUE(fs::exists(pc_path())) << pc_path();
  scenario::TempDir dir;
  // The script outlasts the exchange (the clock follows the wall); the last
  // shot comes long after the scope's way back to its main screen (6 s after
  // the exit). The requests sent during the start-up leave the scope's
  // receiver inside a frame taken from the power-on overrun; connect's flush
  // finishes it, so the first request after the start-up gets through.
  // A calibrated scope: each V/div row the link sets has its own zero offset.
  const std::string eeprom = dir.file("calibrated.eeprom");
  scenario::write_calibrated_eeprom(eeprom);
  scenario::SimProcess sim({"--headless", "--serial", "pty", "--eeprom", eeprom, "--shots",
                            dir.path().string(), "--script", "-"},
                           "signal a sine 1M 4 0\nsignal b sine 250 2 0\nwait 25s\nshot end\n");
  const auto port = sim.wait_for_err_line("serial: ", std::chrono::seconds(30));
  ASSERT_TRUE(port);

  // The scope answers once its start-up is over.
  PcRun r{};
  for (int i = 0; i < 40; ++i) {
    r = run_pc(dir, *port, "connect");
    if (r.status == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "the scope is in PC mode\n");
  r = run_pc(dir, *port, "vdiv --a 1V --b 0.5V");
  ASSERT_EQ(r.status, 0) << r.err;
  struct Channel {
    const char* name;
    double freq, amplitude, step;
  };
  // A 1 MHz sine on A at 10 ns a sample; a 250 Hz sine on B at the 200us/Div
  // and 2ms/Div rows, 8 us and 80 us a sample (a division of 25 samples is
  // the label's time): a wrong time axis leaves the fit far off. A point of
  // a slow row is the minimum or the maximum over its 80 us, up to 63 mV from
  // the sine's value at its start on the steepest slope.
  struct Capture {
    const char* timebase;
    Channel ch;
    double sample_s, slack;
  };
  for (const Capture& k : {Capture{"250ns", {"a", 1e6, 2.0, 0.04}, 10e-9, 0.04},
                           Capture{"200us", {"b", 250, 1.0, 0.02}, 8e-6, 0.02},
                           Capture{"2ms", {"b", 250, 1.0, 0.02}, 80e-6, 0.02 + 0.063}}) {
    const Channel& ch = k.ch;
    r = run_pc(dir, *port, std::string("timebase ") + k.timebase);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string csv = dir.file(std::string("capture_") + k.timebase + ".csv");
    r = run_pc(dir, *port,
               std::string("capture --channel ") + ch.name + " --samples 388 --out " + csv);
    ASSERT_EQ(r.status, 0) << r.err;
    const Csv c = read_csv(csv);
    ASSERT_EQ(c.volts.size(), 388u);
    EXPECT_NEAR(c.time[387], 387 * k.sample_s, 1e-12) << k.timebase;
    const Fit f = fit_sine(c, ch.freq);
    EXPECT_NEAR(f.amplitude, ch.amplitude, ch.step) << k.timebase;
    EXPECT_LE(f.worst, k.slack) << k.timebase << " offset " << f.offset;
  }
  r = run_pc(dir, *port, "exit");
  ASSERT_EQ(r.status, 0) << r.err;

  const auto run = sim.finish(std::chrono::seconds(180));
  ASSERT_EQ(run.status, 0) << run.err;
  Shot shot;
  ASSERT_TRUE(read_shot(dir.file("end.png"), shot));
  // Image row 0 is screen row 239. The main screen: the highlighted MENU
  // button at the bottom left, the trace area's background in the middle.
  int red = 0;
  for (int y = 239 - 17; y <= 239 - 1; ++y)
    for (int x = 1; x < 39; ++x)
      red += (shot.at(x, y) >> 16) > 0xC0 && (shot.at(x, y) & 0xFFFF) < 0x4040;
  EXPECT_GT(red, 200);
  EXPECT_EQ(shot.at(100, 100), 0x31495Au) << std::hex << shot.at(100, 100);
}

}  // namespace
