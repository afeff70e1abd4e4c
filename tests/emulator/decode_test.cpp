// The decoder's facts for the cycle model, the stack watermark and the
// alignment checks; encodings as arm-none-eabi-as writes them.
#include <gtest/gtest.h>

#include <vector>

#include "cycle_model.h"
#include "thumb_decode.h"

namespace {

using emu::Op;

// One encoding and what the decoder and the cycle model must say about it. A 16-bit instruction
// has hw2 = 0 and size 2.
struct DecodeCase {
  const char* text;
  uint16_t hw1, hw2;
  Op op;
  unsigned size;
  unsigned cycles;  // zero wait states, not taken
  bool writes_pc;
  // Bytes the instruction adds to SP, negative when the stack grows. It stays 0 when another
  // register is the base, as in ldmia r0!.
  int sp_delta;
  // Set when the new SP comes from a register and no constant delta can describe it, as in mov sp,
  // r0.
  bool sp_unknown;
  // 1 means that no alignment is enforced.
  unsigned align;  // enforced alignment of the data access
};
// GoogleTest finds this overload through the type's namespace and prints the instruction text
// instead of raw bytes when a case fails.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.text; }

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, ClassLengthCyclesAndStack) {
  const DecodeCase& c = GetParam();
  const emu::Insn in = emu::decode(c.hw1, c.hw2);
  EXPECT_EQ(in.op, c.op) << c.text;
  EXPECT_EQ(in.size, c.size) << c.text;
  EXPECT_EQ(emu::CycleModel::cycles(in), c.cycles) << c.text;
  EXPECT_EQ(in.writes_pc, c.writes_pc) << c.text;
  EXPECT_EQ(in.sp_delta, c.sp_delta) << c.text;
  EXPECT_EQ(in.sp_unknown, c.sp_unknown) << c.text;
  EXPECT_EQ(in.mem.align, c.align) << c.text;
}

