#include "image_runner.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

#include "runner_detail.h"

namespace emu {

namespace {

using namespace detail;

constexpr uint32_t kPeriphBase = hw::kPeriphRegionBase;
constexpr uint32_t kPeriphSize = hw::kPeriphRegionSize;
constexpr uint32_t kScsBase = hw::kScsBase;
constexpr uint32_t kScsSize = hw::kScsSize;
constexpr uint32_t kUniqueId[3] = {0x0667FF33u, 0x3035524Du, 0x43167A21u};
constexpr uint64_t kNoUntil = 0xFFFFFFFEu;

void block_cb(uc_engine*, uint64_t address, uint32_t size, void* user) {
  static_cast<ImageRunner*>(user)->on_block(static_cast<uint32_t>(address), size);
}
void intr_cb(uc_engine*, uint32_t intno, void* user) {
  static_cast<ImageRunner*>(user)->on_interrupt(intno);
}
void site_cb(uc_engine*, uint64_t address, uint32_t, void* user) {
  static_cast<ImageRunner*>(user)->on_site(static_cast<uint32_t>(address));
}
bool unmapped_cb(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
  return static_cast<ImageRunner*>(user)->on_unmapped(type, address, size);
}
bool prot_cb(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
  return static_cast<ImageRunner*>(user)->on_protected(type, address, size);
}
uint64_t periph_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
  return static_cast<ImageRunner*>(user)->on_mmio_read(kPeriphBase + static_cast<uint32_t>(offset),
                                                       size);
}
void periph_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  static_cast<ImageRunner*>(user)->on_mmio_write(kPeriphBase + static_cast<uint32_t>(offset), size,
                                                 value);
}
uint64_t scs_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
  return static_cast<ImageRunner*>(user)->on_mmio_read(kScsBase + static_cast<uint32_t>(offset),
                                                       size);
}
void scs_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  static_cast<ImageRunner*>(user)->on_mmio_write(kScsBase + static_cast<uint32_t>(offset), size,
                                                 value);
}
template <uint32_t Base>
uint64_t ppb_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
  return static_cast<ImageRunner*>(user)->on_mmio_read(Base + static_cast<uint32_t>(offset), size);
}
template <uint32_t Base>
void ppb_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  static_cast<ImageRunner*>(user)->on_mmio_write(Base + static_cast<uint32_t>(offset), size, value);
}

uc_engine* open_cortex_m3(std::string& error) {
  uc_engine* uc = nullptr;
  // UC_MODE_MCLASS would quietly give a Cortex-M33; the model is chosen
  // before any memory exists.
  if (uc_err e = uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc); e != UC_ERR_OK) {
    error = std::string("cannot open the ARM emulator: ") + uc_strerror(e);
    return nullptr;
  }
  if (uc_err e = uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M3); e != UC_ERR_OK) {
    error = std::string("the emulator has no Cortex-M3 model: ") + uc_strerror(e);
    uc_close(uc);
    return nullptr;
  }
  return uc;
}

}  // namespace

bool cortex_m3_model_ok(std::string& error) {
  uc_engine* uc = open_cortex_m3(error);
  if (!uc) return false;
  // sadd16 r0, r1, r2; b .
  const uint8_t code[] = {0x91, 0xFA, 0x02, 0xF0, 0xFE, 0xE7};
  uc_mem_map(uc, ImageRunner::kFlashBase, 0x1000, UC_PROT_READ | UC_PROT_EXEC);
  uc_mem_write(uc, ImageRunner::kFlashBase, code, sizeof code);
  struct Seen {
    bool udef = false;
  } seen;
  uc_hook h;
  uc_hook_add(uc, &h, UC_HOOK_INTR,
              reinterpret_cast<void*>(+[](uc_engine* u, uint32_t intno, void* s) {
                if (intno == kExcpUdef) static_cast<Seen*>(s)->udef = true;
                uc_emu_stop(u);
              }),
              &seen, 1, 0);
  const uc_err e = uc_emu_start(uc, ImageRunner::kFlashBase | 1, kNoUntil, 0, 1);
  uint32_t pc = 0;
  uc_reg_read(uc, UC_ARM_REG_PC, &pc);
  uc_close(uc);
  if (e == UC_ERR_INSN_INVALID || seen.udef) return true;
  error =
      "the emulator's Cortex-M3 executes sadd16 (an M4/M33 instruction); it would run code the "
      "chip rejects";
  (void)pc;
  return false;
}

