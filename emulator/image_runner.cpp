/*
 * Runs a firmware image on Unicorn's Cortex-M3 against a board model and estimates cycles per
 * translated block. setup() loads the image and maps memory; run() then alternates between
 * uc_emu_start and the work a stop asks for. Hooks called inside the emulator mostly note a reason
 * in stop_ and a resume address; interrupts, faults, semihosting and debugger halts are carried
 * out by run() once the emulator has returned. Cycles charged at block entry gather in pending_
 * and reach the board's clock when an event falls due or the board's state is needed.
 */
#include "image_runner.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

namespace emu {

namespace {

constexpr uint32_t kPeriphBase = 0x40000000u;
constexpr uint32_t kPeriphSize = 0x20000000u;
constexpr uint32_t kScsBase = 0xE000E000u;
constexpr uint32_t kScsSize = 0x1000u;
// The private peripheral bus around the SCS: ITM, DWT, FPB below it; TPIU,
// DBGMCU and the ROM table above.
constexpr uint32_t kPpbLowBase = 0xE0000000u, kPpbLowSize = 0xE000u;
// The three private-bus maps adjoin without overlapping: the low one ends at 0xE0000000 + 0xE000 =
// 0xE000E000, where the SCS starts, and this one runs from the end of the SCS to 0xE000F000 +
// 0xF1000 = 0xE0100000. Unicorn refuses a map that overlaps another, so a change to one range must
// move its neighbour.
constexpr uint32_t kPpbHighBase = 0xE000F000u, kPpbHighSize = 0xF1000u;
// System memory's last page: the flash size (KiB) at 0x1FFFF7E0, the 96-bit
// unique ID at 0x1FFFF7E8 and the option bytes at 0x1FFFF800.
constexpr uint32_t kSysmemBase = 0x1FFFF000u, kSysmemSize = 0x1000u;
constexpr uint32_t kUniqueId[3] = {0x0667FF33u, 0x3035524Du, 0x43167A21u};
constexpr uint32_t kRccBase = 0x40021000u;
constexpr uint32_t kFlashIfEnd = 0x40022400u;
constexpr uint32_t kExcReturnMin = 0xFFFFFFE0u;
// The end address uc_emu_start demands. Nothing is mapped there, so a run ends through a hook, an
// error or a sleep instruction and not by arriving at it.
constexpr uint64_t kNoUntil = 0xFFFFFFFEu;

constexpr int kHardFault = 3;
constexpr int kSvcall = 11;
constexpr int kIrq0 = 16;

// QEMU's exception numbers as Unicorn's interrupt hook reports them.
constexpr uint32_t kExcpUdef = 1, kExcpSwi = 2, kExcpPrefetchAbort = 3, kExcpDataAbort = 4,
                   kExcpBkpt = 7, kExcpExceptionExit = 8, kExcpNocp = 17, kExcpInvstate = 18,
                   kExcpUnaligned = 22;

// xPSR: IT/ICI bits and the stack-alignment bit of a frame.
constexpr uint32_t kItMask = 0x0600FC00u;
constexpr uint32_t kFramePadded = 1u << 9;
constexpr uint32_t kThumb = 1u << 24;

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

// True for both views of the flash: its own addresses and the alias at 0 that the core boots from.
// 0x08000100 and 0x00000100 both count, 0x08010000 and 0x00010000 no longer do.
bool in_flash(uint32_t a) { return (a >= 0x08000000u && a < 0x08010000u) || a < 0x00010000u; }

// Unicorn takes plain C functions plus a user pointer. These adapters turn that pointer back into
// the runner it was registered with and narrow the 64-bit addresses to the core's 32.
void block_cb(uc_engine*, uint64_t address, uint32_t size, void* user) {
  static_cast<ImageRunner*>(user)->on_block(static_cast<uint32_t>(address), size);
}
void intr_cb(uc_engine*, uint32_t intno, void* user) {
  static_cast<ImageRunner*>(user)->on_interrupt(intno);
}
void site_cb(uc_engine*, uint64_t address, uint32_t, void* user) {
  static_cast<ImageRunner*>(user)->on_site(static_cast<uint32_t>(address));
}
void insn_cb(uc_engine*, uint64_t address, uint32_t, void* user) {
  static_cast<ImageRunner*>(user)->on_insn(static_cast<uint32_t>(address), false);
}
void breakpoint_cb(uc_engine*, uint64_t address, uint32_t, void* user) {
  static_cast<ImageRunner*>(user)->on_insn(static_cast<uint32_t>(address), true);
}
// The hook is registered for reads and writes alike, so the type is reduced here to "write or
// not"; the kind of each watchpoint is compared later in on_watch.
void watch_cb(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
  static_cast<ImageRunner*>(user)->on_watch(type == UC_MEM_WRITE, static_cast<uint32_t>(address),
                                            size);
}
bool unmapped_cb(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
  return static_cast<ImageRunner*>(user)->on_unmapped(type, address, size);
}
bool prot_cb(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
  return static_cast<ImageRunner*>(user)->on_protected(type, address, size);
}
// Unicorn hands an MMIO callback the offset within its map. The base is added back so that
// on_mmio_read and on_mmio_write deal in bus addresses whichever map the access came through.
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
// The base is a template argument because the one user pointer already carries the runner; each
// instantiation is a separate callback for its own map.
template <uint32_t Base>
uint64_t ppb_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
  return static_cast<ImageRunner*>(user)->on_mmio_read(Base + static_cast<uint32_t>(offset), size);
}
template <uint32_t Base>
void ppb_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  static_cast<ImageRunner*>(user)->on_mmio_write(Base + static_cast<uint32_t>(offset), size, value);
}

// The caller owns the returned engine and must uc_close it. On failure the result is null, `error`
// is filled in and nothing stays open.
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

// Proves that the linked library really models an M3 by running one instruction the M3 lacks. The
// model passes when Unicorn reports it as invalid, either as the return code or through the
// interrupt hook; a model that executes it is refused, since firmware faults would then go
// unnoticed.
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
  // The unary plus turns the lambda into a plain function pointer, which is the form that can be
  // cast for uc_hook_add.
  uc_hook_add(uc, &h, UC_HOOK_INTR,
              reinterpret_cast<void*>(+[](uc_engine* u, uint32_t intno, void* s) {
                if (intno == kExcpUdef) static_cast<Seen*>(s)->udef = true;
                uc_emu_stop(u);
              }),
              &seen, 1, 0);
  // The count of 1 ends the trial after a single instruction, so a model that does accept sadd16
  // cannot go on into the endless branch behind it.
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

// Construction is in two steps because loading can fail: the constructor only fills buffers,
// setup() does what needs an error message. When setup() fails, the destructor closes whatever
// engine it had opened.
std::unique_ptr<ImageRunner> ImageRunner::create(board::Board& b, const ElfImage& image,
                                                 std::string& error, RunnerOptions options) {
  if (!cortex_m3_model_ok(error)) return nullptr;
  std::unique_ptr<ImageRunner> r(new ImageRunner(b, std::move(options)));
  if (!r->setup(image, error)) return nullptr;
  return r;
}

