// The runner on hand-written images: exception entry and return, nesting,
// masking, tail-chaining, frame alignment, faults, stack and cycles.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "image_fixture.h"

namespace {

using Exceptions = ImageFixture;

constexpr uint32_t kToThread = 0xFFFFFFF9u, kToHandler = 0xFFFFFFF1u;

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

TEST_F(Exceptions, InterruptLeavesRegistersAndFlagsAsTheyWere) {
  START_IMAGE("exceptions", {0});
  board_.clock().schedule_at(board::us(100), [this] {
    board_.set_irq_level(0, true);
    board_.set_irq_level(0, false);
  });
  run_until(board::us(300));
  ASSERT_EQ(log(), std::vector<uint32_t>{0xA0});
  const uint32_t spin = sym("spin_regs");
  // What the core stacked: r0-r3, r12, lr, the return address, xPSR (NZCVQ, Thumb).
  const std::vector<uint32_t> frame = {0x01010101, 0x11111111, 0x22222222, 0x33333333,
                                       0xCCCCCCCC, 0xEEEEEEEF, spin,       0xF9000000};
  for (unsigned i = 0; i < frame.size(); ++i) EXPECT_EQ(word("frame_copy", i), frame[i]) << i;
  EXPECT_EQ(word("frame_copy", 8), kToThread);
  const uint32_t expect[13] = {0x01010101, 0x11111111, 0x22222222, 0x33333333, 0x44444444,
                               0x55555555, 0x66666666, 0x77777777, 0x88888888, 0x99999999,
                               0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC};
  for (unsigned r = 0; r < 13; ++r) EXPECT_EQ(runner_->reg(r), expect[r]) << "r" << r;
  EXPECT_EQ(runner_->reg(13), initial_sp());
  EXPECT_EQ(runner_->reg(14), 0xEEEEEEEFu);
  EXPECT_EQ(runner_->reg(15), spin);
  EXPECT_EQ(runner_->xpsr() & 0xF80001FFu, 0xF8000000u);
  EXPECT_EQ(runner_->stats().exceptions, 1u);
  EXPECT_TRUE(complaints_.empty());
}

struct NestCase {
  const char* name;
  uint32_t first, second;  // NVIC priority bytes of IRQ1 and IRQ2
  std::vector<uint32_t> log;
  uint64_t tail_chains;
};
void PrintTo(const NestCase& c, std::ostream* os) { *os << c.name; }

class Nesting : public ImageFixture, public ::testing::WithParamInterface<NestCase> {};

// IRQ1 logs A1, pends IRQ2 (logs B1 and its EXC_RETURN), logs A2; thread logs 7.
TEST_P(Nesting, ByPriority) {
  const NestCase& c = GetParam();
  START_IMAGE("exceptions", {1, c.first, c.second});
  run_until(board::us(500));
  EXPECT_EQ(log(), c.log);
  EXPECT_EQ(runner_->stats().tail_chains, c.tail_chains);
  EXPECT_TRUE(complaints_.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Priorities, Nesting,
    ::testing::Values(NestCase{"higher_preempts", 0x80, 0x40, {0xA1, 0xB1, kToHandler, 0xA2, 7}, 0},
                      NestCase{"lower_waits", 0x40, 0x80, {0xA1, 0xA2, 0xB1, kToThread, 7}, 1},
                      NestCase{"equal_waits", 0x40, 0x40, {0xA1, 0xA2, 0xB1, kToThread, 7}, 1}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(Exceptions, PrimaskDefersAPendingLineUntilCpsie) {
  START_IMAGE("exceptions", {2});
  run_until(board::us(500));
  // The flag as seen under PRIMASK after 50 loop passes, the handler, the flag after CPSIE.
  EXPECT_EQ(log(), (std::vector<uint32_t>{0, 0xC3, 1}));
}

TEST_F(Exceptions, LowerPendingLineTailChainsOnTheSameFrame) {
  START_IMAGE("exceptions", {3});
  run_until(board::us(500));
  const uint32_t frame = initial_sp() - 32;
  EXPECT_EQ(log(), (std::vector<uint32_t>{0xD4, frame, kToThread, 0xD5, frame, kToThread, 7}));
  EXPECT_EQ(runner_->stats().exceptions, 2u);
  EXPECT_EQ(runner_->stats().tail_chains, 1u);
}

struct PadCase {
  const char* name;
  uint32_t lowered;      // bytes the thread takes off an 8-aligned SP
  uint32_t frame_below;  // frame address below the initial SP
  uint32_t padded_bit;
};
void PrintTo(const PadCase& c, std::ostream* os) { *os << c.name; }

class FrameAlignment : public ImageFixture, public ::testing::WithParamInterface<PadCase> {};

TEST_P(FrameAlignment, FrameIsEightByteAligned) {
  const PadCase& c = GetParam();
  START_IMAGE("exceptions", {4, c.lowered});
  run_until(board::us(500));
  const std::vector<uint32_t> l = log();
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0], initial_sp() - c.lowered);
  EXPECT_EQ(l[1], initial_sp() - c.frame_below);
  EXPECT_EQ(l[2] & 0x200u, c.padded_bit);
  EXPECT_EQ(l[2] & 0x010001FFu, 0x01000000u);  // Thumb, taken from thread mode
  EXPECT_EQ(l[3], l[0]);                       // SP back where it was
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameAlignment,
                         ::testing::Values(PadCase{"aligned", 0, 32, 0},
                                           PadCase{"padded", 4, 40, 0x200}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(Exceptions, SvcEntersItsHandlerAndReturnsAfterTheInstruction) {
  START_IMAGE("exceptions", {5});
  run_until(board::us(200));
  EXPECT_EQ(log(), (std::vector<uint32_t>{0x5C, kToThread, 7}));
}

TEST_F(Exceptions, SystemControlSpaceReachesTheBoardModels) {
  START_IMAGE("exceptions", {6});
  run_until(board::us(200));
  // Cortex-M3 r1p1 CPUID, SysTick CALIB of the board, IRQ7's priority byte.
  EXPECT_EQ(log(), (std::vector<uint32_t>{0x411FC231, 0x40002328, 0xA0}));
  EXPECT_EQ(board_.nvic().priority(7), 0xA);
  EXPECT_TRUE(complaints_.empty()) << complaints_.front();
}

// Interrupts at many different points of a call chain: each must resume the
// thread exactly where it stopped.
TEST_F(Exceptions, InterruptStormLeavesTheComputationIntact) {
  START_IMAGE("exceptions", {7});
  for (int i = 1; i <= 400; ++i)
    board_.clock().schedule_at(board::us(3) * i + board::us(i % 7) / 5, [this] {
      board_.set_irq_level(7, true);
      board_.set_irq_level(7, false);
    });
  run_until(board::ms(2));
  EXPECT_EQ(word("result"), 2706800u);  // the sum of i * i + i for i = 1..200
  EXPECT_GT(word("storm_count"), 50u);
  EXPECT_EQ(runner_->stats().exceptions, word("storm_count"));
}

// The same with a call in every pass: an interrupt taken where a block is
// entered through a chain of direct branches resumes at that block.
TEST_F(Exceptions, InterruptBeforeACallDoesNotSkipIt) {
  START_IMAGE("exceptions", {8});
  for (int i = 1; i <= 300; ++i)
    board_.clock().schedule_at(board::us(2) * i + board::us(i % 5) / 4, [this] {
      board_.set_irq_level(7, true);
      board_.set_irq_level(7, false);
    });
  run_until(board::ms(2));
  EXPECT_EQ(word("result"), 250u);
  EXPECT_EQ(word("calls"), 250u);
  EXPECT_GT(word("storm_count"), 50u);
}

// A translated block ends inside the IT block (at the page boundary); an
// interrupt due there waits, so no frame holds IT state and every
// conditional instruction keeps its condition.
TEST_F(Exceptions, NoInterruptInsideAnItBlock) {
  START_IMAGE("exceptions", {9});
  for (int i = 1; i <= 500; ++i)
    board_.clock().schedule_at(board::us(1) * i + board::us(i % 3) / 3, [this] {
      board_.set_irq_level(7, true);
      board_.set_irq_level(7, false);
    });
  run_until(board::ms(2));
  EXPECT_EQ(word("result"), 1500u);  // 100 odd passes add 3, 100 even ones add 12
  EXPECT_GT(word("storm_count"), 50u);
  EXPECT_EQ(word("it_seen"), 0u);
}

TEST_F(Exceptions, WfiSleepsUntilAnInterruptWithoutSpendingCycles) {
  START_IMAGE("exceptions", {10});
  board_.clock().schedule_at(board::us(400), [this] {
    board_.set_irq_level(7, true);
    board_.set_irq_level(7, false);
  });
  board::Time woke = 0;
  board_.clock().schedule_at(board::us(300), [this, &woke] {
    EXPECT_EQ(log(), std::vector<uint32_t>{});  // still asleep
    woke = 1;
  });
  run_until(board::us(600));
  EXPECT_EQ(woke, 1u);
  EXPECT_EQ(log(), std::vector<uint32_t>{0xE1});
  EXPECT_EQ(word("storm_count"), 1u);
  // The 400 us asleep are not cycles: 8 MHz would make them 3200.
  EXPECT_LT(runner_->stats().cycles, 3200u);
}

struct FaultCase {
  const char* name;
  uint32_t mode;
  const char* label;   // the faulting instruction (the stacked PC), or "" for `pc`
  std::string reason;  // start of the end-of-run reason; PC appended
  uint32_t cfsr, hfsr;
  uint32_t bfar = 0;      // with BFARVALID
  const char* insn = "";  // the disassembly after the PC
  uint32_t pc = 0;        // a stacked PC outside the image's labels
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

constexpr uint32_t kCfsr = 0xE000ED28u, kHfsr = 0xE000ED2Cu, kBfar = 0xE000ED38u;
constexpr uint32_t kForced = 1u << 30;

// Halts where the core stops for it and reads what a probe would.
class FaultProbe : public emu::Debugger {
 public:
  explicit FaultProbe(emu::ImageRunner& r) : r_(r) {}
  void halted(const emu::Halt& why) override {
    if (why.cause != emu::HaltCause::Fault || halts_++ != 0) return;
    pc_ = r_.debug_reg(emu::kRegPc);
    sp_ = r_.debug_reg(13);
    std::string error;
    for (uint32_t* v : {&cfsr_, &hfsr_, &bfar_, &frame_pc_}) *v = 0;
    r_.debug_read(kCfsr, reinterpret_cast<uint8_t*>(&cfsr_), 4, error);
    r_.debug_read(kHfsr, reinterpret_cast<uint8_t*>(&hfsr_), 4, error);
    r_.debug_read(kBfar, reinterpret_cast<uint8_t*>(&bfar_), 4, error);
    r_.debug_read(sp_ + 24, reinterpret_cast<uint8_t*>(&frame_pc_), 4, error);
  }
  bool halt_on_fault() const override { return true; }
  emu::ImageRunner& r_;
  int halts_ = 0;
  uint32_t pc_ = 0, sp_ = 0, cfsr_ = 0, hfsr_ = 0, bfar_ = 0, frame_pc_ = 0;
};

class Faults : public ImageFixture,
               public ::testing::WithParamInterface<std::tuple<FaultCase, bool>> {};

// Every fault escalates to HardFault as on the core: without a debugger the
// firmware's handler runs (and the run ends after it), with one the core
// halts at the handler's entry with the stacked frame and the fault status
// registers saying what happened.
TEST_P(Faults, TakeTheHardFaultWithItsStatus) {
  const auto& [c, probe] = GetParam();
  // Under a debugger BKPT halts at the instruction instead (the GDB server's tests).
  if (probe && c.mode == 5) GTEST_SKIP();
  START_IMAGE("faults", {c.mode});
  FaultProbe debugger(*runner_);
  if (probe) runner_->attach(&debugger, false);
  run_until(board::ms(5));
  const uint32_t pc = *c.label ? sym(c.label) : c.pc;
  ASSERT_EQ(status_, 1);
  std::string expect = c.reason + " at PC " + hex(pc);
  if (*c.insn) expect += std::string(": ") + c.insn;
  EXPECT_EQ(reason_.substr(0, expect.size()), expect) << reason_;
  EXPECT_EQ(word("fault_count"), 1u);
  EXPECT_EQ(word("fault_frame", 6), pc);  // stacked return address
  EXPECT_EQ(word("fault_frame", 8), kToThread);
  // The stacked xPSR keeps an IT block's state (only that case has one).
  EXPECT_EQ(word("fault_frame", 7) & 0x0600FC00u, c.mode == 10 ? 0x00000C00u : 0u);
  // The handler had its time before the end.
  EXPECT_GE(ended_at_, board::ms(1));
  std::string error;
  uint32_t cfsr = 0, hfsr = 0, bfar = 0;
  ASSERT_TRUE(runner_->debug_read(kCfsr, reinterpret_cast<uint8_t*>(&cfsr), 4, error)) << error;
  ASSERT_TRUE(runner_->debug_read(kHfsr, reinterpret_cast<uint8_t*>(&hfsr), 4, error)) << error;
  ASSERT_TRUE(runner_->debug_read(kBfar, reinterpret_cast<uint8_t*>(&bfar), 4, error)) << error;
  EXPECT_EQ(cfsr, c.cfsr);
  EXPECT_EQ(hfsr, c.hfsr);
  if (c.cfsr & (1u << 15)) EXPECT_EQ(bfar, c.bfar);
  if (probe) {
    ASSERT_EQ(debugger.halts_, 1);
    EXPECT_EQ(debugger.pc_, sym("HardFault_Handler") & ~1u);
    EXPECT_EQ(debugger.frame_pc_, pc);
    EXPECT_EQ(debugger.cfsr_, c.cfsr);
    EXPECT_EQ(debugger.hfsr_, c.hfsr);
    if (c.cfsr & (1u << 15)) EXPECT_EQ(debugger.bfar_, c.bfar);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Faults,
    ::testing::Combine(
        ::testing::Values(
            FaultCase{"sadd16_is_not_m3", 0, "f_sadd16", "hard fault: undefined instruction",
                      1u << 16, kForced, 0, "sadd16 r0, r1, r2"},
            FaultCase{"udf", 1, "f_udf", "hard fault: undefined instruction", 1u << 16, kForced, 0,
                      "udf #0"},
            FaultCase{"unaligned_ldrd", 2, "f_ldrd",
                      "hard fault: unaligned 8-byte load of 0x20000102", 1u << 24, kForced, 0,
                      "ldrd r2, r3, [r0]"},
            FaultCase{"unaligned_ldm", 3, "f_ldm",
                      "hard fault: unaligned 8-byte load of 0x20000102", 1u << 24, kForced},
            FaultCase{"store_to_flash", 4, "f_flash",
                      "hard fault: bus fault: 4-byte write of flash at 0x08000100", 1u << 10,
                      kForced, 0, "str r1, [r0]"},
            FaultCase{"bkpt", 5, "f_bkpt",
                      "hard fault: breakpoint instruction (no debugger attached)", 0, 1u << 31},
            FaultCase{"unmapped_load", 6, "f_read",
                      "hard fault: bus fault: 4-byte read of unmapped address 0x30000000",
                      (1u << 9) | (1u << 15), kForced, 0x30000000u, "ldr r1, [r0]"},
            FaultCase{"unmapped_store", 7, "f_write",
                      "hard fault: bus fault: 4-byte write of unmapped address 0x60000004",
                      1u << 10, kForced, 0, "str r1, [r0, #4]"},
            FaultCase{"undefined_inside_it_block", 10, "f_it", "hard fault: undefined instruction",
                      1u << 16, kForced},
            FaultCase{"even_branch_target", 11, "f_even",
                      "hard fault: invalid state (EPSR.T clear: a branch to an even address)",
                      1u << 17, kForced},
            FaultCase{"unmapped_fetch", 8, "",
                      "hard fault: bus fault: instruction fetch from unmapped address 0x30000000",
                      1u << 8, kForced, 0, "", 0x30000000u}),
        ::testing::Bool()),
    [](const auto& i) {
      return std::string(std::get<0>(i.param).name) +
             (std::get<1>(i.param) ? "_under_a_debugger" : "");
    });

TEST_F(Exceptions, ExceptionReturnValueInThreadModeFaults) {
  START_IMAGE("faults", {9});
  run_until(board::ms(5));
  EXPECT_EQ(status_, 1);
  EXPECT_EQ(reason_.substr(0, 43), "hard fault: branch to 0xFFFFFFF9 (an EXC_RE") << reason_;
  EXPECT_EQ(word("fault_frame", 6), 0xFFFFFFF8u);
}

using ProbeReads = ImageFixture;

// What a probe reads on the part: absent NVIC words 0 (so one x/8xw covers
// the block), the chip's IDCODE, flash size and unique ID, the debug and
// fault registers, and DWT's CYCCNT counting the cycle model's cycles.
TEST_F(ProbeReads, AnswerAsOnThePart) {
  START_IMAGE("debug");
  run_until(board::us(50));
  std::string error;
  auto read = [&](uint32_t a, size_t n = 4) {
    uint32_t v = 0;
    EXPECT_TRUE(runner_->debug_read(a, reinterpret_cast<uint8_t*>(&v), n, error))
        << std::hex << a << ": " << error;
    return v;
  };
  auto write = [&](uint32_t a, uint32_t v) {
    EXPECT_TRUE(runner_->debug_write(a, reinterpret_cast<const uint8_t*>(&v), 4, error)) << error;
  };
  std::array<uint8_t, 32> iser{};
  ASSERT_TRUE(runner_->debug_read(0xE000E100u, iser.data(), iser.size(), error)) << error;
  for (uint32_t group = 2; group < 8; ++group)
    for (uint32_t nvic : {0xE000E100u, 0xE000E180u, 0xE000E200u, 0xE000E280u, 0xE000E300u})
      EXPECT_EQ(read(nvic + 4 * group), 0u) << std::hex << nvic + 4 * group;
  struct Word {
    uint32_t address;
    size_t bytes;
    uint32_t value;
  };
  for (const Word& w : {Word{0xE0042000u, 4, 0x20036410u},  // DBGMCU IDCODE
                        Word{0x1FFFF7E0u, 2, 64},           // flash size, KiB
                        Word{0xE000E004u, 4, 1},            // ICTR: 64 lines
                        Word{0xE000EDF0u, 4, 1u << 16},     // DHCSR: S_REGRDY, no debugger
                        Word{0xE000ED28u, 4, 0},            // CFSR
                        Word{0xE000ED2Cu, 4, 0},            // HFSR
                        Word{0xE0001000u, 4, 0x40000000u},  // DWT_CTRL: four comparators
                        Word{0xE0002000u, 4, 0x260u},       // FP_CTRL: 6 code, 2 literal
                        Word{0xE00FF000u, 4, 0xFFF0F003u},  // ROM table: the SCS
                        Word{0xE0000E80u, 4, 0}})           // ITM_TCR
    EXPECT_EQ(read(w.address, w.bytes), w.value) << std::hex << w.address;
  EXPECT_NE(read(0x1FFFF7E8u) | read(0x1FFFF7ECu) | read(0x1FFFF7F0u), 0u);  // unique ID
  // CYCCNT counts once TRCENA and CYCCNTENA are set; from where it was written.
  write(0xE000EDFCu, 1u << 24);
  write(0xE0001004u, 1000);
  write(0xE0001000u, 1);
  const uint64_t from = runner_->stats().cycles;
  run_until(board::us(150));
  EXPECT_EQ(read(0xE0001004u), 1000 + runner_->stats().cycles - from);
  write(0xE0001000u, 0);
  const uint32_t stopped = read(0xE0001004u);
  run_until(board::us(200));
  EXPECT_EQ(read(0xE0001004u), stopped);
  // Write-one-to-clear fault status is the core's own: no device complains.
  write(0xE000ED28u, 0xFFFFFFFFu);
  EXPECT_TRUE(complaints_.empty()) << complaints_.front();
}

class Semihosting : public ImageFixture, public ::testing::WithParamInterface<uint32_t> {};

// bkpt 0xab calls and ITM stimulus writes reach the output as text, in
// order; SYS_CLOCK counts virtual centiseconds; the exit call ends the run
// with its status.
TEST_P(Semihosting, PrintsClocksAndExits) {
  const uint32_t mode = GetParam();
  START_IMAGE("semihost", {mode});
  std::string out;
  runner_->set_output([&out](const std::string& text) { out += text; });
  run_until(board::ms(1000));
  EXPECT_EQ(out,
            "hello from semihosting\n!write: 7 bytes\nitm: text on port 0\nitm: port 2 "
            "0x12345678\n");
  EXPECT_EQ(word("write_result"), 0u);  // nothing left unwritten
  const double seconds = static_cast<double>(word("clock_result")) / 100;
  EXPECT_NEAR(seconds, board::to_us(ended_at_) / 1e6, 0.011);
  EXPECT_GE(word("clock_result"), 5u);
  EXPECT_EQ(status_, mode == 0 ? 0 : 3);
  EXPECT_EQ(reason_, mode == 0 ? "semihosting: the firmware exited (reason 0x20026, status 0)"
                               : "semihosting: the firmware exited (reason 0x20026, status 3)");
  EXPECT_TRUE(complaints_.empty());
}

INSTANTIATE_TEST_SUITE_P(Exits, Semihosting, ::testing::Values(0u, 1u));

using PassLog = ImageFixture;

// The loop may spin for hours: the log keeps its newest passes, in order.
TEST_F(PassLog, KeepsTheNewestPassesInOrder) {
  emu::RunnerOptions options;
  options.loop_symbol = "loop";
  options.pass_log_limit = 8;
  START_IMAGE("debug", {}, options);
  run_until(board::us(100));
  const auto passes = runner_->passes();
  ASSERT_EQ(passes.size(), 8u);
  EXPECT_GT(runner_->stats().passes, 50u);
  for (size_t i = 1; i < passes.size(); ++i) {
    EXPECT_GT(passes[i].start, passes[i - 1].start);
    EXPECT_EQ(passes[i].instructions, 4u);  // adds, str, ldr, b
  }
  EXPECT_GT(passes.front().start, board::us(90));
}

// The report's rate is the loop's (passes over their virtual time in the
// run's second half) at every moment, the ring wrapped or not.
TEST_F(PassLog, ReportRateIsTheLoopsOnceTheRingHasWrapped) {
  emu::RunnerOptions options;
  options.loop_symbol = "loop";
  options.pass_log_limit = 8;
  START_IMAGE("debug", {}, options);
  board::Time t = board::us(20);
  for (int k = 0; k < 8; ++k, t += board::us(0.3)) {
    run_until(t);
    const auto passes = runner_->passes();
    ASSERT_EQ(passes.size(), 8u);
    const double want = 7.0 * board::kUnitsPerSecond /
                        static_cast<double>(passes.back().start - passes.front().start);
    const std::string report = runner_->report(*image_);
    const size_t at = report.find(" passes/s");
    ASSERT_NE(at, std::string::npos) << report;
    const double got = std::stod(report.substr(report.rfind(' ', at - 1) + 1));
    EXPECT_NEAR(got, want, want * 0.01) << "after " << runner_->stats().passes << " passes";
  }
}

using Stack = ImageFixture;

TEST_F(Stack, DeepestPointIsTheLowestPush) {
  START_IMAGE("stack", {0});
  run_until(board::us(200));
  EXPECT_EQ(status_, -1) << reason_;
  // push {r4-r11, lr} and sub sp, #64: 36 + 64 bytes.
  EXPECT_EQ(runner_->stats().deepest_sp, initial_sp() - 100);
  EXPECT_TRUE(runner_->stack().from_symbol);
  EXPECT_EQ(runner_->stack().top - runner_->stack().bottom, 1024u);
}

TEST_F(Stack, LeavingPulStackEndsTheRun) {
  START_IMAGE("stack", {1});
  run_until(board::ms(10));
  ASSERT_EQ(status_, 1);
  EXPECT_NE(reason_.find("firmware fault: stack overflow: SP would reach"), std::string::npos)
      << reason_;
  EXPECT_LT(runner_->stats().deepest_sp, sym("pulStack"));
  EXPECT_GE(runner_->stats().deepest_sp, sym("pulStack") - 20);
}

struct CycleCase {
  const char* name;
  uint32_t acr;  // FLASH_ACR
  uint64_t cycles;
};
void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.name; }

class Cycles : public ImageFixture, public ::testing::WithParamInterface<CycleCase> {};

// Between the two Platform_LoopPass entries: bx lr, the return, movs/subs/bne,
// 99 taken and one not-taken bne, bl and its branch (see cycle_model.h).
TEST_P(Cycles, CountedLoopCostsWhatTheModelSays) {
  const CycleCase& c = GetParam();
  START_IMAGE("cycles", {c.acr});
  run_until(board::us(2000));
  const emu::RunStats& s = runner_->stats();
  ASSERT_EQ(s.passes, 2u);
  EXPECT_EQ(s.pass_instructions, 203u);
  EXPECT_EQ(s.pass_cycles, c.cycles);
  EXPECT_EQ(s.pass_accesses, 0u);
}

INSTANTIATE_TEST_SUITE_P(Flash, Cycles,
                         ::testing::Values(CycleCase{"no_wait_states", 0x10, 405},
                                           CycleCase{"two_wait_states_prefetch", 0x12, 706},
                                           CycleCase{"two_wait_states_no_prefetch", 0x02, 1011}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(Cycles, VirtualTimeFollowsTheCyclesAtHclk) {
  START_IMAGE("cycles", {0x10});
  run_until(board::us(2000));
  // The reset clock (HSI, 8 MHz): 225 time units per cycle, and no other time.
  EXPECT_GE(board_.clock().now(), board::us(2000));
  EXPECT_EQ(board_.clock().now(), runner_->stats().cycles * 225);
}

}  // namespace