std::unique_ptr<ImageRunner> ImageRunner::create(board::Board& b, const ElfImage& image,
                                                 std::string& error, RunnerOptions options) {
  if (!cortex_m3_model_ok(error)) return nullptr;
  std::unique_ptr<ImageRunner> r(new ImageRunner(b, std::move(options)));
  if (!r->setup(image, error)) return nullptr;
  return r;
}

ImageRunner::ImageRunner(board::Board& b, RunnerOptions options)
    : board_(b),
      options_(std::move(options)),
      flash_(kFlashSize, 0xFF),
      ram_(kRamSize, 0),
      sysmem_(hw::kSysmemPageSize, 0xFF),
      pass_log_(options_.pass_log_limit) {
  const uint16_t flash_kib = kFlashSize / 1024;
  std::memcpy(sysmem_.data() + (hw::kFlashSizeRegister - hw::kSysmemPageBase), &flash_kib, 2);
  std::memcpy(sysmem_.data() + (hw::kUniqueIdBase - hw::kSysmemPageBase), kUniqueId,
              sizeof kUniqueId);
  // Option bytes as shipped: no read protection (RDP 0xA5), each byte beside its complement.
  static constexpr uint8_t kOptionBytes[16] = {0xA5, 0x5A, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                                               0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
  std::memcpy(sysmem_.data() + (hw::kOptionBytesBase - hw::kSysmemPageBase), kOptionBytes,
              sizeof kOptionBytes);
}

ImageRunner::~ImageRunner() {
  if (uc_) uc_close(uc_);
}

bool ImageRunner::setup(const ElfImage& image, std::string& error) {
  for (const Segment& s : image.segments()) {
    const uint64_t end = static_cast<uint64_t>(s.address) + s.bytes.size();
    if (s.address >= kFlashBase && end <= kFlashBase + kFlashSize) {
      std::copy(s.bytes.begin(), s.bytes.end(), flash_.begin() + (s.address - kFlashBase));
    } else if (s.address >= kRamBase && end <= kRamBase + kRamSize) {
      std::copy(s.bytes.begin(), s.bytes.end(), ram_.begin() + (s.address - kRamBase));
    } else {
      error = "segment at " + hex(s.address) + " (" + std::to_string(s.bytes.size()) +
              " bytes) lies outside flash (" + hex(kFlashBase) + "-" +
              hex(kFlashBase + kFlashSize - 1) + ") and RAM (" + hex(kRamBase) + "-" +
              hex(kRamBase + kRamSize - 1) + ")";
      return false;
    }
  }
  uint32_t sp, reset;
  std::memcpy(&sp, flash_.data(), 4);
  std::memcpy(&reset, flash_.data() + 4, 4);
  if (sp < kRamBase || sp > kRamBase + kRamSize || (sp & 3) != 0) {
    error = "the vector table's initial stack pointer " + hex(sp) + " is not a word in RAM";
    return false;
  }
  if ((reset & 1) == 0 || !in_flash(reset & ~1u)) {
    error = "the reset vector " + hex(reset) + " is not a Thumb address in flash";
    return false;
  }

  stack_.initial_sp = sp;
  if (const Symbol* s = image.find("pulStack"); s && !s->function && s->size != 0) {
    stack_ = {s->address, s->address + s->size, sp, true};
  } else {
    stack_ = {kRamBase, kRamBase + kRamSize, sp, false};
  }
  stats_.deepest_sp = sp;
  if (const Symbol* s = image.find(options_.loop_symbol); s && s->function) loop_pass_ = s->address;

  uc_ = open_cortex_m3(error);
  if (!uc_) return false;
  auto ok = [&](uc_err e, const char* what) {
    if (e == UC_ERR_OK) return true;
    error = std::string(what) + ": " + uc_strerror(e);
    return false;
  };
  if (!ok(uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()),
          "mapping flash") ||
      !ok(uc_mem_map_ptr(uc_, hw::kFlashAliasBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC,
                         flash_.data()),
          "mapping the flash alias") ||
      !ok(uc_mem_map_ptr(uc_, kRamBase, kRamSize, UC_PROT_ALL, ram_.data()), "mapping RAM") ||
      !ok(uc_mmio_map(uc_, kPeriphBase, kPeriphSize, periph_read, this, periph_write, this),
          "mapping the peripherals") ||
      !ok(uc_mmio_map(uc_, kScsBase, kScsSize, scs_read, this, scs_write, this),
          "mapping the system control space") ||
      !ok(uc_mmio_map(uc_, hw::kPpbLowBase, hw::kPpbLowSize, ppb_read<hw::kPpbLowBase>, this,
                      ppb_write<hw::kPpbLowBase>, this),
          "mapping ITM, DWT and FPB") ||
      !ok(uc_mmio_map(uc_, hw::kPpbHighBase, hw::kPpbHighSize, ppb_read<hw::kPpbHighBase>, this,
                      ppb_write<hw::kPpbHighBase>, this),
          "mapping the TPIU, DBGMCU and the ROM table") ||
      !ok(uc_mem_map_ptr(uc_, hw::kSysmemPageBase, hw::kSysmemPageSize, UC_PROT_READ,
                         sysmem_.data()),
          "mapping system memory"))
    return false;
  core_regs_.set_itm_sink(
      [this](unsigned port, uint32_t value, unsigned size) { itm_write(port, value, size); });
  uc_hook h;
  if (!ok(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(block_cb), this, 1, 0),
          "block hook") ||
      !ok(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(intr_cb), this, 1, 0),
          "interrupt hook") ||
      !ok(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(unmapped_cb), this, 1,
                      0),
          "unmapped-memory hook") ||
      !ok(uc_hook_add(uc_, &h, UC_HOOK_MEM_PROT, reinterpret_cast<void*>(prot_cb), this, 1, 0),
          "protection hook"))
    return false;

  write_reg(UC_ARM_REG_SP, sp);
  set_pc(reset);
  // Instructions carry the cost of their bus accesses.
  board_.set_access_cycles(0);
  refresh_clock_config();
  return true;
}