// Flash starts out erased (0xFF) and RAM zeroed. The block tables have one entry per halfword, as
// a Thumb instruction can start at any even address; that lets lookup() index them directly.
ImageRunner::ImageRunner(board::Board& b, RunnerOptions options)
    : board_(b),
      options_(std::move(options)),
      flash_(kFlashSize, 0xFF),
      ram_(kRamSize, 0),
      flash_blocks_(kFlashSize / 2),
      ram_blocks_(kRamSize / 2),
      sysmem_(kSysmemSize, 0xFF) {
  // 0x10000 bytes / 1024 = 64, stored as a halfword at offset 0x7E0 of the page, where firmware
  // reads its own flash size.
  const uint16_t flash_kib = kFlashSize / 1024;
  std::memcpy(sysmem_.data() + 0x7E0, &flash_kib, 2);
  std::memcpy(sysmem_.data() + 0x7E8, kUniqueId, sizeof kUniqueId);
  // Option bytes as shipped: no read protection (RDP 0xA5), each byte beside its complement.
  static constexpr uint8_t kOptionBytes[16] = {0xA5, 0x5A, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                                               0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
  std::memcpy(sysmem_.data() + 0x800, kOptionBytes, sizeof kOptionBytes);
}

// Unicorn works directly on flash_, ram_ and sysmem_, so the engine has to be closed here, before
// the members are destroyed.
ImageRunner::~ImageRunner() {
  if (uc_) uc_close(uc_);
}

std::string ImageRunner::disassemble(uint32_t address) const {
  uint8_t code[4] = {};
  // Four bytes are tried first for a 32-bit instruction. At the last halfword of a region that
  // read fails, and two bytes with zeros behind them still do for a 16-bit one. An unreadable
  // address gives an empty string, which hard_fault() leaves out of its message.
  if (uc_mem_read(uc_, address, code, 4) != UC_ERR_OK &&
      uc_mem_read(uc_, address, code, 2) != UC_ERR_OK)
    return {};
  return emu::disassemble(code, sizeof code, address);
}

// Loads the image, checks its vector table, then builds the emulator around the buffers. The order
// matters: the engine is opened only after the image has been accepted, and the first register
// writes need the maps. Returns false with `error` set at the first thing that fails.
bool ImageRunner::setup(const ElfImage& image, std::string& error) {
  for (const Segment& s : image.segments()) {
    // The end is computed in 64 bits so that a segment near the top of the address space cannot
    // wrap round and pass the range test.
    const uint64_t end = static_cast<uint64_t>(s.address) + s.bytes.size();
    if (s.address >= kFlashBase && end <= kFlashBase + kFlashSize) {
      std::copy(s.bytes.begin(), s.bytes.end(), flash_.begin() + (s.address - kFlashBase));
    } else if (s.address >= kRamBase && end <= kRamBase + kRamSize) {
      std::copy(s.bytes.begin(), s.bytes.end(), ram_.begin() + (s.address - kRamBase));
    } else {
      error = "segment at " + hex(s.address) + " (" + std::to_string(s.bytes.size()) +
              " bytes) lies outside flash (0x08000000-0x0800FFFF) and RAM (0x20000000-0x20004FFF)";
      return false;
    }
  }
  // The first two words of flash are the initial stack pointer and the reset vector, as the core
  // itself fetches them.
  uint32_t sp, reset;
  std::memcpy(&sp, flash_.data(), 4);
  std::memcpy(&reset, flash_.data() + 4, 4);
  // The end of RAM itself is accepted: the stack grows down and a push decrements first, so
  // 0x20005000 is a usual start value and the first word goes to 0x20004FFC.
  if (sp < kRamBase || sp > kRamBase + kRamSize || (sp & 3) != 0) {
    error = "the vector table's initial stack pointer " + hex(sp) + " is not a word in RAM";
    return false;
  }
  if ((reset & 1) == 0 || !in_flash(reset & ~1u)) {
    error = "the reset vector " + hex(reset) + " is not a Thumb address in flash";
    return false;
  }

  stack_.initial_sp = sp;
  // With a pulStack data symbol of known size the stack check is confined to that array. Without
  // one the whole of RAM is the limit, so an overflow into variables passes unnoticed until SP
  // leaves RAM.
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
  // Flash is mapped twice over the same host buffer, so both addresses show the same bytes. Since
  // Unicorn keeps raw pointers into the vectors, flash_, ram_ and sysmem_ must not be resized
  // while the engine is open. Flash and system memory lack write permission, which is what sends a
  // plain store there to the protection hook.
  if (!ok(uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()),
          "mapping flash") ||
      !ok(uc_mem_map_ptr(uc_, 0, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()),
          "mapping the flash alias") ||
      !ok(uc_mem_map_ptr(uc_, kRamBase, kRamSize, UC_PROT_ALL, ram_.data()), "mapping RAM") ||
      !ok(uc_mmio_map(uc_, kPeriphBase, kPeriphSize, periph_read, this, periph_write, this),
          "mapping the peripherals") ||
      !ok(uc_mmio_map(uc_, kScsBase, kScsSize, scs_read, this, scs_write, this),
          "mapping the system control space") ||
      !ok(uc_mmio_map(uc_, kPpbLowBase, kPpbLowSize, ppb_read<kPpbLowBase>, this,
                      ppb_write<kPpbLowBase>, this),
          "mapping ITM, DWT and FPB") ||
      !ok(uc_mmio_map(uc_, kPpbHighBase, kPpbHighSize, ppb_read<kPpbHighBase>, this,
                      ppb_write<kPpbHighBase>, this),
          "mapping the TPIU, DBGMCU and the ROM table") ||
      !ok(uc_mem_map_ptr(uc_, kSysmemBase, kSysmemSize, UC_PROT_READ, sysmem_.data()),
          "mapping system memory"))
    return false;
  core_regs_.set_itm_sink(
      [this](unsigned port, uint32_t value, unsigned size) { itm_write(port, value, size); });
  // A begin of 1 and an end of 0 is Unicorn's way of saying "at any address". The hook handle is
  // reused because these four stay installed until the engine is closed.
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
  // Sets the clock frequency and wait states that charge() and the block costs divide by and
  // depend on; it has to happen before the first block runs.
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

// r0-r12 have consecutive Unicorn ids, while 13, 14 and 15 go through the table. Inside a hook the
// PC read this way can be that of an earlier block, so hooks use the address they are given.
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

// Called again after writes in the RCC and flash-interface range. A change of frequency, wait
// states or prefetch raises epoch_, which makes on_block recompute a block's cached cycles the
// next time it runs instead of walking all blocks now.
void ImageRunner::refresh_clock_config() {
  const uint32_t hz = board_.hclk_hz();
  const unsigned ws = board_.flash().latency();
  const bool prefetch = board_.flash().prefetch();
  if (hz != hclk_ || ws != ws_ || prefetch != prefetch_) ++epoch_;
  // A reported frequency of 0 falls back to 8 MHz, so the divisions by hclk_ here and in charge()
  // cannot be by zero.
  hclk_ = hz != 0 ? hz : 8000000;
  // Time units per cycle when the division comes out even; 0 tells charge() to take the slower
  // path with a remainder.
  units_per_cycle_ = board::kUnitsPerSecond % hclk_ == 0 ? board::kUnitsPerSecond / hclk_ : 0;
  ws_ = ws;
  prefetch_ = prefetch;
}

// The board's clock is moved only when an event falls due or the board is
// about to be asked something; in between, charged time waits in pending_.
void ImageRunner::charge(uint64_t cycles) {
  stats_.cycles += cycles;
  if (units_per_cycle_ != 0) {
    pending_ += cycles * units_per_cycle_;
  } else {
    // The remainder is carried so that rounding does not add up. With 10 units per second and 3
    // cycles per second, single cycles would give 10/3 = 3 remainder 1, 11/3 = 3 remainder 2, 12/3
    // = 4 remainder 0: after three cycles exactly 10 units.
    const uint64_t num = units_residue_ + cycles * board::kUnitsPerSecond;
    pending_ += num / hclk_;
    units_residue_ = num % hclk_;
  }
  // next_event_ is a cached copy of the clock's next due time, which keeps this test cheap.
  // Whatever may schedule an event outside sync_time() has to refresh it, or the event would be
  // noticed late.
  if (board_.clock().now() + pending_ >= next_event_) sync_time();
}

void ImageRunner::sync_time() {
  // A count that shows the run is advancing. Load and store are separate because this thread is
  // the only writer; other threads need just an atomic read.
  progress_.store(progress_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  board::Clock& clock = board_.clock();
  if (pending_ != 0) {
    const board::Time target = clock.now() + pending_;
    // Cleared before the clock moves: an event run by advance_to() may come back into sync_time(),
    // and the same time would be added twice.
    pending_ = 0;
    // Events about to run may raise interrupts, so the next block has to look at the NVIC again.
    if (clock.next_event() <= target) dirty_ = true;
    clock.advance_to(target);
  }
  next_event_ = clock.next_event();
}

// May be called from a clock event. The flag alone would end run() at its next turn; the emulator
// is stopped as well so that no further blocks run first.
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

ImageRunner::Block& ImageRunner::lookup(uint32_t address, uint32_t size) {
  // Flash and its alias share a slot: 0x08000100 and 0x00000100 both give index 0x100 / 2 = 128.
  // The stored address then differs, so the entry is decoded anew for whichever view is running.
  // Addresses outside flash and RAM go into a map.
  Block* b;
  if (address >= kFlashBase && address < kFlashBase + kFlashSize) {
    b = &flash_blocks_[(address - kFlashBase) / 2];
  } else if (address < kFlashSize) {
    b = &flash_blocks_[address / 2];
  } else if (address >= kRamBase && address < kRamBase + kRamSize) {
    b = &ram_blocks_[(address - kRamBase) / 2];
  } else {
    b = &other_blocks_[address];
  }
  // A slot is valid only for the same start and the same length. Unicorn may cut a block
  // differently after a new hook or a stop in mid-block, and a size of 0, set by debug_write,
  // forces a fresh decoding.
  if (b->size != size || b->address != address) decode_block(*b, address, size);
  return *b;
}

// Derives from the block's bytes what on_block needs at each entry: instruction count, cost, the
// lowest SP reached, and whether it ends in a branch. The execution count survives when the same
// address is merely decoded again.
void ImageRunner::decode_block(Block& b, uint32_t address, uint32_t size) {
  const uint64_t executions = b.address == address ? b.executions : 0;
  b = Block{};
  b.address = address;
  b.size = static_cast<uint16_t>(size);
  b.executions = executions;
  b.in_flash = in_flash(address);
  // Two spare zero bytes let the second halfword be read even behind the last 16-bit instruction.
  std::vector<uint8_t> code(size + 2, 0);
  uc_mem_read(uc_, address, code.data(), size);
  std::vector<Insn> insns;
  int sp = 0;
  for (uint32_t off = 0; off + 2 <= size;) {
    const uint16_t h1 = static_cast<uint16_t>(code[off] | code[off + 1] << 8);
    const uint16_t h2 = static_cast<uint16_t>(code[off + 2] | code[off + 3] << 8);
    const Insn in = decode(h1, h2);
    insns.push_back(in);
    // The running SP change is followed through the block and its minimum kept. A push of 32
    // bytes, `sub sp, #16` and then an `add sp, #16` give -32, -48, -32, so sp_min is -48 although
    // the block ends at -32.
    sp += in.sp_delta;
    b.sp_min = static_cast<int16_t>(std::min<int>(b.sp_min, sp));
    if (in.sp_unknown) b.sp_unknown = true;
    // An access that must be aligned gets a check of its own address at run time. Those through SP
    // or PC are left out, which spares hooks on the many stack and literal accesses.
    if (in.mem.align > 1 && in.mem.base != kSp && in.mem.base != kPc) {
      const uint32_t site = address + off;
      site_insns_[site] = in;
      if (!hooked_sites_.count(site)) {
        // Hooks cannot be added here, since this runs inside the block hook. The site is queued,
        // and on_block stops with Stop::Sites so that run() installs it before the block executes.
        pending_sites_.push_back(site);
        b.sites_ready = false;
      }
    }
    off += in.size;
  }
  // Not the emulator's own count (uc_ctl_request_cache): from inside a hook
  // that may translate code while a chain of blocks is running, which the
  // library's block chaining does not survive.
  b.instructions = static_cast<uint16_t>(insns.size());
  b.ends_in_branch = !insns.empty() && insns.back().writes_pc;
  b.cost = block_cost(address, insns);
  if (!b.sites_ready) {
    pending_sites_block_ = address;
    pending_sites_size_ = size;
  }
}

// Called before a block executes. The tests come in order of urgency, and any that stops leaves
// the block unexecuted and mostly uncounted, because the same block arrives here again after run()
// has dealt with the stop.
void ImageRunner::on_block(uint32_t address, uint32_t size) {
  hook_block_ = address;
  in_hook_ = true;
  if (stop_requested_ || stop_ != Stop::None) {
    stop_at(address);
    return;
  }
  // The request can come from outside the emulator, hence the atomic. It is cleared when taken, so
  // one request gives one halt; fault_halt_ tells a halt asked for by hard_fault() from any other.
  if (halt_requested_.load(std::memory_order_relaxed)) {
    halt_requested_.store(false, std::memory_order_relaxed);
    halt_ = Halt{fault_halt_ ? HaltCause::Fault : HaltCause::Request};
    fault_halt_ = false;
    stop_ = Stop::Debug;
    stop_at(address);
    return;
  }
  Block& b = lookup(address, size);
  if (!b.sites_ready) {
    stop_ = Stop::Sites;
    stop_at(address);
    return;
  }
  // The rest of a block the debugger stopped inside: paid with the block.
  const bool charged = address == charged_resume_;
  // A taken branch costs a pipeline refill, and whether it was taken shows only now: the previous
  // block ended in a branch and this one does not start where that one ended. A block from
  // 0x08000100 to 0x08000108 followed by one at 0x08000108 fell through and pays nothing.
  if (prev_branch_ && address != prev_end_ && !charged) charge(refill_cycles(ws_, b.in_flash));
  // Cleared before the interrupt test, so that the refill is not charged a second time when this
  // block is entered again after the stop.
  prev_branch_ = false;

  // The NVIC is asked only after something may have changed it (dirty_) or while a masked
  // interrupt waits. A single step does not go off into a handler, and no_check_at_ lets a block
  // through that take_interrupt() found inside an IT sequence; without it the two would stop each
  // other for ever.
  if ((dirty_ || masked_pending_) && address != no_check_at_ && !stepping_ && interrupt_due()) {
    stop_ = Stop::Interrupt;
    stop_at(address);
    return;
  }
  // Blocks start at even addresses, so 1 matches none. It means "no address" here and in
  // charged_resume_.
  no_check_at_ = 1;

  // SP is read, which is slow, only for blocks that lower it or after one whose effect on it could
  // not be computed. The test looks ahead: with SP 0x20001020 and sp_min -48 the low mark is
  // 0x20000FF0, and a stack bottom of 0x20001000 makes this an overflow before anything is
  // overwritten.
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
  // The remainder of a block that was paid in full before the debugger stopped in it. Only the
  // bookkeeping for the next branch and for fault reports is brought up to date; counts and cycles
  // stay as they are.
  if (charged) {
    charged_resume_ = 1;
    current_block_ = address;
    current_size_ = size;
    prev_end_ = address + size;
    prev_branch_ = b.ends_in_branch;
    in_hook_ = false;
    return;
  }
  // Execution went elsewhere after the halt, so the mark is dropped. A later, genuine entry at
  // that address then pays as usual.
  charged_resume_ = 1;

  if (address == loop_pass_) {
    // The first arrival only sets the starting marks; a pass is complete at the next one. N
    // arrivals therefore measure N - 1 passes, which is the divisor report() uses.
    if (stats_.passes > 0) {
      const uint64_t di = stats_.instructions - pass_start_instructions_;
      const uint64_t dc = stats_.cycles - pass_start_cycles_;
      stats_.pass_instructions += di;
      stats_.pass_cycles += dc;
      stats_.pass_accesses += board_.accesses() - pass_start_accesses_;
      stats_.max_pass_instructions = std::max(stats_.max_pass_instructions, di);
      stats_.max_pass_cycles = std::max(stats_.max_pass_cycles, dc);
      const PassRecord rec{pass_start_time_, di, dc, board_.accesses() - pass_start_accesses_};
      // The log grows to its limit and then becomes a ring in which pass_next_ points at the
      // oldest record. With a limit of 0 it stays empty and nothing is recorded.
      if (pass_log_.size() < options_.pass_log_limit) {
        pass_log_.push_back(rec);
      } else if (!pass_log_.empty()) {
        pass_log_[pass_next_] = rec;
        pass_next_ = (pass_next_ + 1) % pass_log_.size();
      }
    }
    ++stats_.passes;
    pass_start_instructions_ = stats_.instructions;
    pass_start_cycles_ = stats_.cycles;
    pass_start_accesses_ = board_.accesses();
    pass_start_time_ = board_.clock().now() + pending_;
  }

  current_block_ = address;
  current_size_ = size;
  // The cost in cycles depends on wait states and prefetch, so it is cached together with the
  // epoch it was computed in.
  if (b.epoch != epoch_) {
    b.cycles = b.cost.cycles(ws_, prefetch_, b.in_flash);
    b.epoch = epoch_;
  }
  // Counting is done on entry and for the whole block: a fault halfway through still leaves all
  // its instructions and cycles counted.
  ++b.executions;
  ++stats_.blocks;
  stats_.instructions += b.instructions;
  prev_end_ = address + size;
  prev_branch_ = b.ends_in_branch;
  // Comes last because it can run clock events, and one of them may call stop(). in_hook_ has to
  // be still set then, so that stop() resumes at hook_block_ and not at a stale PC.
  charge(b.cycles);
  in_hook_ = false;
}

// Returns the ring oldest first. With a limit of 4 and records 0 to 5 the slots hold 4, 5, 2, 3
// and pass_next_ is 2, so the two halves join to 2, 3, 4, 5. Before the ring wraps, pass_next_ is
// 0 and the second insert adds nothing.
std::vector<PassRecord> ImageRunner::passes() const {
  std::vector<PassRecord> out(pass_log_.begin() + static_cast<ptrdiff_t>(pass_next_),
                              pass_log_.end());
  out.insert(out.end(), pass_log_.begin(), pass_log_.begin() + static_cast<ptrdiff_t>(pass_next_));
  return out;
}

// Runs between two emu_start calls. Unicorn places a code hook's call while translating, so the
// waiting block's old translation has to go or its new checks would not be called.
void ImageRunner::install_sites() {
  for (uint32_t site : pending_sites_) {
    if (hooked_sites_.count(site)) continue;
    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(site_cb), this, site, site);
    hooked_sites_.insert(site);
  }
  pending_sites_.clear();
  // The block is translated again, now with its checks.
  uc_ctl_remove_cache(uc_, pending_sites_block_, pending_sites_block_ + pending_sites_size_);
  // All blocks are marked ready, not just the waiting one, because the whole queue has been worked
  // off.
  for (std::vector<Block>* v : {&flash_blocks_, &ram_blocks_}) {
    for (Block& b : *v)
      if (!b.sites_ready) b.sites_ready = true;
  }
  for (auto& [a, b] : other_blocks_) b.sites_ready = true;
}

// Runs before the instruction and works out the address it is about to use from the current
// registers. Only the base and index are fetched, since access_address needs no others. An address
// of 0x20000002 with a required alignment of 4 leaves 2 and becomes an UNALIGNED usage fault, with
// the access not made.
void ImageRunner::on_site(uint32_t address) {
  auto it = site_insns_.find(address);
  if (it == site_insns_.end() || stop_ != Stop::None) return;
  const Insn& in = it->second;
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

// ---- interrupts and exceptions ----

int ImageRunner::execution_priority(int active) const {
  // Lower numbers are more urgent, so each mask can only reduce the value. PRIMASK brings it to 0,
  // which shuts out the configurable interrupts while HardFault, entered at -1, still gets
  // through.
  int p = active;
  if (read_reg(UC_ARM_REG_PRIMASK) & 1u) p = std::min(p, 0);
  const uint32_t basepri = read_reg(UC_ARM_REG_BASEPRI) & 0xF0u;
  // BASEPRI counts in pre-emption groups, as the lines do.
  if (basepri != 0) p = std::min(p, static_cast<int>(board_.nvic().preemption(basepri)));
  return p;
}

// Asks twice: first against the active handler alone, then with PRIMASK and BASEPRI applied.
// Clearing a mask is a register instruction that no hook here sees, so an interrupt held back by a
// mask sets masked_pending_ and is asked about again at each block until it can be taken or is
// gone.
bool ImageRunner::interrupt_due() {
  dirty_ = false;
  const int active = active_priority();
  if (board_.nvic().next(active) < 0) {
    masked_pending_ = false;
    return false;
  }
  const int exec = execution_priority(active);
  if (exec < active && board_.nvic().next(exec) < 0) {
    masked_pending_ = true;
    return false;
  }
  masked_pending_ = false;
  return true;
}

// `pc` is the start of the block that was about to run and becomes the stacked return address, so
// interrupts are taken only between blocks.
void ImageRunner::take_interrupt(uint32_t pc) {
  if (read_reg(UC_ARM_REG_XPSR) & kItMask) {
    // Inside an IT block: the check waits for the next block.
    no_check_at_ = pc;
    dirty_ = true;
    return;
  }
  // Asked afresh instead of handed over from interrupt_due(). A negative answer means the request
  // has gone, and the run simply goes on.
  const int irq = board_.nvic().next(execution_priority(active_priority()));
  if (irq < 0) return;
  enter_exception(kIrq0 + irq, board_.nvic().priority(irq), pc, false);
}

// Entry n lies 4 * n bytes into the flash: 0 is the initial SP, 1 the reset vector, 11 (SVCall) is
// at 0x2C. The table is read from the start of flash.
uint32_t ImageRunner::vector(int exception) const {
  uint32_t v = 0;
  std::memcpy(&v, flash_.data() + 4 * exception, 4);
  return v;
}

// Does what the core does on taking an exception: stacks eight words, sets LR to the EXC_RETURN
// value, switches to the handler and records it in active_. Returns false when the handler was not
// entered; by then fatal() or a HardFault has taken over and the caller must leave the registers
// alone. A tail-chain finds the frame already on the stack and ignores return_address.
bool ImageRunner::enter_exception(int exception, int priority, uint32_t return_address,
                                  bool tail_chain) {
  if (!tail_chain) {
    if (active_.empty() && (read_reg(UC_ARM_REG_CONTROL) & 2u)) {
      fatal(
          "the firmware runs on the process stack (CONTROL.SPSEL), which the runner does not "
          "support");
      return false;
    }
    const uint32_t sp = read_reg(UC_ARM_REG_SP);
    const uint32_t xpsr = read_reg(UC_ARM_REG_XPSR);
    // The frame must start on a multiple of 8. With SP 0x20004FF4, bit 2 is set and 0x20004FD4 is
    // rounded down to 0x20004FD0; the extra word is noted in bit 9 of the stacked xPSR, and
    // exception_return() adds 32 + 4 to get back to 0x20004FF4.
    const bool padded = (sp & 4u) != 0;
    const uint32_t frame = (sp - 32u) & ~7u;
    if (frame < stats_.deepest_sp) stats_.deepest_sp = frame;
    if (frame < stack_.bottom || sp > stack_.top) {
      char buf[160];
      std::snprintf(buf, sizeof buf,
                    "stack overflow: the exception frame of exception %d would reach 0x%08X, "
                    "outside pulStack (0x%08X-0x%08X)",
                    exception, frame, stack_.bottom, stack_.top - 1);
      fatal(buf);
      return false;
    }
    const uint32_t words[8] = {
        reg(0),         reg(1),
        reg(2),         reg(3),
        reg(12),        read_reg(UC_ARM_REG_LR),
        return_address, (xpsr & ~kFramePadded) | (padded ? kFramePadded : 0u)};
    if (!write_memory(frame, words, sizeof words)) {
      fatal("the exception frame at " + hex(frame) + " is not in RAM");
      return false;
    }
    write_reg(UC_ARM_REG_SP, frame);
    // LR tells the later return where it leads: 0xFFFFFFF9 to thread mode, 0xFFFFFFF1 to an
    // interrupted handler. active_ still lacks the new exception here, so empty means thread mode
    // was interrupted.
    write_reg(UC_ARM_REG_LR, active_.empty() ? 0xFFFFFFF9u : 0xFFFFFFF1u);
  }
  const uint32_t handler = vector(exception);
  if ((handler & 1u) == 0) {
    // Vectoring to ARM state is an INVSTATE usage fault.
    if (exception == kHardFault) {
      fatal("lockup: the HardFault vector " + hex(handler) + " is not a Thumb address");
      return false;
    }
    hard_fault(
        "vector " + std::to_string(exception) + " (" + hex(handler) + ") is not a Thumb address",
        handler, {cfsr::kInvstate, hfsr::kForced});
    return false;
  }
  // The handler starts with the flags as they were, no IT state, in Thumb.
  const uint32_t flags = read_reg(UC_ARM_REG_XPSR) & 0xF8000000u;
  write_reg(UC_ARM_REG_XPSR, flags | kThumb | static_cast<uint32_t>(exception));
  set_pc(handler);
  // Pushed only once entry can no longer fail, so that active_ lists just the handlers really
  // entered. Its last element is the one running and what execution priority is measured against.
  active_.push_back({exception, priority});
  if (exception >= kIrq0) board_.nvic().enter(exception - kIrq0);
  ++stats_.exceptions;
  if (tail_chain) ++stats_.tail_chains;
  // The entry cost below covers filling the pipeline; a branch refill must not be added at the
  // handler's first block.
  prev_branch_ = false;
  dirty_ = true;
  charge((tail_chain ? CycleModel::kTailChain : CycleModel::kEntry) + 2 * ws_);
  return true;
}

// Undoes enter_exception(), after checking that the EXC_RETURN value fits the nesting. A return to
// thread mode is right only when one exception is active, a return to a handler only when there
// are more: from two nested handlers 0xFFFFFFF1 passes and 0xFFFFFFF9 is an INVPC fault.
void ImageRunner::exception_return(uint32_t exc_return) {
  if (active_.empty()) {
    // No exception return in thread mode: a fetch from the never-execute region.
    hard_fault("branch to " + hex(exc_return) + " (an EXC_RETURN value) in thread mode",
               exc_return & ~1u, {cfsr::kIaccviol, hfsr::kForced});
    return;
  }
  const bool to_thread = exc_return == 0xFFFFFFF9u;
  const bool to_handler = exc_return == 0xFFFFFFF1u;
  if (exc_return == 0xFFFFFFFDu) {
    fatal(
        "exception return to the process stack (EXC_RETURN 0xFFFFFFFD), which the runner does "
        "not support");
    return;
  }
  if ((!to_thread && !to_handler) || (to_thread && active_.size() != 1) ||
      (to_handler && active_.size() == 1)) {
    // INVPC usage fault, escalated.
    char buf[128];
    std::snprintf(buf, sizeof buf,
                  "exception return with EXC_RETURN 0x%08X from exception %d, %zu exception(s) "
                  "active",
                  exc_return, active_.back().exception, active_.size());
    hard_fault(buf, exc_return & ~1u, {cfsr::kInvpc, hfsr::kForced});
    return;
  }
  // Popped before the NVIC is asked, so that pending lines are compared with the level the return
  // would land on and not with the handler that is ending.
  const Active done = active_.back();
  active_.pop_back();
  if (done.exception >= kIrq0) board_.nvic().leave(done.exception - kIrq0);

  // Tail-chain into a line that may run where the return would land.
  const int irq = board_.nvic().next(execution_priority(active_priority()));
  if (irq >= 0) {
    // The next handler inherits the same EXC_RETURN value. The frame stays on the stack untouched
    // and is unstacked by the last handler of the chain.
    write_reg(UC_ARM_REG_LR, exc_return);
    enter_exception(kIrq0 + irq, board_.nvic().priority(irq), 0, true);
    return;
  }

  const uint32_t sp = read_reg(UC_ARM_REG_SP);
  uint32_t f[8];
  if (!read_memory(sp, f, sizeof f)) {
    fatal("the exception frame at " + hex(sp) + " is not in RAM");
    return;
  }
  if (sp + 32u > stack_.top) {
    fatal("stack underflow: the exception frame at " + hex(sp) + " runs above pulStack");
    return;
  }
  write_reg(UC_ARM_REG_R0, f[0]);
  write_reg(UC_ARM_REG_R1, f[1]);
  write_reg(UC_ARM_REG_R2, f[2]);
  write_reg(UC_ARM_REG_R3, f[3]);
  write_reg(UC_ARM_REG_R12, f[4]);
  write_reg(UC_ARM_REG_LR, f[5]);
  const uint32_t xpsr = f[7];
  write_reg(UC_ARM_REG_SP, sp + 32u + ((xpsr & kFramePadded) ? 4u : 0u));
  // The exception number comes from active_ and not from the stacked word, so xPSR agrees with the
  // nesting kept here even if the handler altered its frame.
  const uint32_t ipsr = active_.empty() ? 0u : static_cast<uint32_t>(active_.back().exception);
  write_reg(UC_ARM_REG_XPSR, (xpsr & ~(kFramePadded | 0x1FFu)) | ipsr);
  set_pc(f[6]);
  prev_branch_ = false;
  dirty_ = true;
  // SP was loaded from a calculation outside any block, so the next block has to check it against
  // the stack's limits.
  sp_check_ = true;
  charge(CycleModel::kReturn + ws_);
}

// Usage, bus and other faults all end up here as HardFault. `pc` is the stacked return address and
// the one named in the message. The clock is brought up to date first, because the time in the
// message and the grace period are both taken from it.
void ImageRunner::hard_fault(const std::string& why, uint32_t pc, FaultStatus status) {
  sync_time();
  core_regs_.record(status);
  if (!active_.empty() && active_.back().exception == kHardFault) {
    fatal("lockup: " + why + " at PC " + hex(pc) + " inside HardFault_Handler");
    return;
  }
  char when[48];
  std::snprintf(when, sizeof when, "%.3f us", board::to_us(board_.clock().now()));
  const std::string insn = disassemble(pc);
  const std::string reason = "hard fault: " + why + " at PC " + hex(pc) +
                             (insn.empty() ? "" : ": " + insn) + " (HardFault_Handler entered at " +
                             when + ")";
  // From here on HardFault_Handler is set up to run. If entry failed, a fatal stop is already
  // recorded and no grace period may be started.
  if (!enter_exception(kHardFault, -1, pc, false)) return;
  if (debugger_ && debugger_->halt_on_fault()) {
    std::fprintf(stderr, "%s; halted for the debugger\n", reason.c_str());
    fault_halt_ = true;
    request_halt();
  }
  // Only the first fault starts the countdown, so its reason is the one the run ends with. The
  // handler keeps running for the grace period, which lets it print or store something;
  // reset_core() calls the countdown off.
  if (!hard_fault_seen_) {
    hard_fault_seen_ = true;
    grace_event_ = board_.clock().schedule_in(options_.hard_fault_grace,
                                              [this, reason] { board_.end_run(1, reason); });
    next_event_ = board_.clock().next_event();
  }
}

// Only notes the reason. run() ends the board's run after its switch, which is why this can be
// called from inside a hook as well as from the exception code.
void ImageRunner::fatal(const std::string& why) {
  fault_why_ = why;
  stop_ = Stop::Fatal;
  if (uc_) uc_emu_stop(uc_);
}

// Unicorn stops a faulting block without telling which instruction faulted;
// the registers are as that instruction saw them, so the first access of the
// block that reaches `address` with them is the one.
uint32_t ImageRunner::guess_access_pc(uint32_t address) const {
  // For an instruction `ldr r1, [r0, #4]` with r0 = 0x60000000 the access covers 0x60000004 to
  // 0x60000007, so a fault at 0x60000006 (offset 2, below 4) is put down to it. When no access
  // fits, for instance because the base register was changed within the block, the start of the
  // block is returned.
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

// Sorts what Unicorn reports as an exception into the stop reasons run() acts on. Semihosting is
// tested before the debugger, so a `bkpt 0xab` is served as a call even with a debugger attached.
void ImageRunner::on_interrupt(uint32_t intno) {
  const uint32_t pc = read_reg(UC_ARM_REG_PC);
  if ((intno == kExcpExceptionExit || intno == kExcpPrefetchAbort) && pc >= kExcReturnMin) {
    // The PC has lost bit 0 of the value branched to: 0xFFFFFFF8 read here stands for EXC_RETURN
    // 0xFFFFFFF9.
    return_value_ = pc | 1u;
    stop_ = Stop::Return;
  } else if (intno == kExcpBkpt && is_semihosting_call(pc)) {
    fault_pc_ = pc;
    stop_ = Stop::Semihost;
    charged_resume_ = pc;
    resume_pc_ = pc;
    resume_known_ = true;
  } else if (intno == kExcpBkpt && debugger_ && debugger_->halt_on_fault()) {
    // With a debugger attached BKPT halts the core at the instruction.
    halt_ = Halt{HaltCause::Bkpt};
    stop_ = Stop::Debug;
    charged_resume_ = pc;
    resume_pc_ = pc;
    resume_known_ = true;
  } else if (intno == kExcpSwi) {
    // The PC is already behind the SVC, which makes it the right return address for the handler.
    // run() takes 2 off when it has to name the SVC itself.
    fault_pc_ = pc;
    stop_ = Stop::Svc;
  } else {
    fault_status_ = {0, hfsr::kForced};
    switch (intno) {
      case kExcpUdef:
        if (!(read_reg(UC_ARM_REG_XPSR) & kThumb)) {
          // A branch to an even address cleared EPSR.T: the core faults on the next instruction.
          fault_why_ = "invalid state (EPSR.T clear: a branch to an even address)";
          fault_status_.cfsr = cfsr::kInvstate;
          break;
        }
        fault_why_ = "undefined instruction";
        fault_status_.cfsr = cfsr::kUndefinstr;
        break;
      case kExcpNocp:
        fault_why_ = "coprocessor instruction (no coprocessor on this core)";
        fault_status_.cfsr = cfsr::kNocp;
        break;
      case kExcpInvstate:
        fault_why_ = "invalid state (ARM state or a bad EPSR)";
        fault_status_.cfsr = cfsr::kInvstate;
        break;
      case kExcpBkpt:
        fault_why_ = "breakpoint instruction (no debugger attached)";
        fault_status_.hfsr = hfsr::kDebugevt;
        break;
      case kExcpUnaligned:
        fault_why_ = "unaligned access";
        fault_status_.cfsr = cfsr::kUnaligned;
        break;
      case kExcpPrefetchAbort:
        fault_why_ = "instruction fetch fault";
        fault_status_.cfsr = cfsr::kIbuserr;
        break;
      case kExcpDataAbort:
        fault_why_ = "data access fault";
        fault_status_.cfsr = cfsr::kPreciserr;
        break;
      default:
        fault_why_ = "processor exception " + std::to_string(intno);
        break;
    }
    fault_pc_ = pc;
    stop_ = Stop::Fault;
  }
  uc_emu_stop(uc_);
}

// Returning false makes Unicorn give up the access and end the run with an error. stop_ stays
// None; run() recognises the case by unmapped_type_ being no longer -1 and raises the bus fault
// from there.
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

// The access may change what is pending, hence dirty_, and the board must see the present time,
// hence sync_time() first. A block is charged on entry, so any access within it sees the time at
// which the whole block will have finished.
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
  // The read may have made the board schedule or drop an event, so the cached due time is fetched
  // again.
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
  // Writes in this range can change the core clock or the flash wait states, on which later
  // charges depend.
  if (address >= kRccBase && address < kFlashIfEnd) refresh_clock_config();
}

// Jumps the clock from event to event until an interrupt could wake the core. The slept time moves
// the clock without being added to stats_.cycles.
void ImageRunner::sleep() {
  sync_time();
  board::Clock& clock = board_.clock();
  while (!stop_requested_) {
    // Measured against the active handler only, without PRIMASK and BASEPRI: an interrupt held
    // back by PRIMASK still ends a WFI, as on the real core. Whether it is then taken is decided
    // at the next block.
    if (board_.nvic().next(active_priority()) >= 0) return;
    if (halt_requested_.load(std::memory_order_relaxed) || stepping_) return;
    const board::Time t = clock.next_event();
    // No event is scheduled at all, so time could not pass and the loop would never end; the run
    // is stopped with a reason instead.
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

// Reads byte by byte so that a string close to the end of memory still comes through. It ends at
// the NUL, at `limit` or at the first unreadable byte, without telling which.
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
    // The lowest byte is the first character: a halfword 0x6948 prints "Hi".
    for (unsigned i = 0; i < size; ++i) text.push_back(static_cast<char>(value >> (8 * i)));
    print(text);
    return;
  }
  char buf[48];
  // Other ports are shown as numbers with two digits per byte written, so a byte 0x5 appears as
  // 0x05 and a word has eight digits.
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
      // A single call prints at most 65536 bytes. For a length of 70000 the result is 70000 -
      // 65536 = 4464, which tells the firmware how much is left to send; 0 means all was written.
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
      // Hundredths of a second since the start of virtual time: 1.25 s gives 125. The clock is
      // synchronised first, or charged but still pending cycles would be missing.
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
      // The plain exit passes its reason directly in r1 and yields status 0 or 1. The extended one
      // passes the address of two words, reason and status.
      const uint32_t reason = op == kExit ? arg : word(arg);
      const uint32_t code = op == kExit ? (arg == kApplicationExit ? 0u : 1u) : word(arg + 4);
      char buf[96];
      std::snprintf(buf, sizeof buf, "semihosting: the firmware exited (reason 0x%X, status %u)",
                    reason, code);
      sync_time();
      // Only the low eight bits make up the exit status, so 258 becomes 2.
      board_.end_run(static_cast<int>(code & 0xFF), buf);
      stop_requested_ = true;
      return;
    }
    default:
      // insert() reports whether the number is new, so an unsupported call made in a loop is
      // announced once and not on each pass.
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
  // Steps over the 16-bit bkpt; otherwise the same call would be made again. What follows is
  // entered as a new block and charged normally, so the mark on_interrupt() left is cleared.
  set_pc(pc + 2);
  charged_resume_ = 1;
  prev_branch_ = false;
}

// ---- the run ----

void ImageRunner::run() {
  next_event_ = board_.clock().next_event();
  if (halt_at_start_ && debugger_) {
    // Cleared on use, so only the first run() after attach() begins with a halt.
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
    // The PC Unicorn reports after a stop from a hook may be out of date, so the address kept by
    // the hook replaces it before anything below reads it.
    if (resume_known_) set_pc(resume_pc_);
    if (hooks_to_clear_) {
      delete_debug_hooks();
      // The emulator was stopped only so that the hooks could go. Without this the switch would
      // find no reason for the stop and end the run as an emulator failure.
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
        // SVCall is entered at priority 0, so it can pre-empt only something less urgent. With
        // PRIMASK set or from a handler at priority 0 the SVC escalates to a HardFault.
        if (execution_priority(active_priority()) > 0) {
          enter_exception(kSvcall, 0, fault_pc_, false);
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
        // Tested before the error code, since a refused access also makes uc_emu_start return an
        // error, and the hook's record says more about it.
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
          if (!(read_reg(UC_ARM_REG_XPSR) & kThumb)) {
            hard_fault("invalid state (EPSR.T clear: a branch to an even address)", pc & ~1u,
                       {cfsr::kInvstate, hfsr::kForced});
            break;
          }
          hard_fault("undefined instruction", pc, {cfsr::kUndefinstr, hfsr::kForced});
          break;
        }
        // Unicorn also returns without error after a WFI or WFE, with the PC behind it. The
        // halfwords before the PC tell: 0xBF30 and 0xBF20 are the short forms, 0xF3AF followed by
        // 0x8003 or 0x8002 the long ones. WFE sleeps just like WFI.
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
    // The one place where a fatal reason ends the board's run, whether it arose in a hook or in
    // the handling above.
    if (stop_ == Stop::Fatal && !stop_requested_) {
      sync_time();
      board_.end_run(1, "firmware fault: " + fault_why_);
      stop_requested_ = true;
    }
  }
  sync_time();
  // Cleared so that run() can be called again and go on from the present state.
  stop_requested_ = false;
}

// ---- debugging ----

void ImageRunner::attach(Debugger* d, bool halt_at_reset) {
  debugger_ = d;
  halt_at_start_ = halt_at_reset;
}

// Unicorn's full flush touches its whole code buffer (a GiB of memory, seconds);
// dropping the translations of the code regions is quick. Only ever between
// two emu_start calls: never from a hook.
void ImageRunner::flush_translations() {
  uc_ctl_remove_cache(uc_, kFlashBase, kFlashBase + kFlashSize);
  uc_ctl_remove_cache(uc_, 0, kFlashSize);
  uc_ctl_remove_cache(uc_, kRamBase, kRamBase + kRamSize);
}

// Hooks on every instruction (slow) from the first step or watchpoint of a
// session; breakpoints have a hook each. Debug hooks are added once and
// deleted only all together when the debugger leaves: Unicorn 2.0.1 inlines
// a code hook's callback into the translated blocks and keeps one record per
// callback, and blocks translated, chained and invalidated again and again
// as hooks came and went crashed it in its block chaining
// (tb_set_jmp_target) after long stepping sessions.
void ImageRunner::update_debug_hooks() {
  // Hooks are only added here, never taken away. When stepping ends, the hook on every instruction
  // stays and merely looks up breakpoints; a zero handle means "not installed".
  const bool want_insn = stepping_ || !watches_.empty();
  bool changed = false;
  if (want_insn && insn_hook_ == 0) {
    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(insn_cb), this, 1, 0);
    insn_hook_ = h;
    changed = true;
  }
  if (!watches_.empty() && watch_hook_ == 0) {
    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(watch_cb),
                this, kRamBase, kRamBase + kRamSize - 1);
    watch_hook_ = h;
    changed = true;
  }
  if (changed) flush_translations();
}

