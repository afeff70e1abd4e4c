#include "image_cpu.h"

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <memory>
#include <thread>

#include "elf_image.h"
#include "image_runner.h"

namespace sim {

class ImageCpu {
 public:
  ImageCpu(board::ScopeBoard& b, emu::ElfImage image) : board(b), image(std::move(image)) {}
  board::ScopeBoard& board;
  emu::ElfImage image;
  std::unique_ptr<emu::ImageRunner> runner;
};

ImageCpu* prepare_image_cpu(board::ScopeBoard& b, const std::string& path, std::string& error) {
  auto image = emu::ElfImage::load(path, error);
  if (!image) return nullptr;
  auto cpu = std::make_unique<ImageCpu>(b, std::move(*image));
  cpu->runner = emu::ImageRunner::create(b, cpu->image, error);
  if (!cpu->runner) {
    error = path + ": " + error;
    return nullptr;
  }
  return cpu.release();
}

void run_image_cpu(ImageCpu& cpu, RunControl& control, double watchdog_seconds) {
  control.add_finisher([&cpu](int&) { std::fputs(cpu.runner->report(cpu.image).c_str(), stderr); });
  board::Board& board = cpu.board;
  // Lives until the process exits, as the board does.
  new std::thread([&cpu, &board, watchdog_seconds] {
    uint64_t last = cpu.runner->progress();
    auto since = std::chrono::steady_clock::now();
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const uint64_t now = cpu.runner->progress();
      if (now != last) {
        last = now;
        since = std::chrono::steady_clock::now();
        continue;
      }
      const double idle =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
      if (idle > watchdog_seconds) {
        std::fprintf(stderr,
                     "watchdog: the image's virtual time stood still for %.1f s of wall time\n",
                     idle);
        std::fflush(stderr);
        board.trace().flush();
        std::_Exit(kExitFault);
      }
    }
  });
  cpu.runner->run();
  std::fprintf(stderr, "zelvik3-sim: the image runner stopped without an end of the run\n");
  std::fflush(nullptr);
  std::_Exit(kExitFault);
}

}  // namespace sim
