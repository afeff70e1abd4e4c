// What the runner needs to know about a Thumb-2 instruction without executing
// it: its length, its class for the cycle model, whether it may write the PC,
// its effect on SP, and the data it moves (for alignment checks and for
// naming the instruction behind a faulting access). ARMv7-M encodings only.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace emu {

enum class Op : uint8_t {
  Alu,              // data processing, moves, extends, bit fields, MRS/MSR, CPS, hints
  Load,             // one register from memory
  Store,            // one register to memory
  LoadMultiple,     // LDM, POP
  StoreMultiple,    // STM, PUSH
  LoadDual,         // LDRD
  StoreDual,        // STRD
  Branch,           // B, B<c>, CBZ, CBNZ, BL, BX, BLX (register)
  TableBranch,      // TBB, TBH
  Multiply,         // MUL
  MultiplyAcc,      // MLA, MLS
  MultiplyLong,     // SMULL, UMULL
  MultiplyLongAcc,  // SMLAL, UMLAL
  Divide,           // SDIV, UDIV
  Barrier,          // DMB, DSB
  Isb,              // ISB: flushes the pipeline
  Sleep,            // WFI, WFE
  It,               // IT
  Svc,
  Bkpt,
  Undefined,  // UDF, coprocessor and DSP instructions the M3 does not have
};

constexpr uint8_t kNoReg = 0xFF;
constexpr uint8_t kPc = 15;
constexpr uint8_t kSp = 13;

// A data access: base + (index << shift) + offset, `bytes` long. For LDM/STM
// the offset is already the start of the block (negative for DB forms).
struct Access {
  uint8_t base = kNoReg;
  uint8_t index = kNoReg;
  uint8_t shift = 0;
  int32_t offset = 0;
  uint8_t bytes = 0;  // 0: no data access
  uint8_t align = 1;  // alignment the M3 enforces regardless of CCR.UNALIGN_TRP
  bool load = false;
};

struct Insn {
  uint8_t size = 2;
  Op op = Op::Alu;
  uint8_t regs = 0;  // registers moved by LDM/STM/PUSH/POP
  bool writes_pc = false;
  bool literal = false;     // data read from the code's own memory (PC-relative)
  int16_t sp_delta = 0;     // known change of SP
  bool sp_unknown = false;  // SP written with a value the encoding does not tell
  Access mem;
};

inline bool is_32bit(uint16_t hw1) { return (hw1 >> 11) >= 0x1D; }

// `hw2` is ignored for 16-bit instructions.
Insn decode(uint16_t hw1, uint16_t hw2);

// The first instruction in `code` as text ("ldr r1, [r0]"), read as if at
// `address`; empty when the bytes are no instruction of the core.
std::string disassemble(const uint8_t* code, size_t size, uint32_t address);

// Where the access of `in` at `pc` lands with the given register values
// (r[15] is ignored; PC reads as pc + 4, word-aligned for literals and TBB/TBH).
uint32_t access_address(const Insn& in, uint32_t pc, const std::array<uint32_t, 16>& r);

}  // namespace emu
