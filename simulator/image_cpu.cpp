#include "image_cpu.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "elf_image.h"
#include "image_runner.h"

namespace sim {

class ImageCpu {
 public:
  ImageCpu(emu::ElfImage image) : image(std::move(image)) {}
  emu::ElfImage image;
  std::unique_ptr<emu::ImageRunner> runner;
};

ImageCpu* prepare_image_cpu(board::ScopeBoard& b, const std::string& path, std::string& error) {
  auto image = emu::ElfImage::load(path, error);
  if (!image) return nullptr;
  auto cpu = std::make_unique<ImageCpu>(std::move(*image));
  cpu->runner = emu::ImageRunner::create(b, cpu->image, error);
  if (!cpu->runner) {
    error = path + ": " + error;
    return nullptr;
  }
  return cpu.release();
}

void run_image_cpu(ImageCpu& cpu, RunControl& control) {
  control.add_finisher([&cpu](int&) { std::fputs(cpu.runner->report(cpu.image).c_str(), stderr); });
  cpu.runner->run();
  std::fprintf(stderr, "zelvik3-sim: the image runner stopped without an end of the run\n");
  std::fflush(nullptr);
  std::_Exit(kExitFault);
}

}  // namespace sim