// Bit 0 is dropped, so a Thumb function address works as well. Setting the same breakpoint twice
// succeeds without a second entry. The limit counts the breakpoints set, not the idle hooks left
// over from removed ones.
bool ImageRunner::add_breakpoint(uint32_t address) {
  address &= ~1u;
  if (breakpoints_.count(address)) return true;
  if (breakpoints_.size() >= kMaxBreakpoints) return false;
  breakpoints_.insert(address);
  if (breakpoint_hooks_.count(address)) return true;  // its hook is still in place
  uc_hook h;
  if (uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(breakpoint_cb), this, address,
                  address) != UC_ERR_OK) {
    breakpoints_.erase(address);
    return false;
  }
  breakpoint_hooks_[address] = h;
  // A translation made before the hook existed would run past it, so the code around the address
  // is dropped and translated again.
  uc_ctl_remove_cache(uc_, address, address + 4);
  return true;
}

// The hook stays (idle) until the debugger leaves; gdb removes and inserts
// its breakpoints at every stop.
bool ImageRunner::remove_breakpoint(uint32_t address) {
  return breakpoints_.erase(address & ~1u) != 0;
}

bool ImageRunner::add_watchpoint(uint32_t address, uint32_t length, WatchKind kind) {
  // The sum is formed in 64 bits and cannot wrap. At 0x20004FFC a length of 4 ends exactly at
  // 0x20005000 and is accepted, a length of 8 is not.
  if (length == 0 || address < kRamBase || address + uint64_t{length} > kRamBase + kRamSize)
    return false;
  watches_.push_back({address, length, kind});
  update_debug_hooks();
  return true;
}