uint32_t ImageRunner::read_reg(int id) const {
  uint32_t v = 0;
  uc_reg_read(uc_, id, &v);
  return v;
}

void ImageRunner::write_reg(int id, uint32_t v) { uc_reg_write(uc_, id, &v); }

// Bit 0 of a PC write selects the instruction set in Unicorn; the M3 has
// Thumb only, and the xPSR's T bit follows it.
void ImageRunner::set_pc(uint32_t pc) { write_reg(UC_ARM_REG_PC, pc | 1u); }

uint32_t ImageRunner::reg(unsigned n) const {
  static constexpr int kHigh[3] = {UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};
  return read_reg(n < 13 ? UC_ARM_REG_R0 + static_cast<int>(n) : kHigh[(n - 13) % 3]);
}

uint32_t ImageRunner::xpsr() const { return read_reg(UC_ARM_REG_XPSR); }

bool ImageRunner::read_memory(uint32_t address, void* out, size_t n) const {
  return uc_mem_read(uc_, address, out, n) == UC_ERR_OK;
}

bool ImageRunner::write_memory(uint32_t address, const void* in, size_t n) {
  return uc_mem_write(uc_, address, in, n) == UC_ERR_OK;
}

void ImageRunner::refresh_clock_config() {
  timing_.set_clock(board_.hclk_hz(), board_.flash().latency(), board_.flash().prefetch());
}

