// Runs zelvik3-sim as a child process: each run starts with fresh firmware
// globals, as a user's run does. With ZELVIK3_IMAGE set to a flash image,
// every run gets `--image` with it, so the same scenarios (their goldens and
// trace checks) hold for the real image as for the native build.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace scenario {

struct SimRun {
  int status = -1;  // exit status; 128 + signal when killed
  bool timed_out = false;
  std::string out, err;
};

class SimProcess {
 public:
  // `prefix` goes before the simulator (e.g. xvfb-run); `input` is its stdin.
  SimProcess(const std::vector<std::string>& args, const std::string& input = "",
             const std::vector<std::string>& prefix = {});
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Collects output until a whole stderr line starts with `start`; returns the
  // rest of that line, or nothing if the process ended or the time ran out.
  std::optional<std::string> wait_for_err_line(const std::string& start,
                                               std::chrono::seconds limit);
  void send_signal(int sig);
  pid_t pid() const { return pid_; }
  // Collects output for up to `timeout_ms`; false once the process has
  // closed its outputs (it ended).
  bool running(int timeout_ms = 0) { return pump(timeout_ms); }
  // Waits for the end (killing the process past `limit`).
  SimRun finish(std::chrono::seconds limit);

 private:
  bool pump(int timeout_ms);  // false once both outputs are closed
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string input_;
  size_t written_ = 0;
  SimRun r_;
  size_t err_seen_ = 0;
};

inline SimRun run_sim(const std::vector<std::string>& args, const std::string& input = "",
                      const std::vector<std::string>& prefix = {},
                      std::chrono::seconds limit = std::chrono::seconds(120)) {
  return SimProcess(args, input, prefix).finish(limit);
}

std::string sim_path();

// The image the runs get from ZELVIK3_IMAGE (empty: native). A test that picks
// the CPU for each run itself turns it off.
std::string image_from_environment();
void set_image_from_environment(bool on);

// The runs start from a blank EEPROM (--blank-eeprom) unless their arguments
// name a chip (--eeprom, --blank-eeprom) or the demo: the tests were written
// for a blank chip, while a plain zelvik3-sim starts from the shipped one. A
// test of the shipped default turns it off.
void set_blank_eeprom_default(bool on);

// A fresh folder under the temporary directory, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  std::string write(const std::string& name, const std::string& text) const;

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::string& path);
// A shell command's standard output and error together; `status` as pclose gives it.
std::string run_command(const std::string& cmd, int& status);

}  // namespace scenario
