/*
 * Puts a running simulated scope through randomly chosen faults and, after each, checks that it
 * still answers on the serial link and draws its screen again. Everything runs as callbacks on the
 * board's clock: a fault is injected, a check follows, and the check schedules the next fault, so
 * faults don't overlap. Power faults are tried in forked children while the parent's board stands
 * still, and the children report by exit code. An EEPROM image left by a power cut goes to a
 * separate checker program, where a fresh board boots the firmware from it.
 */
#include "world_faults.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "Settings.h"
#include "host_glue.h"
#include "board/keys.h"
#include "link_frame.h"
#include "prefs_record.h"
#include "stm32f10x_it.h"

int zelvik3_firmware_main();

namespace soak {

namespace {

// Between a check and the next fault: room for the keys' own walk.
constexpr double kGapMs[2] = {15000, 40000};

std::vector<uint8_t> frame(uint8_t command, const std::vector<uint8_t>& data) {
  return link_frame(command, data);
}

using Image = std::array<uint8_t, board::Eeprom::kSize>;

// The file names are the same for every power fault, so truncating matters: it replaces the image
// of the round before.
bool write_image(const std::string& path, const Image& image) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  return static_cast<bool>(f);
}

// A missing or short file gives false and may leave `image` partly overwritten, so callers must
// not use it then.
bool read_image(const std::string& path, Image& image) {
  std::ifstream f(path, std::ios::binary);
  f.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
  return f.gcount() == static_cast<std::streamsize>(image.size());
}

// A copy of the record at `base` (control byte at base + 1, data at base + 2
// to base + 62, checksum at base + 63) that passes its checks.
bool copy_valid(const Image& e, size_t base) { return support::record_copy_valid(e, base); }

// One good copy is enough, so a cut that spoils the copy being written still leaves a record.
bool record_valid(const Image& e) {
  return copy_valid(e, support::kRecordCopies[0]) || copy_valid(e, support::kRecordCopies[1]);
}

// Child exit codes.
enum : int {
  // These share one number space with 1, which check_load uses for a wrong record, and 16, which
  // child_result also decodes, so a new code must avoid both.
  kOk = 0,
  kComplaint = 10,
  kNoRecord = 11,
  kOtherEnd = 12,
  kStillOn = 13,
  kNoImage = 14,
  kNoExec = 15,
  kOffBeforeCut = 17
};

// Takes the raw waitpid status, and an empty string means success. It serves the checker program
// too, because exec keeps the process and the parent then collects the checker's status.
std::string child_result(int status) {
  if (!WIFEXITED(status)) return "the child died (signal " + std::to_string(WTERMSIG(status)) + ")";
  switch (WEXITSTATUS(status)) {
    case kOk:
      return "";
    case kComplaint:
      return "a device model complained";
    case kNoRecord:
      return "the power-off left no valid record";
    case kOtherEnd:
      return "the run ended other than by switching off";
    case kStillOn:
      return "the power key held for a minute did not switch the scope off";
    case kNoImage:
      return "the EEPROM image could not be written or read";
    case kNoExec:
      return "the load checker could not be started";
    case 1:
      return "the scope loaded neither the old nor the new record after the cut";
    case 16:
      return "the soak's own checks failed in the child (its message above)";
    default:
      return "the child ended with status " + std::to_string(WEXITSTATUS(status));
  }
}

}  // namespace

// The name is found by position, so this list must follow the order of the kind constants; `k` is
// not range-checked.
const char* WorldFaults::kind_name(int k) {
  static constexpr const char* kNames[kKinds] = {"serial", "bus error", "EEPROM gone", "power key",
                                                 "power cut"};
  return kNames[k];
}

// Each call advances `rng_`, which all the random choices here share, so adding or moving a call
// changes every later choice.
board::Time WorldFaults::uniform_ms(double lo, double hi) {
  return board::ms(std::uniform_real_distribution<double>(lo, hi)(rng_));
}