// Address, length and kind must all match, and one entry goes per call; a watchpoint added twice
// has to be removed twice.
bool ImageRunner::remove_watchpoint(uint32_t address, uint32_t length, WatchKind kind) {
  for (auto it = watches_.begin(); it != watches_.end(); ++it) {
    if (it->address == address && it->length == length && it->kind == kind) {
      watches_.erase(it);
      update_debug_hooks();
      return true;
    }
  }
  return false;
}

// From a clock event (a client gone while the core runs) the hooks go at the
// next stop between two emu_start calls: never from inside the emulator.
void ImageRunner::clear_debug_points() {
  breakpoints_.clear();
  watches_.clear();
  watch_hit_ = false;
  stepping_ = false;
  if (emulating_) {
    hooks_to_clear_ = true;
    if (in_hook_) {
      stop_at(hook_block_);
    } else {
      uc_emu_stop(uc_);
    }
    return;
  }
  delete_debug_hooks();
}

void ImageRunner::delete_debug_hooks() {
  // The request flag is cleared first, since this serves both the delayed and the immediate case.
  // Translations contain calls to the hooks, so they are dropped when there were any.
  hooks_to_clear_ = false;
  const bool had = !breakpoint_hooks_.empty() || insn_hook_ != 0 || watch_hook_ != 0;
  for (auto& [a, h] : breakpoint_hooks_) uc_hook_del(uc_, h);
  breakpoint_hooks_.clear();
  if (insn_hook_ != 0) uc_hook_del(uc_, insn_hook_);
  if (watch_hook_ != 0) uc_hook_del(uc_, watch_hook_);
  insn_hook_ = watch_hook_ = 0;
  if (had) flush_translations();
}

