// The flash image on the emulator: per main-loop pass, the instructions and
// estimated cycles, the passes a second at 72 MHz and the bus accesses; the
// worst stack depth; where the cycles go, per function; and the emulator's
// speed. Each scene is a zelvik3-sim script on the scope board, as a user's
// run. Counts first (they depend only on the image and the models), times
// second.
//
// A pass is one call of main_loop_pass (from one Platform_LoopPass to the
// next). The per-pass figures are taken over the scene's last kMeasureSeconds,
// the scope showing its signals at the settings reached: the start-up and a
// pass that runs a menu action (the zero correction takes one pass of some
// 36 s) are no typical pass. The mean, median and largest pass of that window
// are printed, and at the end one line per figure ("report image SCENE
// FIGURE N": the means over the window, passes_per_s counted in virtual time)
// for scripts/bench-report.sh.
//
//   zelvik3_bench_image [Zelvik3.elf]   (default: $ZELVIK3_IMAGE, else the
//                                         target build's image)
#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "demo_script.h"
#include "elf_image.h"
#include "image_runner.h"
#include "model_hooks.h"
#include "scope_board.h"
#include "script.h"
#include "timeline.h"

namespace {

struct Scene {
  const char* key;  // for the report lines
  const char* name;
  std::string script;
};

constexpr double kMeasureSeconds = 3.0;

// The scope starts at its fastest time base (250 ns/div) and shows its main
// screen about 6 s after power-up (self-test, load prompt, splash): keys
// before then meet the start-up, not the menus. Three presses of Right reach
// the time base button and each Down is one step slower.
const char* kSignals = "signal a sine 1k 3\nsignal b square 2.5k 2\n";

std::vector<Scene> scenes() {
  const std::string window = "wait 3s\n";  // kMeasureSeconds
  std::string slow = std::string(kSignals) + "wait 6500ms\n";
  for (int i = 0; i < 3; ++i) slow += "press right\nwait 250ms\n";
  for (int i = 0; i < 14; ++i) slow += "press down\nwait 250ms\n";  // 250 ns -> 10 ms/div
  slow += "wait 1s\n" + window + "shot bench-slow\n";
  return {{"demo", "demo scene", std::string(sim::demo_script()) + window},
          {"fastest", "fastest time base (250 ns/div)",
           std::string(kSignals) + "wait 7s\n" + window + "shot bench-fastest\n"},
          {"slow", "slow time base (10 ms/div)", slow}};
}

struct Figures {
  double instructions = 0, cycles = 0, passes_per_s = 0, bus = 0, speed = 0;
  uint32_t stack = 0;
  bool ok = false;
};

std::string demangle(const std::string& name) {
  int status = 0;
  char* d = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  std::string out = status == 0 && d ? d : name;
  std::free(d);
  return out;
}

bool run_scene(const emu::ElfImage& image, const Scene& scene, Figures& fig) {
  std::printf("\n== %s\n", scene.name);
  sim::ParsedScript script = sim::parse_script(scene.script);
  if (script.error) {
    std::printf("  bad scene script: %s\n", script.error->describe().c_str());
    return false;
  }
  board::ScopeBoard board;
  sim::ModelHooks hooks(board);
  // The demo starts from its calibrated scope, as zelvik3-sim --demo does.
  if (std::string(scene.key) == "demo") hooks.load_eeprom(sim::demo_eeprom());
  sim::Timeline timeline(board, hooks, std::filesystem::temp_directory_path().string());
  if (auto missing = timeline.check(script.commands)) {
    std::printf("  skipped: %s\n", missing->describe().c_str());
    return true;
  }
  std::string error;
  auto runner = emu::ImageRunner::create(board, image, error);
  if (!runner) {
    std::printf("  %s\n", error.c_str());
    return false;
  }
  int status = -1;
  std::string reason;
  board.set_end_handler([&](int s, const std::string& r) {
    status = s;
    reason = r;
    runner->stop();
  });
  board.set_complaint_handler([&](const std::string& m) {
    if (status < 0) board.end_run(1, "a device model complained: " + m);
  });
  timeline.schedule(std::move(script.commands), true);
  // The block profile every half second, the last few kept: the window's
  // per-function cycles are the end's less the one at the window's start.
  std::map<board::Time, std::vector<emu::BlockProfile>> snapshots;
  std::function<void()> snap = [&] {
    snapshots[board.clock().now()] = runner->profile();
    while (snapshots.size() > 10) snapshots.erase(snapshots.begin());
    board.clock().schedule_in(board::ms(500), snap);
  };
  board.clock().schedule_in(board::ms(500), snap);

  const auto t0 = std::chrono::steady_clock::now();
  runner->run();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double virtual_s = static_cast<double>(board.clock().now()) / board::kUnitsPerSecond;

  const emu::RunStats& s = runner->stats();
  std::printf("  run: %.3f s virtual, ended with status %d: %s\n", virtual_s, status,
              reason.c_str());
  std::printf("  instructions %llu, cycles %llu (estimated), bus accesses %llu, exceptions %llu\n",
              static_cast<unsigned long long>(s.instructions),
              static_cast<unsigned long long>(s.cycles),
              static_cast<unsigned long long>(board.accesses()),
              static_cast<unsigned long long>(s.exceptions));
  const board::Time end = board.clock().now();
  const board::Time from = end - static_cast<board::Time>(kMeasureSeconds * board::kUnitsPerSecond);
  std::vector<emu::PassRecord> window;
  for (const emu::PassRecord& p : runner->passes())
    if (p.start >= from) window.push_back(p);
  std::printf("  main loop: %zu passes in the run, %zu in the last %.1f s\n",
              runner->passes().size(), window.size(), kMeasureSeconds);
  if (!window.empty()) {
    auto figure = [&](const char* what, auto get) {
      std::vector<uint64_t> v;
      double sum = 0;
      for (const emu::PassRecord& p : window) {
        v.push_back(get(p));
        sum += static_cast<double>(get(p));
      }
      std::sort(v.begin(), v.end());
      const double mean = sum / static_cast<double>(v.size());
      std::printf("    %-13s mean %12.1f  median %10llu  smallest %10llu  largest %10llu\n", what,
                  mean, static_cast<unsigned long long>(v[v.size() / 2]),
                  static_cast<unsigned long long>(v.front()),
                  static_cast<unsigned long long>(v.back()));
      return mean;
    };
    fig.instructions =
        figure("instructions", [](const emu::PassRecord& p) { return p.instructions; });
    fig.cycles = figure("cycles", [](const emu::PassRecord& p) { return p.cycles; });
    fig.bus = figure("bus accesses", [](const emu::PassRecord& p) { return p.accesses; });
    fig.passes_per_s = static_cast<double>(window.size()) / kMeasureSeconds;
    std::printf(
        "    %.1f passes/s in virtual time at 72 MHz (72 MHz / mean cycles: %.1f; goal "
        "for the demo scene: at least 100)\n",
        fig.passes_per_s, fig.cycles > 0 ? 72e6 / fig.cycles : 0.0);
  }
  if (s.passes > 1)
    std::printf("  whole run: largest pass %llu instructions, %llu cycles\n",
                static_cast<unsigned long long>(s.max_pass_instructions),
                static_cast<unsigned long long>(s.max_pass_cycles));
  const emu::StackBounds& st = runner->stack();
  std::printf("  stack: deepest 0x%08X, %u bytes below the initial SP, %u of %u bytes left\n",
              s.deepest_sp, st.initial_sp - std::min(st.initial_sp, s.deepest_sp),
              s.deepest_sp > st.bottom ? s.deepest_sp - st.bottom : 0u, st.top - st.bottom);

  fig.stack = st.initial_sp - std::min(st.initial_sp, s.deepest_sp);

  // Where the cycles go: the whole run's blocks by the function holding them
  // (a function's own blocks, not its callees'). Measured again over the
  // window alone: the profile before the window is subtracted.
  std::map<std::string, uint64_t> per_function;
  uint64_t run_blocks = 0;
  for (const emu::BlockProfile& b : runner->profile()) {
    const emu::Symbol* f = image.function_at(b.address);
    per_function[f ? demangle(f->name) : "(no symbol)"] += b.cycles;
    run_blocks += b.cycles;
  }
  const auto start = snapshots.lower_bound(from);
  if (start != snapshots.end())
    for (const emu::BlockProfile& b : start->second) {
      const emu::Symbol* f = image.function_at(b.address);
      per_function[f ? demangle(f->name) : "(no symbol)"] -= b.cycles;
    }
  std::vector<std::pair<uint64_t, std::string>> top;
  for (auto& [name, cycles] : per_function) top.emplace_back(cycles, name);
  std::sort(top.rbegin(), top.rend());
  uint64_t total = 0;
  for (auto& t : top) total += t.first;
  std::printf(
      "  cycles by function over the last %.1f s (own blocks only, without branch refills and "
      "exception entries):\n",
      start != snapshots.end() ? static_cast<double>(end - start->first) / board::kUnitsPerSecond
                               : virtual_s);
  std::printf(
      "    (blocks hold %.1f%% of the whole run's cycles; the rest: refills, exceptions)\n",
      s.cycles ? 100.0 * static_cast<double>(run_blocks) / static_cast<double>(s.cycles) : 0.0);
  for (size_t i = 0; i < top.size() && i < 12; ++i)
    std::printf("    %5.1f%%  %12llu  %s\n", total ? 100.0 * top[i].first / total : 0.0,
                static_cast<unsigned long long>(top[i].first), top[i].second.c_str());

  std::printf("  emulator: %.3f s wall, %.2f virtual s per wall s, %.1f M instructions/s\n", wall,
              wall > 0 ? virtual_s / wall : 0.0, wall > 0 ? s.instructions / wall / 1e6 : 0.0);
  fig.speed = wall > 0 ? virtual_s / wall : 0.0;
  fig.ok = !window.empty();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = argc > 1 ? argv[1] : "";
  if (path.empty() && std::getenv("ZELVIK3_IMAGE")) path = std::getenv("ZELVIK3_IMAGE");
  if (path.empty()) path = ZELVIK3_DEFAULT_IMAGE;
  std::string error;
  auto image = emu::ElfImage::load(path, error);
  if (!image) {
    std::fprintf(stderr, "zelvik3_bench_image: %s (build the target preset first)\n",
                 error.c_str());
    return 1;
  }
  std::printf("image: %s\n", path.c_str());
  bool ok = true;
  std::vector<std::pair<const char*, Figures>> all;
  for (const Scene& s : scenes()) {
    Figures f;
    ok = run_scene(*image, s, f) && ok;
    all.emplace_back(s.key, f);
  }
  std::printf("\n");
  uint32_t stack = 0;
  for (const auto& [key, f] : all) {
    stack = std::max(stack, f.stack);
    if (!f.ok) {
      std::printf("report image %s no_passes 1\n", key);
      ok = false;
      continue;
    }
    std::printf("report image %s instructions_per_pass %.0f\n", key, f.instructions);
    std::printf("report image %s cycles_per_pass %.0f\n", key, f.cycles);
    std::printf("report image %s passes_per_s %.1f\n", key, f.passes_per_s);
    std::printf("report image %s bus_per_pass %.0f\n", key, f.bus);
    std::printf("report image %s speed_virtual_per_wall %.2f\n", key, f.speed);
  }
  std::printf("report image stack_worst_bytes %u\n", stack);
  return ok ? 0 : 1;
}