void WorldFaults::start(board::Time at) {
  board_.clock().schedule_at(at, [this] { next_fault(); });
}

void WorldFaults::next_fault(int tries) {
  // Up to 60 retries of 500 ms give the scope 30 seconds to get back to its main screen; after
  // that the fault goes in wherever it is.
  if (!at_main_() && tries < 60) {
    board_.clock().schedule_in(board::ms(500), [this, tries] { next_fault(tries + 1); });
    return;
  }
  const int kind = std::uniform_int_distribution<int>(0, kKinds - 1)(rng_);
  ++per_kind_[kind];
  // The serial fault leaves the keys running. The other kinds keep them paused until check() lets
  // them go again.
  if (kind != Serial) pause_keys_(true);
  prompt_possible_ = kind == BusError || kind == EepromGone;
  switch (kind) {
    case Serial:
      serial();
      break;
    case BusError:
      bus_error();
      break;
    case EepromGone:
      eeprom_gone();
      break;
    case PowerKey:
      power(false);
      break;
    default:
      power(true);
      break;
  }
}

void WorldFaults::after(board::Time delay) {
  board_.clock().schedule_in(delay, [this] { check(0); });
}

// None of it is answered in stand-alone mode. The zeros after it close a
// frame the bytes left open, as a PC program would before its next request.
void WorldFaults::serial() {
  // Form 0 is 1 to 300 random bytes, form 1 a proper frame with one byte damaged, and form 2 the
  // same kind of frame intact.
  std::vector<uint8_t> bytes;
  const int form = std::uniform_int_distribution<int>(0, 2)(rng_);
  if (form == 0) {
    bytes.resize(std::uniform_int_distribution<size_t>(1, 300)(rng_));
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng_());
  } else {
    static const uint8_t kCommands[] = {0x10, 0x15, 0x17, 0x20, 0x25, 0x30, 0x50, 0xFC};
    std::vector<uint8_t> data(std::uniform_int_distribution<size_t>(0, 6)(rng_));
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng_() % 4);
    bytes = frame(kCommands[rng_() % sizeof kCommands], data);
    // The XOR value is 1 to 255, never 0, so the byte really changes. The index skips the first
    // byte: a 10-byte frame gives 1 + (0 to 8), hence 1 to 9.
    if (form == 1) bytes[1 + rng_() % (bytes.size() - 1)] ^= static_cast<uint8_t>(1 + rng_() % 255);
  }
  bytes.insert(bytes.end(), 258, 0);
  // Drops earlier output, so that anything found 400 ms later was sent after this traffic began.
  board_.usart1().take_transmitted();
  board_.usart1().receive_from_host(bytes);
  board_.clock().schedule_in(board::ms(400), [this] {
    if (!board_.usart1().take_transmitted().empty())
      fail_("the scope answered serial traffic in stand-alone mode");
    after(board::ms(10));
  });
}

void WorldFaults::bus_error() {
  auto inject = [this] {
    board_.i2c1().inject_bus_error();
    // Its message stays half a second before the prompt asks for OK.
    board_.clock().schedule_in(uniform_ms(600, 2000), [this] {
      board_.cpld().set_keys(board::key_code(board::Key::Ok));
      board_.clock().schedule_in(board::ms(5), [this] {
        board_.cpld().set_keys(board::key_code(board::Key::None));
        after(board::ms(300));
      });
    });
  };
  // Half the errors strike at once; the other half wait for the LCD to be in use.
  if (rng_() % 2 == 0) {
    inject();
    return;
  }
  // Mid-draw: at the first moment the LCD is selected, within half a second.
  auto tries = std::make_shared<int>(0);
  auto probe = std::make_shared<std::function<void()>>();
  *probe = [this, tries, probe, inject] {
    // The select line is active low, so level 0 on pin 0 means the LCD is selected.
    const bool mid_draw = !board_.gpioc().level(0);
    // 25000 probes of 20 us make the half second. When it runs out the error is injected anyway,
    // but not counted as mid-draw.
    if (mid_draw || ++*tries > 25000) {
      bus_errors_mid_draw_ += mid_draw;
      inject();
      return;
    }
    board_.clock().schedule_in(board::us(20), *probe);
  };
  (*probe)();
}