// Stack deltas follow the register count: push {r4-r7, lr} stores five words, so -20 bytes and 1 +
// 5 = 6 cycles. Writing PC is separate from the class: ldr.w pc stays a Load and pop with pc a
// LoadMultiple, while add pc, r7 becomes a Branch. Cycles leave out the cost of a taken branch,
// hence 1 for b.n and bl. Multiple, dual and exclusive accesses enforce alignment, but the
// SP-based ones expect 1: ldrd from [r0] gives 4, from [sp, #8] gives 1. Encodings for the M4, the
// FPU or ARM state must come out Undefined, still with their full length.
INSTANTIATE_TEST_SUITE_P(
    Encodings, Decode,
    ::testing::Values(
        DecodeCase{"push {r4-r7, lr}", 0xB5F0, 0, Op::StoreMultiple, 2, 6, false, -20, false, 1},
        DecodeCase{"pop {r4-r7, pc}", 0xBDF0, 0, Op::LoadMultiple, 2, 6, true, 20, false, 1},
        DecodeCase{"push.w {r4-r11, lr}", 0xE92D, 0x4FF0, Op::StoreMultiple, 4, 10, false, -36,
                   false, 1},
        DecodeCase{"pop.w {r4-r11, pc}", 0xE8BD, 0x8FF0, Op::LoadMultiple, 4, 10, true, 36, false,
                   1},
        DecodeCase{"sub sp, #64", 0xB090, 0, Op::Alu, 2, 1, false, -64, false, 1},
        DecodeCase{"add sp, #64", 0xB010, 0, Op::Alu, 2, 1, false, 64, false, 1},
        DecodeCase{"sub.w sp, sp, #512", 0xF5AD, 0x7D00, Op::Alu, 4, 1, false, -512, false, 1},
        DecodeCase{"subw sp, sp, #1028", 0xF2AD, 0x4D04, Op::Alu, 4, 1, false, -1028, false, 1},
        DecodeCase{"mov sp, r0", 0x4685, 0, Op::Alu, 2, 1, false, 0, true, 1},
        DecodeCase{"str.w r0, [sp, #-4]!", 0xF84D, 0x0D04, Op::Store, 4, 2, false, -4, false, 1},
        DecodeCase{"ldr.w r0, [sp], #4", 0xF85D, 0x0B04, Op::Load, 4, 2, false, 4, false, 1},
        DecodeCase{"ldrd r2, r3, [r0]", 0xE9D0, 0x2300, Op::LoadDual, 4, 3, false, 0, false, 4},
        DecodeCase{"ldrd r2, r3, [sp, #8]", 0xE9DD, 0x2302, Op::LoadDual, 4, 3, false, 0, false, 1},
        DecodeCase{"ldmia r0!, {r2, r3}", 0xC80C, 0, Op::LoadMultiple, 2, 3, false, 0, false, 4},
        DecodeCase{"stmdb r1!, {r2-r5}", 0xE921, 0x003C, Op::StoreMultiple, 4, 5, false, 0, false,
                   4},
        DecodeCase{"bx lr", 0x4770, 0, Op::Branch, 2, 1, true, 0, false, 1},
        DecodeCase{"bne.n", 0xD1FE, 0, Op::Branch, 2, 1, true, 0, false, 1},
        DecodeCase{"b.n", 0xE7FE, 0, Op::Branch, 2, 1, true, 0, false, 1},
        DecodeCase{"bl", 0xF7FF, 0xFFFE, Op::Branch, 4, 1, true, 0, false, 1},
        DecodeCase{"beq.w backwards (J1 set)", 0xF43D, 0xAFFE, Op::Branch, 4, 1, true, 0, false, 1},
        DecodeCase{"cbz r0", 0xB100, 0, Op::Branch, 2, 1, true, 0, false, 1},
        DecodeCase{"add pc, r7", 0x44BF, 0, Op::Branch, 2, 1, true, 0, false, 1},
        DecodeCase{"ldr.w pc, [r0]", 0xF8D0, 0xF000, Op::Load, 4, 2, true, 0, false, 1},
        DecodeCase{"tbb [pc, r0]", 0xE8DF, 0xF000, Op::TableBranch, 4, 2, true, 0, false, 1},
        DecodeCase{"mul.w r0, r0, r1", 0xFB00, 0xF001, Op::Multiply, 4, 1, false, 0, false, 1},
        DecodeCase{"muls r0, r1", 0x4348, 0, Op::Multiply, 2, 1, false, 0, false, 1},
        DecodeCase{"mla r0, r0, r1, r2", 0xFB00, 0x2001, Op::MultiplyAcc, 4, 2, false, 0, false, 1},
        DecodeCase{"umull r0, r1, r2, r3", 0xFBA2, 0x0103, Op::MultiplyLong, 4, 4, false, 0, false,
                   1},
        DecodeCase{"udiv r0, r1, r2", 0xFBB1, 0xF0F2, Op::Divide, 4, 7, false, 0, false, 1},
        DecodeCase{"sadd16 r0, r1, r2 (M4)", 0xFA91, 0xF002, Op::Undefined, 4, 1, false, 0, false,
                   1},
        DecodeCase{"vmov s0, r0 (FPU)", 0xEE00, 0x0A10, Op::Undefined, 4, 1, false, 0, false, 1},
        DecodeCase{"udf #0", 0xDE00, 0, Op::Undefined, 2, 1, false, 0, false, 1},
        DecodeCase{"svc 1", 0xDF01, 0, Op::Svc, 2, 1, false, 0, false, 1},
        DecodeCase{"bkpt", 0xBE00, 0, Op::Bkpt, 2, 1, false, 0, false, 1},
        DecodeCase{"wfi", 0xBF30, 0, Op::Sleep, 2, 1, false, 0, false, 1},
        DecodeCase{"it eq", 0xBF08, 0, Op::It, 2, 1, false, 0, false, 1},
        DecodeCase{"isb", 0xF3BF, 0x8F6F, Op::Isb, 4, 3, false, 0, false, 1},
        DecodeCase{"dsb", 0xF3BF, 0x8F4F, Op::Barrier, 4, 1, false, 0, false, 1},
        DecodeCase{"mrs r0, primask", 0xF3EF, 0x8010, Op::Alu, 4, 1, false, 0, false, 1},
        DecodeCase{"ldrex r0, [r1, #4]", 0xE851, 0x0F01, Op::Load, 4, 2, false, 0, false, 4},
        DecodeCase{"ldrexh r0, [r1]", 0xE8D1, 0x0F5F, Op::Load, 4, 2, false, 0, false, 2},
        DecodeCase{"ldrb r0, [r1, r2]", 0x5C88, 0, Op::Load, 2, 2, false, 0, false, 1},
        DecodeCase{"strh r0, [r1, #6]", 0x80C8, 0, Op::Store, 2, 2, false, 0, false, 1},
        DecodeCase{"strex r0, r1, [r2]", 0xE842, 0x1000, Op::Store, 4, 2, false, 0, false, 4},
        DecodeCase{"smlal r0, r1, r2, r3", 0xFBC2, 0x0103, Op::MultiplyLongAcc, 4, 5, false, 0,
                   false, 1},
        DecodeCase{"mls r0, r1, r2, r3", 0xFB01, 0x3012, Op::MultiplyAcc, 4, 2, false, 0, false, 1},
        DecodeCase{"sxtb16 r1, r2 (M4)", 0xFA2F, 0xF182, Op::Undefined, 4, 1, false, 0, false, 1},
        DecodeCase{"qadd r0, r1, r2 (M4)", 0xFA82, 0xF081, Op::Undefined, 4, 1, false, 0, false, 1},
        DecodeCase{"blx to ARM state", 0xF000, 0xE800, Op::Undefined, 4, 1, false, 0, false, 1}));