// Runs during the access and only notes the hit; on_insn() halts at the next instruction, when the
// access is complete. A later hit before that halt is ignored, so the first is the one reported.
void ImageRunner::on_watch(bool write, uint32_t address, int size) {
  if (watch_hit_) return;
  for (const Watch& w : watches_) {
    // Two ranges overlap when each starts before the other ends. A 4-byte write at 0x20000100
    // touches a 2-byte watch at 0x20000102, and the larger of the two starts, 0x20000102, is
    // reported: the first watched byte that was touched.
    if (address >= w.address + w.length || address + static_cast<uint32_t>(size) <= w.address)
      continue;
    if (w.kind == WatchKind::Write && !write) continue;
    if (w.kind == WatchKind::Read && write) continue;
    watch_hit_ = true;
    watch_halt_ = Halt{HaltCause::Watch, w.kind, std::max(address, w.address)};
    return;
  }
}

// The hook runs before the instruction at `address`; a stop here leaves it
// unexecuted. A watched access stops at the instruction after it.
void ImageRunner::on_insn(uint32_t address, bool breakpoint_hook) {
  if (stop_ != Stop::None || stop_requested_) return;
  // With the hook on every instruction present, that one alone decides.
  if (breakpoint_hook && insn_hook_ != 0) return;
  const bool first = first_insn_;
  first_insn_ = false;
  if (watch_hit_) {
    watch_hit_ = false;
    halt_from_hook(address, watch_halt_);
    return;
  }
  // The instruction the debugger resumes at has to run, or a continue from a breakpoint would halt
  // in the same place again. A single step likewise lets this one through and halts at the next.
  if (first && address == resume_address_) return;
  if (stepping_) {
    halt_from_hook(address, Halt{HaltCause::Step});
  } else if (breakpoints_.count(address)) {
    halt_from_hook(address, Halt{HaltCause::Breakpoint});
  }
}