void WorldFaults::eeprom_gone() {
  board_.eeprom().set_present(false);
  board_.clock().schedule_in(uniform_ms(1000, 6000), [this] {
    board_.eeprom().set_present(true);
    after(board::ms(500));
  });
}

// The key is held until the scope asks for its release (the request made),
// as a user does; a capture that masks the key scan only delays it.
void WorldFaults::power(bool cut) {
  // `old` is the EEPROM before the save, `new` after an undisturbed save, and `cut` as the power
  // cut left it. The checker compares the last with the first two.
  const std::string old_path = dir_ + "/old.bin", new_path = dir_ + "/new.bin",
                    cut_path = dir_ + "/cut.bin";
  if (!write_image(old_path, board_.eeprom().contents())) {
    fail_("cannot write " + old_path);
    return;
  }
  // The undisturbed child counts the save's EEPROM write cycles here, so the
  // cut can fall in any one of them.
  static auto* const cycles = static_cast<int*>(
      mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  // The mapping has to be shared: ordinary memory is copied at fork, and the first child's count
  // would never reach the second.
  if (cycles == MAP_FAILED) {
    fail_("mmap failed");
    return;
  }
  *cycles = 0;
  // All random choices are drawn before forking. Drawn inside a child, they would not advance the
  // parent's generator.
  const bool during_save = rng_() % 2 == 0;
  const board::Time cut_after = uniform_ms(0, 1500);
  const uint64_t pick = rng_();
  const board::Time into_cycle = uniform_ms(0, 6);
  // First the switch-off undisturbed, which also gives the record the save
  // writes; then, from the same moment, the same with the cut.
  for (const bool cutting : {false, true}) {
    if (cutting && !cut) break;
    // Text still buffered at the fork would be copied into the child and could be printed twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
      fail_("fork failed");
      return;
    }
    // The child is a full copy of the simulation and carries on with it. It must end through _Exit
    // or exec, so that it never goes on to later faults or runs the parent's exit handlers.
    if (pid == 0) {
      in_child_ = true;
      board_.set_complaint_handler([](const std::string& m) {
        std::fprintf(stderr, "soak: child: complaint: %s\n", m.c_str());
        std::_Exit(kComplaint);
      });
      board_.set_end_handler([=, this](int status, const std::string& reason) {
        if (status == 0 && reason == "power off") {
          const Image& e = board_.eeprom().contents();
          // With the EEPROM absent no record can be expected, so switching off is enough.
          if (!board_.eeprom().present()) std::_Exit(kOk);
          if (!record_valid(e)) std::_Exit(kNoRecord);
          if (cutting) std::_Exit(kOffBeforeCut);
          std::_Exit(write_image(new_path, e) ? kOk : kNoImage);
        }
        if (status == 0 && reason == "power cut" && cutting) {
          if (!write_image(cut_path, board_.eeprom().contents())) std::_Exit(kNoImage);
          // On success this does not return, so the line after it runs only when the checker could
          // not be started.
          execl(checker_.c_str(), checker_.c_str(), "--check-load", cut_path.c_str(),
                old_path.c_str(), new_path.c_str(), static_cast<char*>(nullptr));
          std::_Exit(kNoExec);
        }
        std::fprintf(stderr, "soak: child: run ended (%d): %s\n", status, reason.c_str());
        std::_Exit(kOtherEnd);
      });
      board_.power().set_key(true);
      // This cut is timed from the key press, so it may fall before, during or after the save, or
      // come too late altogether.
      if (cutting && !during_save)
        board_.clock().schedule_in(cut_after, [this] { board_.power().cut(); });
      auto watch = std::make_shared<std::function<void()>>();
      *watch = [this, watch, cutting, during_save, pick, into_cycle] {
        if (ON_OFF_counter <= 6) {
          board_.clock().schedule_in(board::ms(10), *watch);
          return;
        }
        board_.power().set_key(false);
        if (cutting && !during_save) return;
        // Write cycles of the save as they start: counted undisturbed, the
        // chosen one cut into.
        const int target = *cycles > 0 ? static_cast<int>(1 + pick % *cycles) : 1;
        auto seen = std::make_shared<int>(0);
        auto was = std::make_shared<bool>(false);
        auto edge = std::make_shared<std::function<void()>>();
        *edge = [this, edge, seen, was, cutting, target, into_cycle] {
          const bool now = board_.eeprom().writing();
          // Only the change from idle to writing counts, so a cycle spanning several 500 us
          // samples is counted once.
          if (now && !*was) {
            ++*seen;
            // Stored at every cycle, because the child can end at any moment and the count must
            // already be in place.
            if (!cutting) *cycles = *seen;
            if (cutting && *seen == target) {
              board_.clock().schedule_in(into_cycle, [this] { board_.power().cut(); });
              return;
            }
          }
          *was = now;
          board_.clock().schedule_in(board::us(500), *edge);
        };
        (*edge)();
      };
      (*watch)();
      board_.clock().schedule_in(board::ms(60000), [] { std::_Exit(kStillOn); });
      return;  // on into the firmware
    }
    int status = 0;
    // The parent blocks here, so its board time does not move between the two children.
    waitpid(pid, &status, 0);
    // Switching off before the cut arrives is a valid outcome, not a failure; it just isn't
    // counted as a cut during a save.
    const bool off_first = WIFEXITED(status) && WEXITSTATUS(status) == kOffBeforeCut;
    const std::string why = off_first ? "" : child_result(status);
    if (!why.empty()) {
      fail_(std::string(cutting ? "power cut" : "power key") + ": " + why);
      return;
    }
    if (cutting && during_save && !off_first) ++cuts_during_save_;
    // From now on the record before a save is a valid one.
    Image fresh{};
    if (!cutting && !adopted_record_ && read_image(new_path, fresh)) {
      board_.eeprom().contents() = fresh;
      adopted_record_ = true;
    }
  }
  after(board::ms(10));
}