struct AddressCase {
  const char* text;
  uint16_t hw1, hw2;
  // Address of the instruction itself; the 4 bytes that Thumb adds when it reads PC are left to
  // access_address.
  uint32_t pc;
  // Lowest address the access touches, also for the forms that count downwards.
  uint32_t expect;
  unsigned bytes;
};
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.text; }

class AccessAddress : public ::testing::TestWithParam<AddressCase> {};

// Registers: r0 = 0x100, r1 = 0x2000, r2 = 3, sp = 0x20000400.
TEST_P(AccessAddress, FromTheRegisters) {
  const AddressCase& c = GetParam();
  // Registers not set below are zero, r15 too, because the PC is passed on its own.
  std::array<uint32_t, 16> r{};
  r[0] = 0x100;
  r[1] = 0x2000;
  r[2] = 3;
  r[13] = 0x20000400;
  const emu::Insn in = emu::decode(c.hw1, c.hw2);
  EXPECT_EQ(emu::access_address(in, c.pc, r), c.expect) << c.text;
  EXPECT_EQ(in.mem.bytes, c.bytes) << c.text;
}

// PC-relative loads add 4 and round down to a word before the offset: at 0x0800006A the base is
// 0x0800006E, rounded to 0x0800006C, so #16 gives 0x0800007C and #-16 gives 0x0800005C. Descending
// stores report where the block starts: push of five words from 0x20000400 gives 0x200003EC.
// Pre-indexing uses the changed SP, 0x200003FC, and post-indexing the old one, 0x20000400. The
// table branch scales its index: 0x2000 + 0x100 * 2 = 0x2200. strex with r2 = 3 gives 3, since the
// address is reported as computed, without rounding to the alignment.
INSTANTIATE_TEST_SUITE_P(
    Forms, AccessAddress,
    ::testing::Values(
        AddressCase{"ldr r1, [r0, #8]", 0x6881, 0, 0, 0x108, 4},
        AddressCase{"str.w r1, [r0, r2, lsl #2]", 0xF840, 0x1022, 0, 0x10C, 4},
        AddressCase{"ldr r0, [pc, #4] at 0x08000002", 0x4801, 0, 0x08000002, 0x08000008, 4},
        AddressCase{"ldr.w r0, [pc, #16] at 0x0800006A", 0xF8DF, 0x0010, 0x0800006A, 0x0800007C, 4},
        AddressCase{"push {r4-r7, lr}", 0xB5F0, 0, 0, 0x200003EC, 20},
        AddressCase{"stmdb r1!, {r2-r5}", 0xE921, 0x003C, 0, 0x1FF0, 16},
        AddressCase{"ldrd r2, r3, [sp, #8]", 0xE9DD, 0x2302, 0, 0x20000408, 8},
        AddressCase{"str.w r0, [sp, #-4]!", 0xF84D, 0x0D04, 0, 0x200003FC, 4},
        AddressCase{"ldr.w r0, [sp], #4", 0xF85D, 0x0B04, 0, 0x20000400, 4},
        AddressCase{"tbh [r1, r0, lsl #1]", 0xE8D1, 0xF010, 0, 0x2200, 2},
        AddressCase{"ldr.w r0, [pc, #-16] at 0x0800006A", 0xF85F, 0x0010, 0x0800006A, 0x0800005C,
                    4},
        AddressCase{"ldrsh.w r0, [r1, #-2]", 0xF931, 0x0C02, 0, 0x1FFE, 2},
        AddressCase{"strex r0, r1, [r2]", 0xE842, 0x1000, 0, 0x3, 4}));