// The board's clock is moved only when an event falls due or the board is
// about to be asked something; in between, charged time waits in pending_.
void ImageRunner::sync_time() {
  progress_.store(progress_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  board::Clock& clock = board_.clock();
  if (pending_ != 0) {
    const board::Time target = clock.now() + pending_;
    pending_ = 0;
    if (clock.next_event() <= target) dirty_ = true;
    clock.advance_to(target);
  }
  next_event_ = clock.next_event();
}

void ImageRunner::stop() {
  stop_requested_ = true;
  if (!uc_) return;
  // From an event that ran while a block was being charged: it has not run.
  if (in_hook_) {
    stop_at(hook_block_);
  } else {
    uc_emu_stop(uc_);
  }
}

// A stop from a hook takes effect before the hooked block or instruction
// runs, but Unicorn's PC may then still be that of an earlier block (it is
// not written along a chain of direct branches): the runner keeps the
// address and sets the PC from it.
void ImageRunner::stop_at(uint32_t pc) {
  resume_pc_ = pc;
  resume_known_ = true;
  uc_emu_stop(uc_);
}

// ---- blocks ----

void ImageRunner::on_block(uint32_t address, uint32_t size) {
  hook_block_ = address;
  in_hook_ = true;
  if (stop_requested_ || stop_ != Stop::None) {
    stop_at(address);
    return;
  }
  if (halt_requested_.load(std::memory_order_relaxed)) {
    halt_requested_.store(false, std::memory_order_relaxed);
    halt_ = Halt{fault_halt_ ? HaltCause::Fault : HaltCause::Request};
    fault_halt_ = false;
    stop_ = Stop::Debug;
    stop_at(address);
    return;
  }
  Block& b = timing_.slot(address);
  if (!BlockTiming::holds(b, address, size)) {
    std::vector<uint8_t> code(size + 2, 0);
    uc_mem_read(uc_, address, code.data(), size);
    timing_.decode(b, address, size, code.data());
  }
  if (!b.sites_ready) {
    stop_ = Stop::Sites;
    stop_at(address);
    return;
  }
  // The rest of a block the debugger stopped inside: paid with the block.
  const bool charged = address == charged_resume_;
  if (prev_branch_ && address != prev_end_ && !charged)
    charge(refill_cycles(timing_.wait_states(), b.in_flash));
  prev_branch_ = false;

  if ((dirty_ || masked_pending_) && address != no_check_at_ && !stepping_ && interrupt_due()) {
    stop_ = Stop::Interrupt;
    stop_at(address);
    return;
  }
  no_check_at_ = 1;

  if (b.sp_min < 0 || sp_check_) {
    const uint32_t sp = read_reg(UC_ARM_REG_SP);
    const uint32_t low = sp + static_cast<uint32_t>(static_cast<int32_t>(b.sp_min));
    if (low < stats_.deepest_sp) stats_.deepest_sp = low;
    if (low < stack_.bottom || sp > stack_.top) {
      char buf[160];
      std::snprintf(buf, sizeof buf,
                    "stack overflow: SP would reach 0x%08X, outside pulStack (0x%08X-0x%08X), in "
                    "the block at 0x%08X",
                    low, stack_.bottom, stack_.top - 1, address);
      if (sp > stack_.top)
        std::snprintf(buf, sizeof buf,
                      "stack underflow: SP is 0x%08X, above pulStack (0x%08X-0x%08X), in the block "
                      "at 0x%08X",
                      sp, stack_.bottom, stack_.top - 1, address);
      fatal(buf);
      in_hook_ = false;
      return;
    }
  }
  sp_check_ = b.sp_unknown;
  if (charged) {
    charged_resume_ = 1;
    current_block_ = address;
    current_size_ = size;
    prev_end_ = address + size;
    prev_branch_ = b.ends_in_branch;
    in_hook_ = false;
    return;
  }
  charged_resume_ = 1;

  if (address == loop_pass_)
    pass_log_.loop_entry(stats_, board_.accesses(), board_.clock().now() + pending_);

  current_block_ = address;
  current_size_ = size;
  const uint32_t cycles = timing_.cycles(b);
  ++b.executions;
  ++stats_.blocks;
  stats_.instructions += b.instructions;
  prev_end_ = address + size;
  prev_branch_ = b.ends_in_branch;
  charge(cycles);
  in_hook_ = false;
}

void ImageRunner::install_sites() {
  for (uint32_t site : timing_.take_pending_sites()) {
    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(site_cb), this, site, site);
  }
  // The block is translated again, now with its checks.
  uc_ctl_remove_cache(uc_, timing_.pending_block(),
                      timing_.pending_block() + timing_.pending_size());
}

void ImageRunner::on_site(uint32_t address) {
  const Insn* site = timing_.site(address);
  if (!site || stop_ != Stop::None) return;
  const Insn& in = *site;
  std::array<uint32_t, 16> r{};
  r[in.mem.base] = reg(in.mem.base);
  if (in.mem.index != kNoReg) r[in.mem.index] = reg(in.mem.index);
  const uint32_t a = access_address(in, address, r);
  if (a % in.mem.align == 0) return;
  char buf[96];
  std::snprintf(buf, sizeof buf, "unaligned %u-byte %s of 0x%08X", in.mem.bytes,
                in.mem.load ? "load" : "store", a);
  fault_why_ = buf;
  fault_status_ = {cfsr::kUnaligned, hfsr::kForced};
  fault_pc_ = address;
  stop_ = Stop::Fault;
  stop_at(address);
}