void WorldFaults::check(int tries) {
  if (!at_main_()) {
    // After 30 retries of a second each the check is given up without being counted, and the next
    // fault is scheduled.
    if (tries < 30) {
      board_.clock().schedule_in(board::ms(1000), [this, tries] { check(tries + 1); });
    } else {
      pause_keys_(false);
      board_.clock().schedule_in(uniform_ms(kGapMs[0], kGapMs[1]), [this] { next_fault(); });
    }
    return;
  }
  ++checks_;
  // An OK too short for the key scan ends a bus-error prompt still waiting.
  if (prompt_possible_) {
    board_.cpld().set_keys(board::key_code(board::Key::Ok));
    board_.clock().schedule_in(
        board::ms(5), [this] { board_.cpld().set_keys(board::key_code(board::Key::None)); });
  }
  board_.usart1().take_transmitted();
  board_.usart1().receive_from_host(link_mode_request());
  auto expect_reply = [this](std::vector<uint8_t> want, const char* what,
                             std::function<void()> then) {
    auto waited = std::make_shared<int>(0);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [this, want, what, then, waited, poll] {
      std::vector<uint8_t> got = board_.usart1().take_transmitted();
      // Silence is accepted for 150 polls of 20 ms, 3 seconds. The last empty poll falls through
      // to the comparison and is reported as nothing sent.
      if (got.empty() && ++*waited < 150) {
        board_.clock().schedule_in(board::ms(20), *poll);
        return;
      }
      if (got != want) {
        std::string hex;
        for (const uint8_t b : got) {
          char h[4];
          std::snprintf(h, sizeof h, " %02X", b);
          hex += h;
        }
        fail_(std::string("the scope did not answer ") + what + " as it should (it sent" +
              (hex.empty() ? " nothing" : hex) + ")");
        return;
      }
      then();
    };
    board_.clock().schedule_in(board::ms(20), *poll);
  };
  // Each request goes out only once the reply before it has matched, so the replies cannot mix.
  expect_reply(frame(0xC1, {hw::host::kGuard0, hw::host::kGuard1}), "the mode request",
               [this, expect_reply] {
                 board_.usart1().receive_from_host(frame(0x50, {0x00}));
                 expect_reply(frame(0x90, {0x00}), "a stop", [this] {
                   const uint64_t before = pixels_;
                   board_.usart1().receive_from_host(link_exit_request());
                   // The start-up's screens, then the main screen: more than a screenful.
                   board_.clock().schedule_in(board::ms(6000), [this, before] {
                     // 400 x 240 is 96000 pixels, counted from just before the exit request.
                     if (pixels_ - before < 400u * 240u) {
                       fail_("the scope did not draw its main screen after leaving PC mode");
                       return;
                     }
                     pause_keys_(false);
                     board_.clock().schedule_in(uniform_ms(kGapMs[0], kGapMs[1]),
                                                [this] { next_fault(); });
                   });
                 });
               });
}