void ImageRunner::halt_from_hook(uint32_t address, const Halt& why) {
  halt_ = why;
  stop_ = Stop::Debug;
  // The block was paid in full on entry. If it began at 0x08000100 and the halt is at 0x08000108,
  // the rest comes back as a block starting at 0x08000108, and this mark keeps on_block from
  // counting it twice.
  charged_resume_ = address;
  stop_at(address);
}

// Lets the debugger work while the core stands, and returns when the core is to run again. step_
// is cleared before the call and read after it, so it says whether this resume is a single step.
void ImageRunner::debug_halt(const Halt& why) {
  sync_time();
  stepping_ = false;
  step_ = false;
  watch_hit_ = false;
  core_regs_.set_halted(true);
  if (debugger_) debugger_->halted(why);
  core_regs_.set_halted(false);
  stepping_ = step_;
  first_insn_ = true;
  // Read after the debugger has finished, because it may have moved the PC.
  resume_address_ = read_reg(UC_ARM_REG_PC) & ~1u;
  update_debug_hooks();
}

namespace {
// The debugger's registers after r0-r15, in its numbering.
constexpr int kSystemRegIds[] = {UC_ARM_REG_XPSR,    UC_ARM_REG_MSP,     UC_ARM_REG_PSP,
                                 UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK,
                                 UC_ARM_REG_CONTROL};
}  // namespace