void ImageRunner::fatal(const std::string& why) {
  fault_why_ = why;
  stop_ = Stop::Fatal;
  if (uc_) uc_emu_stop(uc_);
}

// Unicorn stops a faulting block without telling which instruction faulted;
// the registers are as that instruction saw them, so the first access of the
// block that reaches `address` with them is the one.
uint32_t ImageRunner::guess_access_pc(uint32_t address) const {
  std::vector<uint8_t> code(current_size_ + 2, 0);
  if (current_size_ == 0 || !read_memory(current_block_, code.data(), current_size_))
    return current_block_;
  std::array<uint32_t, 16> r{};
  for (unsigned i = 0; i < 16; ++i) r[i] = reg(i);
  for (uint32_t off = 0; off + 2 <= current_size_;) {
    const uint16_t h1 = static_cast<uint16_t>(code[off] | code[off + 1] << 8);
    const uint16_t h2 = static_cast<uint16_t>(code[off + 2] | code[off + 3] << 8);
    const Insn in = decode(h1, h2);
    if (in.mem.bytes != 0) {
      const uint32_t a = access_address(in, current_block_ + off, r);
      if (address >= a && address - a < in.mem.bytes) return current_block_ + off;
    }
    off += in.size;
  }
  return current_block_;
}

bool ImageRunner::on_unmapped(int type, uint64_t address, int size) {
  unmapped_type_ = type;
  unmapped_address_ = static_cast<uint32_t>(address);
  unmapped_size_ = size;
  return false;
}

bool ImageRunner::on_protected(int type, uint64_t address, int size) {
  unmapped_type_ = type;
  unmapped_address_ = static_cast<uint32_t>(address);
  unmapped_size_ = size;
  return false;
}

uint64_t ImageRunner::on_mmio_read(uint32_t address, unsigned size) {
  dirty_ = true;
  sync_time();
  if (address % size != 0) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "unaligned %u-byte read of 0x%08X in the block at 0x%08X", size,
                  address, current_block_);
    board_.complain("cpu", buf);
    return 0;
  }
  if (CoreRegs::owns(address)) {
    core_regs_.set_debugger(debugger_ && debugger_->halt_on_fault());
    return core_regs_.read(address, size, stats_.cycles);
  }
  const uint32_t v = board_.read(address, size);
  next_event_ = board_.clock().next_event();
  return v;
}

void ImageRunner::on_mmio_write(uint32_t address, unsigned size, uint64_t value) {
  dirty_ = true;
  sync_time();
  if (address % size != 0) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "unaligned %u-byte write of 0x%08X in the block at 0x%08X", size,
                  address, current_block_);
    board_.complain("cpu", buf);
    return;
  }
  if (CoreRegs::owns(address)) {
    core_regs_.write(address, static_cast<uint32_t>(value), size, stats_.cycles);
    return;
  }
  board_.write(address, static_cast<uint32_t>(value), size);
  next_event_ = board_.clock().next_event();
  if (in_clock_config(address)) refresh_clock_config();
}

void ImageRunner::sleep() {
  sync_time();
  board::Clock& clock = board_.clock();
  while (!stop_requested_) {
    if (board_.nvic().next(active_priority()) >= 0) return;
    if (halt_requested_.load(std::memory_order_relaxed) || stepping_) return;
    const board::Time t = clock.next_event();
    if (t == std::numeric_limits<board::Time>::max()) {
      fatal("WFI with nothing left that could wake the core");
      return;
    }
    clock.advance_to(t);
    next_event_ = clock.next_event();
  }
}

// ---- semihosting and ITM ----

bool ImageRunner::is_semihosting_call(uint32_t pc) const {
  uint16_t insn = 0;
  return read_memory(pc & ~1u, &insn, 2) && insn == 0xBEABu;  // bkpt 0xab
}