// The result serves as the process's exit status, so it must keep to the codes child_result knows.
int WorldFaults::check_load(const std::string& cut, const std::string& old_image,
                            const std::string& new_image) {
  Image cut_e{}, old_e{}, new_e{};
  if (!read_image(cut, cut_e) || !read_image(old_image, old_e) || !read_image(new_image, new_e)) {
    std::fprintf(stderr, "soak: check-load: cannot read the images\n");
    return kNoImage;
  }
  auto* b = new board::ScopeBoard;
  b->eeprom().contents() = cut_e;
  b->set_complaint_handler([](const std::string& m) {
    std::fprintf(stderr, "soak: check-load: complaint: %s\n", m.c_str());
    std::_Exit(kComplaint);
  });
  b->set_end_handler([](int status, const std::string& reason) {
    std::fprintf(stderr, "soak: check-load: run ended (%d): %s\n", status, reason.c_str());
    std::_Exit(kOtherEnd);
  });
  b->power().set_key(true);
  b->clock().schedule_at(board::ms(300), [b] { b->power().set_key(false); });
  b->clock().schedule_at(board::ms(10000), [old_e, new_e, cut_e] {
    // Collects the data part of each valid copy in the old and new images, up to four. A copy
    // valid only in the cut image does not count as good.
    std::vector<const uint8_t*> good;
    for (const Image* e : {&old_e, &new_e})
      for (const size_t base : {size_t{0}, size_t{64}})
        if (copy_valid(*e, base)) good.push_back(e->data() + base + 2);
    for (const uint8_t* data : good)
      if (std::memcmp(DataMassive, data, sizeof DataMassive) == 0) std::_Exit(0);
    // Nothing good to keep (an erase came before) and the new one unfinished:
    // the load rightly refuses.
    if (!record_valid(old_e) && !record_valid(cut_e)) std::_Exit(0);
    std::fprintf(stderr,
                 "soak: check-load: the record loaded after the cut is neither the old nor the "
                 "new one (valid copies: old %d%d, new %d%d, cut %d%d)\n",
                 copy_valid(old_e, 0), copy_valid(old_e, 64), copy_valid(new_e, 0),
                 copy_valid(new_e, 64), copy_valid(cut_e, 0), copy_valid(cut_e, 64));
    std::_Exit(1);
  });
  // The board must be fully set up and attached first, since the firmware then runs until a
  // callback ends the process. The return is reached only if the firmware's main returns.
  glue::attach(*b);
  zelvik3_firmware_main();
  return kOtherEnd;
}

}  // namespace soak