// 0 to 15 are the core registers, from 16 on the table above applies: 16 is xPSR, 22 is CONTROL.
// The PC is given without the Thumb bit, as an instruction address. Numbers beyond the table read
// as 0, and writes to them are ignored.
uint32_t ImageRunner::debug_reg(unsigned n) const {
  if (n < 16) return n == kRegPc ? reg(n) & ~1u : reg(n);
  if (n < kDebugRegs) return read_reg(kSystemRegIds[n - 16]);
  return 0;
}

void ImageRunner::set_debug_reg(unsigned n, uint32_t v) {
  if (n < 13) {
    write_reg(UC_ARM_REG_R0 + static_cast<int>(n), v);
  } else if (n == 13) {
    write_reg(UC_ARM_REG_SP, v);
    // The new SP has not passed any block's check yet, so the next one is made to look at it.
    sp_check_ = true;
  } else if (n == 14) {
    write_reg(UC_ARM_REG_LR, v);
  } else if (n == kRegPc) {
    set_pc(v & ~1u);
    // A new place: nothing of it is paid yet, and the branch there is the debugger's.
    charged_resume_ = 1;
    prev_branch_ = false;
  } else if (n < kDebugRegs) {
    write_reg(kSystemRegIds[n - 16], v);
    // A write to PRIMASK or BASEPRI may let a pending interrupt through.
    dirty_ = true;
  }
}

namespace {
bool in_periph(uint32_t a) {
  return (a >= kPeriphBase && a - kPeriphBase < kPeriphSize) ||
         (a >= kScsBase && a - kScsBase < kScsSize) || CoreRegs::owns(a);
}
// The access a core would make at `a` with `left` bytes to go: a word where
// it can, else a halfword, else a byte.
unsigned natural_width(uint32_t a, size_t left) {
  return (a % 4 == 0 && left >= 4) ? 4 : (a % 2 == 0 && left >= 2) ? 2 : 1;
}
}  // namespace