void ImageRunner::print(const std::string& text) {
  if (output_) {
    output_(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
}

std::string ImageRunner::read_string(uint32_t address, size_t limit) {
  std::string out;
  for (char c; out.size() < limit &&
               read_memory(address + static_cast<uint32_t>(out.size()), &c, 1) && c != '\0';)
    out.push_back(c);
  return out;
}

void ImageRunner::itm_write(unsigned port, uint32_t value, unsigned size) {
  if (port == 0) {
    std::string text;
    for (unsigned i = 0; i < size; ++i) text.push_back(static_cast<char>(value >> (8 * i)));
    print(text);
    return;
  }
  char buf[48];
  std::snprintf(buf, sizeof buf, "itm: port %u 0x%0*X\n", port, static_cast<int>(2 * size), value);
  print(buf);
}

// The call's number in r0, its argument (mostly a block of words) in r1, the
// result in r0; the core goes on after the bkpt. Virtual time, not wall time.
void ImageRunner::semihost(uint32_t pc) {
  constexpr uint32_t kWritec = 0x03, kWrite0 = 0x04, kWrite = 0x05, kClock = 0x10, kTime = 0x11,
                     kErrno = 0x13, kExit = 0x18, kExitExtended = 0x20;
  constexpr uint32_t kApplicationExit = 0x20026;
  constexpr size_t kMaxText = 1 << 16;
  const uint32_t op = reg(0), arg = reg(1);
  uint32_t result = 0;
  auto word = [this](uint32_t a) {
    uint32_t v = 0;
    read_memory(a, &v, 4);
    return v;
  };
  switch (op) {
    case kWritec: {
      char c = 0;
      read_memory(arg, &c, 1);
      print(std::string(1, c));
      break;
    }
    case kWrite0:
      print(read_string(arg, kMaxText));
      break;
    case kWrite: {
      // [handle, buffer, length]; every handle is the output. Returns what was not written.
      const uint32_t buffer = word(arg + 4), length = word(arg + 8);
      std::string text(std::min<size_t>(length, kMaxText), '\0');
      if (!read_memory(buffer, text.data(), text.size())) {
        result = length;
        break;
      }
      print(text);
      result = length - static_cast<uint32_t>(text.size());
      break;
    }
    case kClock:
      sync_time();
      result = static_cast<uint32_t>(board_.clock().now() / (board::kUnitsPerMs * 10));
      break;
    case kTime:
      sync_time();
      result = static_cast<uint32_t>(board_.clock().now() / board::kUnitsPerSecond);
      break;
    case kErrno:
      result = 0;
      break;
    case kExit:
    case kExitExtended: {
      const uint32_t reason = op == kExit ? arg : word(arg);
      const uint32_t code = op == kExit ? (arg == kApplicationExit ? 0u : 1u) : word(arg + 4);
      char buf[96];
      std::snprintf(buf, sizeof buf, "semihosting: the firmware exited (reason 0x%X, status %u)",
                    reason, code);
      sync_time();
      board_.end_run(static_cast<int>(code & 0xFF), buf);
      stop_requested_ = true;
      return;
    }
    default:
      if (unknown_semihosting_.insert(op).second) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "semihosting: call 0x%02X at PC 0x%08X is not supported\n",
                      op, pc);
        print(buf);
      }
      result = 0xFFFFFFFFu;
      break;
  }
  write_reg(UC_ARM_REG_R0, result);
  set_pc(pc + 2);
  charged_resume_ = 1;
  prev_branch_ = false;
}

// ---- the run ----