// A straight run of instructions and its expected cost under one flash setting. The start address
// matters because it decides how many flash lines the code touches.
struct BlockCase {
  const char* text;
  uint32_t address;
  std::vector<std::pair<uint16_t, uint16_t>> code;
  // Flash wait states; they must not count when in_flash is false.
  unsigned ws;
  bool prefetch, in_flash;
  uint32_t cycles;
};
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.text; }

class Block : public ::testing::TestWithParam<BlockCase> {};

TEST_P(Block, CyclesWithFlashWaitStates) {
  const BlockCase& c = GetParam();
  std::vector<emu::Insn> insns;
  // Each pair is one instruction, so a 16-bit one brings a zero second halfword that adds nothing
  // to the block's length.
  for (auto [h1, h2] : c.code) insns.push_back(emu::decode(h1, h2));
  // The block's cost is worked out once from address and code; wait states, prefetch and memory
  // are applied to it afterwards.
  EXPECT_EQ(emu::block_cost(c.address, insns).cycles(c.ws, c.prefetch, c.in_flash), c.cycles)
      << c.text;
}

// movs r0, #1 (2001); add.w r0, r0, #1 (F100 0001); ldr r0, [pc, #4] (4801).
const std::vector<std::pair<uint16_t, uint16_t>> kThreeMovs = {
    {0x2001, 0}, {0x2001, 0}, {0x2001, 0}};
// Parentheses, not braces, select the constructor that takes a count and a value: eight copies, 32
// bytes, which fill four 8-byte flash lines.
const std::vector<std::pair<uint16_t, uint16_t>> kEightAddW(8, {0xF100, 0x0001});
const std::vector<std::pair<uint16_t, uint16_t>> kTwoLiterals = {{0x4801, 0}, {0x4801, 0}};

// With prefetch the larger of execution and fetch time counts. Eight add.w need 8 cycles, but the
// three lines after the first need 3 * (1 + 2) = 9, so 9 is expected; three movs across two lines
// need 3 either way. Without prefetch the wait states of all four lines are added: 8 + 4 * 2 = 16.
// A literal load reads flash as data and pays for it even with prefetch: two loads of 2 cycles
// plus 2 * 2 wait states give 8. In RAM, or with zero wait states, the 8 execution cycles remain.
INSTANTIATE_TEST_SUITE_P(
    Flash, Block,
    ::testing::Values(
        BlockCase{"16-bit ALU, one line, 2 ws", 0x08000000, kThreeMovs, 2, true, true, 3},
        BlockCase{"16-bit ALU across two lines, 2 ws", 0x08000006, kThreeMovs, 2, true, true, 3},
        BlockCase{"32-bit ALU, four lines, 2 ws: fetch bound", 0x08000000, kEightAddW, 2, true,
                  true, 9},
        BlockCase{"32-bit ALU, no prefetch: wait states per line", 0x08000000, kEightAddW, 2, false,
                  true, 16},
        BlockCase{"32-bit ALU in RAM: no wait states", 0x20000000, kEightAddW, 2, true, false, 8},
        BlockCase{"literal loads read flash", 0x08000000, kTwoLiterals, 2, true, true, 8},
        BlockCase{"zero wait states", 0x08000000, kEightAddW, 0, true, true, 8}));

}  // namespace
