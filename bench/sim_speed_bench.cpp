// zelvik3-sim speed: virtual seconds per wall second for a plain headless
// run, and the wall time to reach given virtual times. Each run is a child
// process, as a user's run is; the bus access count is the deterministic
// part, the times depend on the machine.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Run {
  std::string end;  // the reason the run ended
  double wall_s = 0;
  unsigned long long accesses = 0;
  double virtual_s = 0;
  bool ok = false;
};

Run run_script(const std::string& sim, const std::string& script_text) {
  char script_path[] = "/tmp/zelvik3-bench-XXXXXX";
  const int fd = mkstemp(script_path);
  if (fd < 0) return {};
  close(fd);
  std::ofstream(script_path) << script_text;
  const std::string err_path = std::string(script_path) + ".err";

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> args{sim, "--headless", "--script", script_path};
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
    const auto p = line.find("(virtual time ");
    if (p == std::string::npos || line.rfind("zelvik3-sim: ", 0) != 0) continue;
    r.end = line.substr(13, p - 14);
    std::sscanf(line.c_str() + p, "(virtual time %lf s, %llu bus accesses)", &r.virtual_s,
                &r.accesses);
  }
  std::remove(script_path);
  std::remove(err_path.c_str());
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string sim = argc > 1 ? argv[1] : ZELVIK3_SIM;
  std::printf("zelvik3-sim speed (%s)\n\n", sim.c_str());

  // Process start and the end path, to take out of the figures below.
  const Run empty = run_script(sim, "# nothing\n");
  if (!empty.ok) {
    std::fprintf(stderr, "the simulator did not run\n");
    return 1;
  }
  std::printf("process start and end: %.3f s wall\n\n", empty.wall_s);

  // A firmware that does not latch the supply yet powers off when the
  // power-on hold ends; then the power key is held for the whole run.
  std::string wait = "wait ";
  if (run_script(sim, "wait 1s\n").end == "power off") {
    wait = "power ";
    std::printf("(the firmware does not hold the supply on: the power key is held throughout)\n\n");
  }
  const Run plain = run_script(sim, wait + "10s\n");
  if (!plain.ok) return 1;
  const double wall = plain.wall_s - empty.wall_s;
  std::printf("plain run, 10 s virtual, headless:\n");
  std::printf("  bus accesses             %llu (%.0f per virtual second)\n", plain.accesses,
              plain.accesses / plain.virtual_s);
  std::printf("  wall time                %.3f s\n", wall);
  std::printf("  virtual s per wall s     %.3f\n", plain.virtual_s / wall);
  std::printf("  wall ns per bus access   %.1f\n\n",
              wall * 1e9 / static_cast<double>(plain.accesses));

  std::printf("wall time to reach a virtual time (headless):\n");
  std::printf("  %-10s %-12s %s\n", "virtual", "wall", "bus accesses");
  for (const char* t : {"300ms", "1s", "3s", "5s"}) {
    const Run r = run_script(sim, wait + t + "\n");
    if (!r.ok) return 1;
    std::printf("  %-10s %-12.3f %llu\n", t, r.wall_s - empty.wall_s, r.accesses);
  }
  return 0;
}
