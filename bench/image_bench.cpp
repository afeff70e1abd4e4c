// The flash image on the emulator: per main-loop pass, the instructions and
// estimated cycles, the passes a second at 72 MHz and the bus accesses; the
// worst stack depth; where the cycles go, per function; and the emulator's
// speed. Each scene is a zelvik3-sim script on the scope board, as a user's
// run. Counts first (they depend only on the image and the models), times
// second.
//
//   zelvik3_bench_image [Zelvik3.elf]   (default: $ZELVIK3_IMAGE, else the
//                                         target build's image)
#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
  const char* name;
  std::string script;
};

// The scope starts at its fastest time base (250 ns/div); three presses of
// Right reach the time base button and each Down is one step slower.
const char* kSignals = "signal a sine 1k 3\nsignal b square 2.5k 2\n";

std::vector<Scene> scenes() {
  std::string slow = std::string(kSignals) + "wait 3s\n";
  for (int i = 0; i < 3; ++i) slow += "press right\nwait 250ms\n";
  for (int i = 0; i < 14; ++i) slow += "press down\nwait 250ms\n";  // 250 ns -> 10 ms/div
  slow += "wait 2s\n";
  return {{"demo scene", sim::demo_script()},
          {"fastest time base (250 ns/div)", std::string(kSignals) + "wait 5s\n"},
          {"slow time base (10 ms/div)", slow}};
}

std::string demangle(const std::string& name) {
  int status = 0;
  char* d = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  std::string out = status == 0 && d ? d : name;
  std::free(d);
  return out;
}

bool run_scene(const emu::ElfImage& image, const Scene& scene) {
  std::printf("\n== %s\n", scene.name);
  sim::ParsedScript script = sim::parse_script(scene.script);
  if (script.error) {
    std::printf("  bad scene script: %s\n", script.error->describe().c_str());
    return false;
  }
  board::ScopeBoard board;
  sim::ModelHooks hooks(board);
  sim::Timeline timeline(board, hooks, "/tmp");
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
  if (s.passes > 1) {
    const double n = static_cast<double>(s.passes - 1);
    const double cycles = s.pass_cycles / n;
    std::printf("  main loop: %llu passes\n", static_cast<unsigned long long>(s.passes));
    std::printf(
        "    per pass: %.1f instructions (largest %llu), %.1f cycles (largest %llu), %.2f "
        "bus accesses\n",
        s.pass_instructions / n, static_cast<unsigned long long>(s.max_pass_instructions), cycles,
        static_cast<unsigned long long>(s.max_pass_cycles), s.pass_accesses / n);
    std::printf("    at 72 MHz: %.1f passes/s (goal for the demo scene: at least 100)\n",
                cycles > 0 ? 72e6 / cycles : 0.0);
  } else {
    std::printf("  main loop: %llu passes (no Platform_LoopPass, or the run ended first)\n",
                static_cast<unsigned long long>(s.passes));
  }
  const emu::StackBounds& st = runner->stack();
  std::printf("  stack: deepest 0x%08X, %u bytes below the initial SP, %u of %u bytes left\n",
              s.deepest_sp, st.initial_sp - std::min(st.initial_sp, s.deepest_sp),
              s.deepest_sp > st.bottom ? s.deepest_sp - st.bottom : 0u, st.top - st.bottom);

  std::map<std::string, uint64_t> per_function;
  for (const emu::BlockProfile& b : runner->profile()) {
    const emu::Symbol* f = image.function_at(b.address);
    per_function[f ? demangle(f->name) : "(no symbol)"] += b.cycles;
  }
  std::vector<std::pair<uint64_t, std::string>> top;
  for (auto& [name, cycles] : per_function) top.emplace_back(cycles, name);
  std::sort(top.rbegin(), top.rend());
  uint64_t total = 0;
  for (auto& t : top) total += t.first;
  std::printf(
      "  cycles by function (blocks only, without branch refills and exception entries):\n");
  for (size_t i = 0; i < top.size() && i < 12; ++i)
    std::printf("    %5.1f%%  %12llu  %s\n", total ? 100.0 * top[i].first / total : 0.0,
                static_cast<unsigned long long>(top[i].first), top[i].second.c_str());

  std::printf("  emulator: %.3f s wall, %.2f virtual s per wall s, %.1f M instructions/s\n", wall,
              wall > 0 ? virtual_s / wall : 0.0, wall > 0 ? s.instructions / wall / 1e6 : 0.0);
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
  for (const Scene& s : scenes()) ok = run_scene(*image, s) && ok;
  return ok ? 0 : 1;
}
