/*
 * Starts the simulator as a child process with its three standard streams on pipes, and provides
 * the temporary folders and file helpers around it. The constructor forks and returns at once;
 * input and output then move only inside pump(), which wait_for_err_line() and finish() call until
 * their deadlines. Output gathers in r_, and finish() reaps the child and fills in its status. The
 * two switches at the top are process-wide and are read when a SimProcess is constructed, so
 * changing them does not affect a child already started.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "temp_dir.h"

namespace scenario {

std::string sim_path() { return ZELVIK3_SIM; }

namespace {
bool g_image_from_environment = true;
bool g_blank_eeprom_default = true;

// True when the arguments already settle the EEPROM contents or only ask for help or the version,
// so --blank-eeprom is not added. Both "--eeprom" and "--eeprom=x" count.
bool names_the_chip(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    for (const char* o : {"--eeprom", "--blank-eeprom", "--demo", "--help", "-h", "--version"})
      if (a == o || a.rfind(std::string(o) + "=", 0) == 0) return true;
  return false;
}
}  // namespace

void set_blank_eeprom_default(bool on) { g_blank_eeprom_default = on; }

// An empty result means no image, whether the variable is unset or empty or the switch is off.
std::string image_from_environment() {
  const char* elf = std::getenv("ZELVIK3_IMAGE");
  return g_image_from_environment && elf != nullptr ? elf : "";
}

void set_image_from_environment(bool on) { g_image_from_environment = on; }

SimProcess::SimProcess(const std::vector<std::string>& args, const std::string& input,
                       const std::vector<std::string>& prefix)
    : input_(input) {
  // The prefix comes first, so a wrapper command can launch the simulator.
  std::vector<std::string> argv_s = prefix;
  argv_s.push_back(sim_path());
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  if (g_blank_eeprom_default && !names_the_chip(args)) argv_s.push_back("--blank-eeprom");
  if (const std::string elf = image_from_environment(); !elf.empty()) {
    argv_s.push_back("--image");
    argv_s.push_back(elf);
  }
  std::vector<char*> argv;
  // These pointers refer into argv_s, which must not change from here until execvp.
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);

  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return;
  // Writing to a child that has gone then fails with an error that pump() handles, instead of
  // killing the test program. The setting holds for the whole process.
  signal(SIGPIPE, SIG_IGN);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child must drop its own copy of the write end in[1], or it would never see end of input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    setpgid(0, 0);  // a time-out kills xvfb-run's children too
    execvp(argv[0], argv.data());
    // Reached only when execvp fails; finish() then reports status 127. _exit keeps the child from
    // running the parent's exit handlers.
    _exit(127);
  }
  // While the parent held these write ends open, its reads would never reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  if (input_.empty()) {
    close(in_);
    in_ = -1;
  }
}

SimProcess::~SimProcess() {
  if (pid_ > 0 && r_.status < 0) finish(std::chrono::seconds(0));
}

// One poll round over the open pipes. Returns false once both outputs are closed or poll fails; an
// interrupted poll returns true so that the caller works out its remaining time and tries again.
bool SimProcess::pump(int timeout_ms) {
  if (out_ < 0 && err_ < 0) return false;
  pollfd fds[3];
  int n = 0;
  if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
  if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
  if (in_ >= 0) fds[n++] = {in_, POLLOUT, 0};
  if (poll(fds, n, timeout_ms) < 0) return errno == EINTR;
  for (int i = 0; i < n; ++i) {
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == in_) {
      const ssize_t w = write(in_, input_.data() + written_, input_.size() - written_);
      if (w > 0) written_ += static_cast<size_t>(w);
      // Closing the pipe after the last byte gives the child its end of input. A failed write
      // drops the rest.
      if (w < 0 || written_ == input_.size()) {
        close(in_);
        in_ = -1;
      }
      continue;
    }
    char buf[4096];
    const ssize_t got = read(fds[i].fd, buf, sizeof buf);
    const bool is_out = fds[i].fd == out_;
    if (got > 0) {
      (is_out ? r_.out : r_.err).append(buf, static_cast<size_t>(got));
    } else {
      close(fds[i].fd);
      (is_out ? out_ : err_) = -1;
    }
  }
  return out_ >= 0 || err_ >= 0;
}

std::optional<std::string> SimProcess::wait_for_err_line(const std::string& start,
                                                         std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    size_t nl;
    // err_seen_ moves past each complete line, matching or not, so a later call never returns it
    // again. An unfinished line waits for its newline.
    while ((nl = r_.err.find('\n', err_seen_)) != std::string::npos) {
      const std::string line = r_.err.substr(err_seen_, nl - err_seen_);
      err_seen_ = nl + 1;
      if (line.rfind(start, 0) == 0) return line.substr(start.size());
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !pump(static_cast<int>(left.count()))) return std::nullopt;
  }
}

void SimProcess::send_signal(int sig) {
  // After finish() pid_ is -1, and kill(-1) would signal every process it may reach, hence the
  // check. Only the child itself is signalled, not its group.
  if (pid_ > 0) kill(pid_, sig);
}

// Keeps draining the pipes so that the child cannot stall on a full one. A limit of 0 kills it at
// once, as the destructor does; a second call returns the stored result.
SimRun SimProcess::finish(std::chrono::seconds limit) {
  if (pid_ <= 0) return r_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r_.timed_out = true;
      // The group takes in the child's own children; the second kill covers a child that has not
      // yet reached setpgid.
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      break;
    }
    if (!pump(static_cast<int>(left.count()))) break;
  }
  for (int* fd : {&in_, &out_, &err_})
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
  int st = 0;
  waitpid(pid_, &st, 0);
  // A signal death is reported as in a shell: SIGKILL (9) gives 137.
  r_.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  pid_ = -1;
  return r_;
}

TempDir::TempDir() {
  std::string name = support::temp_template("zelvik3-scenario");
  if (mkdtemp(name.data()) == nullptr) {
    std::fprintf(stderr, "cannot make a temporary folder %s: %s\n", name.c_str(),
                 std::strerror(errno));
    std::abort();
  }
  path_ = name;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& text) const {
  const std::string p = file(name);
  std::ofstream(p, std::ios::binary) << text;
  return p;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string run_command(const std::string& cmd, int& status) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // This is the wait status from pclose, not the bare exit code: on Linux exit code 1 arrives as
  // 256.
  status = pclose(p);
  return out;
}

}  // namespace scenario
