/*
 * Builds the emulated CPU in stages: load the ELF image, create its runner, optionally add a
 * debugger server, then run until the process exits. An ImageCpu carries the state between the
 * stages, and its runner must exist before the server, the pass count or the run can use it. Clock
 * events poll the debugger, while a detached stall watch compares the runner's progress with wall
 * time. File-level pointers show the crash handler, which receives just a signal number, where the
 * run stood.
 */
#include "image_cpu.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "elf_image.h"
#include "gdb_server.h"
#include "image_runner.h"
#include "board/stall_watch.h"

namespace sim {

class ImageCpu {
 public:
  ImageCpu(board::ScopeBoard& b, emu::ElfImage image) : board(b), image(std::move(image)) {}
  board::ScopeBoard& board;
  emu::ElfImage image;
  std::unique_ptr<emu::ImageRunner> runner;
  std::unique_ptr<emu::GdbServer> gdb;
};

ImageCpu* prepare_image_cpu(board::ScopeBoard& b, const std::string& path, std::string& error) {
  auto image = emu::ElfImage::load(path, error);
  if (!image) return nullptr;
  auto cpu = std::make_unique<ImageCpu>(b, std::move(*image));
  // Created from the image inside the ImageCpu, since the local one has already been moved from.
  cpu->runner = emu::ImageRunner::create(b, cpu->image, error);
  if (!cpu->runner) {
    error = path + ": " + error;
    return nullptr;
  }
  // Ownership passes to the caller; on the early returns the unique_ptr frees the half-built
  // object.
  return cpu.release();
}

std::string start_gdb_server(ImageCpu& cpu, uint16_t port, bool wait, RunControl& control,
                             std::function<void()> idle, std::function<void()> on_reset) {
  std::string error;
  cpu.gdb = emu::GdbServer::listen(*cpu.runner, port, error);
  if (!cpu.gdb) return error;
  cpu.gdb->set_idle(std::move(idle));
  cpu.gdb->set_on_reset(std::move(on_reset));
  if (wait) cpu.runner->attach(cpu.gdb.get(), true);
  std::fprintf(stderr, "gdb: listening on 127.0.0.1:%u\n", cpu.gdb->port());
  std::fflush(stderr);
  // Ctrl-C and new clients are seen within a millisecond of virtual time.
  board::Clock& clock = cpu.board.clock();
  // The function holds itself weakly, as a strong capture would be a cycle that never frees. The
  // pending event owns it, and each poll hands that ownership to the next event.
  auto tick = std::make_shared<std::function<void()>>();
  *tick = [&cpu, &clock, weak = std::weak_ptr(tick)] {
    cpu.gdb->poll();
    if (auto self = weak.lock()) clock.schedule_in(board::kUnitsPerMs, [self] { (*self)(); });
  };
  clock.schedule_at(0, [tick] { (*tick)(); });
  control.add_finisher([&cpu](int& status) { cpu.gdb->exited(status); });
  return {};
}

uint64_t image_loop_passes(const ImageCpu& cpu) { return cpu.runner->stats().passes; }

namespace {

const emu::ImageRunner* g_runner = nullptr;
const board::Clock* g_clock = nullptr;

// Uses write(2) instead of stdio because the signal handler calls it, and stdio may be locked or
// broken at that point.
void put(const char* s) {
  const ssize_t r = ::write(2, s, std::strlen(s));
  (void)r;
}

// Fills the buffer from its end, zero-padding to `width`: 0x1A2B in base 16 with width 8 gives
// 00001A2B. The do-while prints 0 as one digit, and 24 bytes hold the 20 decimal digits of the
// largest value.
void put_number(uint64_t v, unsigned base, int width = 1) {
  char buf[24];
  int i = sizeof buf;
  buf[--i] = 0;
  do {
    buf[--i] = "0123456789ABCDEF"[v % base];
    v /= base;
  } while ((v != 0 || static_cast<int>(sizeof buf) - 1 - i < width) && i > 0);
  put(buf + i);
}

// The firmware's faults are the emulated core's (HardFault_Handler, or a
// "firmware fault" line): a signal here is the simulator's own crash, in the
// runner or the emulator library, and says so.
void on_host_crash(int sig) {
  put("zelvik3-sim: internal error: the simulator crashed (");
  put(sig == SIGSEGV ? "SIGSEGV" : sig == SIGBUS ? "SIGBUS" : sig == SIGFPE ? "SIGFPE" : "SIGILL");
  put(") in the image runner or the ARM emulator library, not in the firmware");
  if (g_runner != nullptr) {
    put("; the image's last block was at 0x");
    put_number(g_runner->current_block(), 16, 8);
  }
  if (g_clock != nullptr) {
    put(", ");
    put_number(g_clock->now() / board::kUnitsPerUs, 10);
    put(" us of virtual time");
  }
  put("\n");
  _exit(kExitInternal);
}

}  // namespace

void run_image_cpu(ImageCpu& cpu, RunControl& control, double watchdog_seconds) {
  // Set before the handlers are installed, so a crash during the run can report its block and
  // time.
  g_runner = cpu.runner.get();
  g_clock = &cpu.board.clock();
#ifndef __SANITIZE_ADDRESS__
  struct sigaction crash {};
  crash.sa_handler = on_host_crash;
  // SA_RESETHAND restores the default action on entry, so a second crash inside the handler ends
  // the process instead of recursing.
  crash.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(sig, &crash, nullptr);
#endif
  control.add_finisher([&cpu](int&) { std::fputs(cpu.runner->report(cpu.image).c_str(), stderr); });
  board::Board& board = cpu.board;
  // Lives until the process exits, as the board does.
  static const std::atomic<bool> never{false};
  board::watch_for_stall([&cpu] { return cpu.runner->progress(); }, watchdog_seconds,
                  std::chrono::milliseconds(100), never,
                  [&board](double idle) {
                    std::fprintf(stderr,
                                 "watchdog: the image's virtual time stood still for %.1f s of "
                                 "wall time\n",
                                 idle);
                    std::fflush(stderr);
                    board.trace().flush();
                    // _Exit flushes no streams, hence the explicit flushes before it.
                    std::_Exit(kExitFault);
                  })
      .detach();
  cpu.runner->run();
  std::fprintf(stderr, "zelvik3-sim: the image runner stopped without an end of the run\n");
  std::fflush(nullptr);
  std::_Exit(kExitFault);
}

}  // namespace sim