void ImageRunner::run() {
  next_event_ = board_.clock().next_event();
  if (halt_at_start_ && debugger_) {
    halt_at_start_ = false;
    debug_halt(Halt{HaltCause::Reset});
  }
  while (!stop_requested_) {
    stop_ = Stop::None;
    unmapped_type_ = -1;
    const uint32_t start = read_reg(UC_ARM_REG_PC);
    resume_known_ = false;
    in_hook_ = false;
    emulating_ = true;
    const uc_err err = uc_emu_start(uc_, start | 1u, kNoUntil, 0, 0);
    emulating_ = false;
    in_hook_ = false;
    if (resume_known_) set_pc(resume_pc_);
    if (hooks_to_clear_) {
      delete_debug_hooks();
      if (stop_ == Stop::None && unmapped_type_ < 0 && err == UC_ERR_OK && !stop_requested_)
        continue;
    }
    if (stop_requested_) break;
    const uint32_t pc = read_reg(UC_ARM_REG_PC);
    switch (stop_) {
      case Stop::Interrupt:
        take_interrupt(pc);
        break;
      case Stop::Return:
        exception_return(return_value_);
        break;
      case Stop::Sites:
        install_sites();
        break;
      case Stop::Svc:
        if (execution_priority(active_priority()) > 0) {
          enter_exception(exc::kSvcall, 0, fault_pc_, false);
        } else {
          hard_fault("SVC with the execution priority at 0 or above", fault_pc_ - 2,
                     {0, hfsr::kForced});
        }
        break;
      case Stop::Fault:
        hard_fault(fault_why_, fault_pc_, fault_status_);
        break;
      case Stop::Fatal:
        break;
      case Stop::Semihost:
        semihost(fault_pc_);
        break;
      case Stop::Debug:
        debug_halt(halt_);
        break;
      case Stop::None:
        if (unmapped_type_ >= 0) {
          const bool fetch =
              unmapped_type_ == UC_MEM_FETCH_UNMAPPED || unmapped_type_ == UC_MEM_FETCH_PROT;
          const bool write =
              unmapped_type_ == UC_MEM_WRITE_UNMAPPED || unmapped_type_ == UC_MEM_WRITE_PROT;
          char buf[256];
          // Stores are buffered (an imprecise bus error, no BFAR; the stacked
          // PC is the store's here, a few instructions later on the chip);
          // loads are precise with BFAR; fetches are IBUSERR.
          if (unmapped_type_ == UC_MEM_WRITE_PROT) {
            // The flash is written through its programming interface only: a
            // plain store is a bus error.
            std::snprintf(buf, sizeof buf, "bus fault: %d-byte write of %s at 0x%08X",
                          unmapped_size_, in_flash(unmapped_address_) ? "flash" : "system memory",
                          unmapped_address_);
            hard_fault(buf, guess_access_pc(unmapped_address_),
                       {cfsr::kImpreciserr, hfsr::kForced});
            break;
          }
          if (fetch) {
            std::snprintf(buf, sizeof buf,
                          "bus fault: instruction fetch from unmapped address 0x%08X",
                          unmapped_address_);
            hard_fault(buf, unmapped_address_ & ~1u, {cfsr::kIbuserr, hfsr::kForced});
          } else {
            const uint32_t at = guess_access_pc(unmapped_address_);
            std::snprintf(buf, sizeof buf, "bus fault: %d-byte %s of unmapped address 0x%08X",
                          unmapped_size_, write ? "write" : "read", unmapped_address_);
            hard_fault(buf, at,
                       write ? FaultStatus{cfsr::kImpreciserr, hfsr::kForced}
                             : FaultStatus{cfsr::kPreciserr | cfsr::kBfarvalid, hfsr::kForced,
                                           unmapped_address_});
          }
          break;
        }
        if (err == UC_ERR_INSN_INVALID) {
          if (!(read_reg(UC_ARM_REG_XPSR) & exc::kThumb)) {
            hard_fault("invalid state (EPSR.T clear: a branch to an even address)", pc & ~1u,
                       {cfsr::kInvstate, hfsr::kForced});
            break;
          }
          hard_fault("undefined instruction", pc, {cfsr::kUndefinstr, hfsr::kForced});
          break;
        }
        if (err == UC_ERR_OK) {
          uint16_t before[2] = {0, 0};
          read_memory(pc - 4, before, sizeof before);
          const bool wfi16 = before[1] == 0xBF30 || before[1] == 0xBF20;
          const bool wfi32 = before[0] == 0xF3AF && (before[1] == 0x8003 || before[1] == 0x8002);
          if (wfi16 || wfi32) {
            sleep();
            break;
          }
        }
        fatal(std::string("the emulator stopped: ") + uc_strerror(err) + " at PC " + hex(pc));
        break;
    }
    if (stop_ == Stop::Fatal && !stop_requested_) {
      sync_time();
      board_.end_run(1, "firmware fault: " + fault_why_);
      stop_requested_ = true;
    }
  }
  sync_time();
  stop_requested_ = false;
}

std::string ImageRunner::report(const ElfImage& image) const {
  return run_report(
      {stats_, stack_, pass_log_, options_.loop_symbol, (loop_pass_ & 1u) == 0, current_block_},
      image);
}

}  // namespace emu
