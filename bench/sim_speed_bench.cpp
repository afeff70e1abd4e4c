// zelvik3-sim speed: virtual seconds per wall second for a plain headless run, for its
// main-screen part alone and for the demo scene, and the wall time to reach given virtual
// times (the main screen among them). Each run is a child process, as a user's run is.
// Virtual times and bus access counts are deterministic; wall times depend on the machine
// and its load.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Run {
  bool ok = false;  // exit status 0
  std::string end;  // why the run ended, as the simulator says
  double wall_s = 0;
  double virtual_s = 0;
  unsigned long long accesses = 0;
};

std::string temp_name(const char* what) {
  return (std::filesystem::temp_directory_path() /
          ("zelvik3-bench-" + std::to_string(getpid()) + "-" + what))
      .string();
}

Run run_sim(const std::string& sim, std::vector<std::string> args) {
  const std::string err_path = temp_name("stderr");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  args.insert(args.begin(), sim);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  Run r;
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, sim.c_str(), &fa, nullptr, argv.data(), environ) == 0) {
    int st = 0;
    waitpid(pid, &st, 0);
    r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.ok = WIFEXITED(st) && WEXITSTATUS(st) == 0;
  }
  posix_spawn_file_actions_destroy(&fa);
  std::ifstream in(err_path);
  std::string line;
  while (std::getline(in, line)) {
    const auto p = line.find(" (virtual time ");
    if (p == std::string::npos || line.rfind("zelvik3-sim: ", 0) != 0) continue;
    r.end = line.substr(13, p - 13);
    std::sscanf(line.c_str() + p, " (virtual time %lf s, %llu bus accesses)", &r.virtual_s,
                &r.accesses);
  }
  std::remove(err_path.c_str());
  return r;
}

Run run_script(const std::string& sim, const std::string& text) {
  const std::string path = temp_name("script");
  std::ofstream(path) << text;
  Run r = run_sim(sim, {"--headless", "--script", path});
  std::remove(path.c_str());
  return r;
}

void print_speed(const char* title, const Run& r, double start_s) {
  const double wall = r.wall_s - start_s;
  std::printf("%s (ended: %s):\n", title, r.end.c_str());
  std::printf("  virtual time             %.3f s\n", r.virtual_s);
  std::printf("  bus accesses             %llu (%.0f per virtual second)\n", r.accesses,
              static_cast<double>(r.accesses) / r.virtual_s);
  std::printf("  wall time                %.3f s\n", wall);
  std::printf("  virtual s per wall s     %.3f\n", r.virtual_s / wall);
  std::printf("  wall ns per bus access   %.1f\n\n", wall * 1e9 / static_cast<double>(r.accesses));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string sim = argc > 1 ? argv[1] : ZELVIK3_SIM;
  std::printf("zelvik3-sim speed (%s)\n\n", sim.c_str());

  // Process start and the end path, taken out of the figures below.
  const Run empty = run_script(sim, "# nothing\n");
  if (!empty.ok) {
    std::fprintf(stderr, "the simulator did not run\n");
    return 1;
  }
  std::printf("process start and end: %.3f s wall\n\n", empty.wall_s);

  // Power-up, self-test, splash and the main screen (with no saved
  // preferences), then the scope running on its main screen.
  const Run plain = run_script(sim, "wait 15s\n");
  print_speed("plain run, 15 s virtual, headless", plain, empty.wall_s);

  std::printf("wall time to reach a virtual time (headless):\n");
  std::printf("  %-10s %-12s %-14s %s\n", "virtual", "wall", "bus accesses", "");
  const struct {
    const char* t;
    const char* note;
  } marks[] = {{"300ms", "end of the power-on hold"},
               {"1s", ""},
               {"3s", ""},
               {"5.7s", "main screen drawn (blank EEPROM)"},
               {"10s", ""}};
  Run main_drawn;
  for (const auto& m : marks) {
    const Run r = run_script(sim, std::string("wait ") + m.t + "\n");
    if (std::string(m.t) == "5.7s") main_drawn = r;
    std::printf("  %-10s %-12.3f %-14llu %s%s\n", m.t, r.wall_s - empty.wall_s, r.accesses, m.note,
                r.ok && r.end == "the script ended" ? "" : ("  [" + r.end + "]").c_str());
  }
  std::printf("\n");
  // The plain run less its start-up: what a user watching the main screen gets.
  if (main_drawn.ok && plain.ok) {
    const double wall = plain.wall_s - main_drawn.wall_s;
    const double virt = plain.virtual_s - main_drawn.virtual_s;
    std::printf("main screen alone (%.1f s to %.1f s virtual):\n", main_drawn.virtual_s,
                plain.virtual_s);
    std::printf("  bus accesses             %llu\n", plain.accesses - main_drawn.accesses);
    std::printf("  wall time                %.3f s\n", wall);
    std::printf("  virtual s per wall s     %.3f\n\n", virt / wall);
  }

  const std::string shots = temp_name("shots");
  const Run demo = run_sim(sim, {"--demo", "--headless", "--shots", shots});
  std::filesystem::remove_all(shots);
  print_speed("demo scene (--demo --headless)", demo, empty.wall_s);
  return plain.ok && demo.ok ? 0 : 1;
}
