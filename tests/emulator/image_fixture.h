// A hand-written test image on a bare board: the runner, the end of the run
// as the board reports it, and the image's variables by symbol.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "elf_image.h"
#include "image_runner.h"

// Runs a test image on a simulated board and lets a test read its memory afterwards. A test calls
// start() first, because it fills image_ and runner_, which the other methods dereference
// unchecked. run_until() then hands control to the runner until the clock or the board's end
// handler stops it, and word() and log() read what the image left behind.
class ImageFixture : public ::testing::Test {
 protected:
  // Loads images/NAME.elf, writes `config` and readies the runner.
  void start(const std::string& name, const std::vector<uint32_t>& config = {},
             emu::RunnerOptions options = {}) {
    const std::string path = std::string(ZELVIK3_TEST_IMAGES) + "/" + name + ".elf";
    std::string error;
    image_ = emu::ElfImage::load(path, error);
    if (!image_) GTEST_SKIP() << "no test image (arm-none-eabi-gcc missing?): " << error;
    runner_ = emu::ImageRunner::create(board_, *image_, error, options);
    ASSERT_TRUE(runner_) << error;
    board_.set_end_handler([this](int status, const std::string& reason) {
      status_ = status;
      reason_ = reason;
      ended_at_ = board_.clock().now();
      runner_->stop();
    });
    board_.set_complaint_handler([this](const std::string& m) { complaints_.push_back(m); });
    // Word i lands 4 * i bytes past the symbol, so config[2] goes to config + 8; the image's array
    // must be long enough.
    for (size_t i = 0; i < config.size(); ++i)
      ASSERT_TRUE(
          runner_->write_memory(sym("config") + 4 * static_cast<uint32_t>(i), &config[i], 4));
  }

  // t is a time on the board's clock, not a duration; an end reported by the board stops the run
  // earlier.
  void run_until(board::Time t) {
    board_.clock().schedule_at(t, [this] { runner_->stop(); });
    runner_->run();
  }

  // An unknown name fails the test without ending it, and the caller goes on with address 0.
  uint32_t sym(const std::string& name) const {
    const emu::Symbol* s = image_->find(name);
    EXPECT_NE(s, nullptr) << name;
    return s ? s->address : 0;
  }

  uint32_t word(const std::string& name, unsigned index = 0) const {
    uint32_t v = 0;
    EXPECT_TRUE(runner_->read_memory(sym(name) + 4 * index, &v, 4)) << name;
    return v;
  }

  // log_n holds the number of words to read from log.
  std::vector<uint32_t> log() const {
    std::vector<uint32_t> out(word("log_n"));
    for (unsigned i = 0; i < out.size(); ++i) out[i] = word("log", i);
    return out;
  }

  uint32_t initial_sp() const { return runner_->stack().initial_sp; }

  // Members are destroyed in reverse order, so runner_ goes before the image and board it was
  // created with.
  board::Board board_;
  std::optional<emu::ElfImage> image_;
  std::unique_ptr<emu::ImageRunner> runner_;
  // Stays -1 until the board reports an end.
  int status_ = -1;
  std::string reason_;
  board::Time ended_at_ = 0;
  std::vector<std::string> complaints_;
};

// In a test body: loads the image or skips the test.
#define START_IMAGE(...)                         \
  do {                                           \
    ASSERT_NO_FATAL_FAILURE(start(__VA_ARGS__)); \
    if (IsSkipped()) return;                     \
  } while (0)