// Peripherals are read in whole accesses, memory byte by byte. On failure the bytes before the
// failing address have already been stored in `out`, and reads of registers have already had their
// effect.
bool ImageRunner::debug_read(uint32_t address, uint8_t* out, size_t n, std::string& error) {
  sync_time();
  for (size_t i = 0; i < n;) {
    const uint32_t a = address + static_cast<uint32_t>(i);
    if (in_periph(a)) {
      const unsigned size = natural_width(a, n - i);
      std::string complaint;
      core_regs_.set_debugger(debugger_ && debugger_->halt_on_fault());
      const uint32_t v = CoreRegs::owns(a) ? core_regs_.read(a, size, stats_.cycles)
                                           : board_.debug_read(a, size, complaint);
      if (!complaint.empty()) {
        error = complaint;
        return false;
      }
      for (unsigned k = 0; k < size; ++k) out[i + k] = static_cast<uint8_t>(v >> (8 * k));
      i += size;
      continue;
    }
    if (uc_mem_read(uc_, a, out + i, 1) != UC_ERR_OK) {
      error = "nothing at " + hex(a);
      return false;
    }
    ++i;
  }
  return true;
}

bool ImageRunner::debug_write(uint32_t address, const uint8_t* in, size_t n, std::string& error) {
  sync_time();
  bool code_changed = false;
  for (size_t i = 0; i < n;) {
    const uint32_t a = address + static_cast<uint32_t>(i);
    if (in_periph(a)) {
      const unsigned size = natural_width(a, n - i);
      uint32_t v = 0;
      for (unsigned k = 0; k < size; ++k) v |= uint32_t{in[i + k]} << (8 * k);
      std::string complaint;
      if (CoreRegs::owns(a)) {
        core_regs_.write(a, v, size, stats_.cycles);
      } else {
        board_.debug_write(a, v, size, complaint);
      }
      if (!complaint.empty()) {
        error = complaint;
        return false;
      }
      if (a >= kRccBase && a < kFlashIfEnd) refresh_clock_config();
      dirty_ = true;
      i += size;
      continue;
    }
    if (in_flash(a)) {
      // Goes straight into the buffer that Unicorn executes from. Either view is accepted:
      // 0x08000100 and 0x00000100 both write offset 0x100.
      flash_[(a >= kFlashBase ? a - kFlashBase : a)] = in[i];
      code_changed = true;
    } else if (a >= kRamBase && a - kRamBase < kRamSize) {
      ram_[a - kRamBase] = in[i];
      code_changed = true;  // code may run from RAM
    } else {
      error = "nothing writable at " + hex(a);
      return false;
    }
    ++i;
  }
  if (code_changed) {
    // The translations and the blocks' classes may describe the old bytes.
    flush_translations();
    for (std::vector<Block>* v : {&flash_blocks_, &ram_blocks_})
      for (Block& b : *v)
        if (b.size != 0 && b.address < address + n && b.address + b.size > address) b.size = 0;
    other_blocks_.clear();
  }
  return true;
}

// Brings the core, the NVIC's enables and pending bits and SysTick back to their reset state and
// loads SP and PC from the vector table. RAM, flash and the other peripherals are left as they
// are, and so are the counters apart from the stack's low mark.
void ImageRunner::reset_core() {
  sync_time();
  for (const Active& a : active_)
    if (a.exception >= kIrq0) board_.nvic().leave(a.exception - kIrq0);
  active_.clear();
  std::string ignored;
  // Eight registers of 32 lines each, 256 in all. Writing ones clears the bits in both groups.
  for (uint32_t off = 0; off < 0x20; off += 4) {
    board_.debug_write(0xE000E180u + off, 0xFFFFFFFFu, 4, ignored);  // ICER
    board_.debug_write(0xE000E280u + off, 0xFFFFFFFFu, 4, ignored);  // ICPR
  }
  board_.debug_write(0xE000E010u, 0, 4, ignored);  // SysTick CTRL
  for (int r = 0; r < 13; ++r) write_reg(UC_ARM_REG_R0 + r, 0);
  write_reg(UC_ARM_REG_LR, 0xFFFFFFFFu);
  // CONTROL is cleared before SP is written, so that the value goes to the main stack pointer and
  // not to the process one.
  write_reg(UC_ARM_REG_CONTROL, 0);
  write_reg(UC_ARM_REG_PRIMASK, 0);
  write_reg(UC_ARM_REG_BASEPRI, 0);
  write_reg(UC_ARM_REG_FAULTMASK, 0);
  write_reg(UC_ARM_REG_SP, vector(0));
  write_reg(UC_ARM_REG_XPSR, kThumb);
  set_pc(vector(1) & ~1u);
  // A countdown from a fault before the reset would otherwise end the run that begins now.
  if (grace_event_ != 0) board_.clock().cancel(grace_event_);
  grace_event_ = 0;
  hard_fault_seen_ = false;
  charged_resume_ = 1;
  prev_branch_ = false;
  dirty_ = true;
  sp_check_ = true;
  stats_.deepest_sp = vector(0);
  next_event_ = board_.clock().next_event();
}

// ---- reports ----

std::vector<BlockProfile> ImageRunner::profile() const {
  std::vector<BlockProfile> out;
  auto add = [&](const Block& b) {
    // Skips unused slots, those emptied by debug_write, and blocks that were decoded but not yet
    // run.
    if (b.size == 0 || b.executions == 0) return;
    out.push_back(
        {b.address, b.instructions, b.executions,
         b.executions * static_cast<uint64_t>(b.cost.cycles(ws_, prefetch_, b.in_flash))});
  };
  for (const Block& b : flash_blocks_) add(b);
  for (const Block& b : ram_blocks_) add(b);
  for (const auto& [a, b] : other_blocks_) add(b);
  return out;
}

std::string ImageRunner::report(const ElfImage& image) const {
  char buf[512];
  std::string s;
  std::snprintf(buf, sizeof buf,
                "image: %" PRIu64 " instructions, %" PRIu64 " cycles (estimated), %" PRIu64
                " exceptions (%" PRIu64 " tail-chained)\n",
                stats_.instructions, stats_.cycles, stats_.exceptions, stats_.tail_chains);
  s += buf;
  // The smaller value is subtracted, so the result cannot go below zero and wrap. An initial SP of
  // 0x20005000 and a low mark of 0x20004F00 give 256 bytes.
  const uint32_t used = stack_.initial_sp - std::min(stack_.initial_sp, stats_.deepest_sp);
  std::snprintf(buf, sizeof buf,
                "image: stack: deepest 0x%08X, %u bytes below the initial SP; %u bytes left in %s "
                "(0x%08X-0x%08X)\n",
                stats_.deepest_sp, used,
                stats_.deepest_sp > stack_.bottom ? stats_.deepest_sp - stack_.bottom : 0u,
                stack_.from_symbol ? "pulStack" : "RAM (no pulStack symbol)", stack_.bottom,
                stack_.top - 1);
  s += buf;
  if (stats_.passes > 1) {
    const double n = static_cast<double>(stats_.passes - 1);
    const double cycles = stats_.pass_cycles / n;
    // The rate in virtual time over the run's second half: the start-up and
    // the delays' skipped cycles would both distort a mean of pass cycles.
    double rate = 0;
    if (pass_log_.size() >= 4) {
      const board::Time from = (pass_log_.front().start + pass_log_.back().start) / 2;
      auto first = std::lower_bound(
          pass_log_.begin(), pass_log_.end(), from,
          [](const PassRecord& p, board::Time t) { return p.start < t; });
      const board::Time span = pass_log_.back().start - first->start;
      if (span > 0)
        rate = static_cast<double>(pass_log_.end() - 1 - first) * board::kUnitsPerSecond /
               static_cast<double>(span);
    }
    std::snprintf(buf, sizeof buf,
                  "image: main loop: %" PRIu64
                  " passes; per pass %.1f instructions, %.1f cycles "
                  "(largest %" PRIu64 "), %.1f bus accesses; %.1f passes/s at 72 MHz "
                  "(virtual time, the run's second half)\n",
                  stats_.passes, stats_.pass_instructions / n, cycles, stats_.max_pass_cycles,
                  stats_.pass_accesses / n, rate);
    s += buf;
  } else if (loop_pass_ & 1u) {
    s += "image: main loop: no " + options_.loop_symbol + " in the image's symbols\n";
  }
  // The last block entered shows where the firmware was when the run ended; its function's name is
  // added if the image has a symbol for it.
  const Symbol* f = image.function_at(current_block_);
  std::snprintf(buf, sizeof buf, "image: last block at 0x%08X%s%s\n", current_block_,
                f ? " in " : "", f ? f->name.c_str() : "");
  s += buf;
  return s;
}

}  // namespace emu
