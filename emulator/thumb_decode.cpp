// The instruction facts from Capstone's ARMv7-M decoder: its instruction ids
// give the cycle model's classes, its operands the data access and the
// effect on SP.
#include "thumb_decode.h"

#include <capstone/capstone.h>

#include <cstdlib>
#include <string>

namespace emu {

namespace {

// One handle per thread (Capstone's handles are not shared); opened once.
class Capstone {
 public:
  Capstone() {
    // If the handle cannot be opened, h_ stays 0 and insn_ null. Every decode() on this object
    // then returns nullptr, and emu::decode reports Op::Undefined.
    if (cs_open(CS_ARCH_ARM, static_cast<cs_mode>(CS_MODE_THUMB | CS_MODE_MCLASS), &h_) !=
        CS_ERR_OK) {
      h_ = 0;
      return;
    }
    // Detail has to be on before cs_malloc, which allocates the detail block only in that mode.
    // from_capstone dereferences ci.detail for groups and operands.
    cs_option(h_, CS_OPT_DETAIL, CS_OPT_ON);
    insn_ = cs_malloc(h_);
  }
  ~Capstone() {
    if (insn_) cs_free(insn_, 1);
    if (h_) cs_close(&h_);
  }
  // Nothing when the bytes are no instruction of the core.
  const cs_insn* decode(const uint8_t* code, size_t size, uint64_t address = 0) {
    if (!h_ || !insn_) return nullptr;
    // cs_disasm_iter advances code, size and address, but these are the by-value parameters, so
    // the caller's copies stay put. The result points at the one buffer this object owns, and the
    // next decode() overwrites it.
    return cs_disasm_iter(h_, &code, &size, &address, insn_) ? insn_ : nullptr;
  }

 private:
  csh h_ = 0;
  cs_insn* insn_ = nullptr;
};

// Maps Capstone's register ids to the core numbers 0-15. The default case relies on R0 to R12
// having consecutive ids, so ARM_REG_R3 gives 3. Other ids, such as status registers, become
// kNoReg.
uint8_t reg_number(unsigned r) {
  switch (r) {
    case ARM_REG_SP:
      return kSp;
    case ARM_REG_LR:
      return 14;
    case ARM_REG_PC:
      return kPc;
    case ARM_REG_SB:
      return 9;
    case ARM_REG_SL:
      return 10;
    case ARM_REG_FP:
      return 11;
    case ARM_REG_IP:
      return 12;
    default:
      if (r >= ARM_REG_R0 && r <= ARM_REG_R12) return static_cast<uint8_t>(r - ARM_REG_R0);
      return kNoReg;
  }
}

// Capstone's groups of what the M3 lacks: the DSP and floating-point sets,
// ARM-state and A-profile instructions.
bool missing_on_m3(const cs_detail& d) {
  // One listed group is enough to reject the instruction, whatever other groups it also belongs
  // to.
  for (uint8_t i = 0; i < d.groups_count; ++i) {
    switch (d.groups[i]) {
      case ARM_GRP_THUMB2DSP:
      case ARM_GRP_T2EXTRACTPACK:
      case ARM_GRP_VFP2:
      case ARM_GRP_VFP3:
      case ARM_GRP_VFP4:
      case ARM_GRP_NEON:
      case ARM_GRP_FPARMV8:
      case ARM_GRP_DPVFP:
      case ARM_GRP_CRYPTO:
      case ARM_GRP_CRC:
      case ARM_GRP_TRUSTZONE:
      case ARM_GRP_VIRTUALIZATION:
      case ARM_GRP_NOTMCLASS:
      case ARM_GRP_ARM:
        return true;
      default:
        break;
    }
  }
  return false;
}

// A single load or store: its memory operand, and the post-index immediate
// that may follow it.
void single_access(Insn& in, const cs_arm& a, int mem_index, uint8_t bytes, bool load) {
  const cs_arm_op& m = a.operands[mem_index];
  in.mem.base = reg_number(m.mem.base);
  in.mem.bytes = bytes;
  in.mem.load = load;
  // A PC base means the data lies beside the code, and access_address works it out from the
  // instruction's own address instead of the register array.
  in.literal = in.mem.base == kPc;
  if (m.mem.index != ARM_REG_INVALID) {
    in.mem.index = reg_number(m.mem.index);
    // The shift amount comes either from the operand's own LSL or from mem.lshift. For ldr r0,
    // [r1, r2, lsl #2] it is 2.
    in.mem.shift = static_cast<uint8_t>(
        m.shift.type == ARM_SFT_LSL ? m.shift.value : static_cast<unsigned>(m.mem.lshift));
  }
  // An immediate after the memory operand marks post-indexing: ldr r0, [sp], #4 reads at offset 0
  // and then moves SP by +4. Without one, the displacement serves as both offset and step, so str
  // r0, [sp, #-4]! gives -4 for both.
  const bool post = mem_index + 1 < a.op_count && a.operands[mem_index + 1].type == ARM_OP_IMM;
  int32_t step = 0;
  if (post) {
    const cs_arm_op& imm = a.operands[mem_index + 1];
    step = imm.subtracted ? -imm.imm : imm.imm;
    in.mem.offset = 0;
  } else {
    in.mem.offset = m.mem.disp;
    step = m.mem.disp;
  }
  // Only updates of SP are recorded; writeback to another base register leaves no trace in Insn.
  if (in.mem.base == kSp && (a.writeback || post)) in.sp_delta = static_cast<int16_t>(step);
}

// LDM/STM/PUSH/POP: registers from `first` on; `base` kNoReg for PUSH/POP.
void multiple(Insn& in, const cs_arm& a, int first, uint8_t base, bool load, bool decrement,
              bool writeback) {
  // Operands from `first` on are all registers, four bytes each. push {r4, r5, lr} gives n = 3,
  // offset -12, 12 bytes and sp_delta -12. Sixteen registers would make 64 bytes, which still fits
  // the uint8_t.
  const int n = a.op_count - first;
  in.op = load ? Op::LoadMultiple : Op::StoreMultiple;
  in.regs = static_cast<uint8_t>(n);
  in.mem = {base, kNoReg, 0, decrement ? -4 * n : 0, static_cast<uint8_t>(4 * n), 4, load};
  for (int i = first; i < a.op_count; ++i) {
    const uint8_t r = reg_number(a.operands[i].reg);
    if (load && r == kPc) in.writes_pc = true;
    // The loaded word replaces SP, so the writeback amount alone no longer tells its value.
    if (load && r == kSp && base == kSp) in.sp_unknown = true;
  }
  if (base == kSp) {
    if (writeback) in.sp_delta = static_cast<int16_t>(decrement ? -4 * n : 4 * n);
    in.mem.align = 1;  // SP is always word-aligned
  }
}

// The first operand when it is a register the instruction writes.
uint8_t written_register(const cs_arm& a) {
  if (a.op_count == 0 || a.operands[0].type != ARM_OP_REG) return kNoReg;
  // Compares such as CMP also have a register first but only read it; without this test, CMP SP,
  // #0 would count as a change of SP.
  if (!(a.operands[0].access & CS_AC_WRITE)) return kNoReg;
  return reg_number(a.operands[0].reg);
}

// Classifies in three steps: reject what the core lacks, settle the ids in the switch, and pass
// the remaining ones to the destination register check at the end. An instruction that none of
// these marks keeps the default Op::Alu.
Insn from_capstone(const cs_insn& ci) {
  Insn in;
  in.size = static_cast<uint8_t>(ci.size);
  const cs_detail& d = *ci.detail;
  const cs_arm& a = d.arm;
  // The size is already set here, so a rejected instruction still reports its length.
  if (missing_on_m3(d)) {
    in.op = Op::Undefined;
    return in;
  }
  auto load = [&](uint8_t bytes, uint8_t align) {
    in.op = Op::Load;
    single_access(in, a, 1, bytes, true);
    in.mem.align = align;
    const uint8_t rt = reg_number(a.operands[0].reg);
    // A load into PC is a jump and a load into SP leaves its value unknown, yet both keep
    // Op::Load.
    if (rt == kPc) in.writes_pc = true;
    if (rt == kSp) in.sp_unknown = true;
  };
  auto store = [&](uint8_t bytes, uint8_t align, int mem_index = 1) {
    in.op = Op::Store;
    single_access(in, a, mem_index, bytes, false);
    in.mem.align = align;
  };
  auto dual = [&](bool is_load) {
    in.op = is_load ? Op::LoadDual : Op::StoreDual;
    // The two transferred registers come first, so the memory operand is at index 2.
    single_access(in, a, 2, 8, is_load);
    // SP is word-aligned and access_address aligns a PC base, so neither needs the check that
    // other bases get.
    in.mem.align = in.mem.base == kSp || in.mem.base == kPc ? 1 : 4;
  };
  switch (ci.id) {
    case ARM_INS_LDR:
    case ARM_INS_LDRT:
      // The helper fills `in` by reference, and the comma operator then returns it.
      return load(4, 1), in;
    case ARM_INS_LDRH:
    case ARM_INS_LDRSH:
    case ARM_INS_LDRHT:
    case ARM_INS_LDRSHT:
      return load(2, 1), in;
    case ARM_INS_LDRB:
    case ARM_INS_LDRSB:
    case ARM_INS_LDRBT:
    case ARM_INS_LDRSBT:
      return load(1, 1), in;
    case ARM_INS_LDREX:
      // Exclusive accesses must be naturally aligned, unlike the plain forms, which pass an
      // alignment of 1.
      return load(4, 4), in;
    case ARM_INS_LDREXH:
      return load(2, 2), in;
    case ARM_INS_LDREXB:
      return load(1, 1), in;
    case ARM_INS_STR:
    case ARM_INS_STRT:
      return store(4, 1), in;
    case ARM_INS_STRH:
    case ARM_INS_STRHT:
      return store(2, 1), in;
    case ARM_INS_STRB:
    case ARM_INS_STRBT:
      return store(1, 1), in;
    // STREX Rd, Rt, [Rn]: the status register comes first.
    case ARM_INS_STREX:
      return store(4, 4, 2), in;
    case ARM_INS_STREXH:
      return store(2, 2, 2), in;
    case ARM_INS_STREXB:
      return store(1, 1, 2), in;
    case ARM_INS_LDRD:
      return dual(true), in;
    case ARM_INS_STRD:
      return dual(false), in;
    case ARM_INS_LDM:
      multiple(in, a, 1, reg_number(a.operands[0].reg), true, false, a.writeback);
      if (in.mem.base != kSp) in.mem.align = 4;
      return in;
    case ARM_INS_LDMDB:
      multiple(in, a, 1, reg_number(a.operands[0].reg), true, true, a.writeback);
      return in;
    case ARM_INS_STM:
      multiple(in, a, 1, reg_number(a.operands[0].reg), false, false, a.writeback);
      return in;
    case ARM_INS_STMDB:
      multiple(in, a, 1, reg_number(a.operands[0].reg), false, true, a.writeback);
      return in;
    case ARM_INS_PUSH:
      multiple(in, a, 0, kSp, false, true, true);
      return in;
    case ARM_INS_POP:
      multiple(in, a, 0, kSp, true, false, true);
      return in;
    case ARM_INS_TBB:
    case ARM_INS_TBH:
      in.op = Op::TableBranch;
      // The table operand is the only one, hence index 0. The access described is the read of the
      // table entry, one byte for TBB and two for TBH, not the branch target.
      single_access(in, a, 0, ci.id == ARM_INS_TBH ? 2 : 1, true);
      in.writes_pc = true;
      return in;
    case ARM_INS_B:
    case ARM_INS_BL:
    case ARM_INS_BX:
    case ARM_INS_CBZ:
    case ARM_INS_CBNZ:
      in.op = Op::Branch;
      in.writes_pc = true;
      return in;
    case ARM_INS_BLX:
      // BLX to an immediate would switch to ARM state, which this core has not.
      in.op = a.op_count == 1 && a.operands[0].type == ARM_OP_REG ? Op::Branch : Op::Undefined;
      in.writes_pc = in.op == Op::Branch;
      return in;
    case ARM_INS_MUL:
      in.op = Op::Multiply;
      return in;
    case ARM_INS_MLA:
    case ARM_INS_MLS:
      in.op = Op::MultiplyAcc;
      return in;
    case ARM_INS_SMULL:
    case ARM_INS_UMULL:
      in.op = Op::MultiplyLong;
      return in;
    case ARM_INS_SMLAL:
    case ARM_INS_UMLAL:
      in.op = Op::MultiplyLongAcc;
      return in;
    case ARM_INS_SDIV:
    case ARM_INS_UDIV:
      in.op = Op::Divide;
      return in;
    case ARM_INS_DMB:
    case ARM_INS_DSB:
      in.op = Op::Barrier;
      return in;
    case ARM_INS_ISB:
      in.op = Op::Isb;
      return in;
    case ARM_INS_WFI:
    case ARM_INS_WFE:
      in.op = Op::Sleep;
      return in;
    case ARM_INS_IT:
      in.op = Op::It;
      return in;
    case ARM_INS_SVC:
      in.op = Op::Svc;
      return in;
    case ARM_INS_BKPT:
      in.op = Op::Bkpt;
      return in;
    case ARM_INS_UDF:
    case ARM_INS_MCR:
    case ARM_INS_MCR2:
    case ARM_INS_MRC:
    case ARM_INS_MRC2:
    case ARM_INS_MCRR:
    case ARM_INS_MCRR2:
    case ARM_INS_MRRC:
    case ARM_INS_MRRC2:
    case ARM_INS_CDP:
    case ARM_INS_CDP2:
    case ARM_INS_LDC:
    case ARM_INS_LDC2:
    case ARM_INS_LDCL:
    case ARM_INS_LDC2L:
    case ARM_INS_STC:
    case ARM_INS_STC2:
    case ARM_INS_STCL:
    case ARM_INS_STC2L:
      in.op = Op::Undefined;
      return in;
    case ARM_INS_MSR:
      // MSP and PSP are stack pointers.
      if (a.op_count > 0 && a.operands[0].type == ARM_OP_SYSREG &&
          (a.operands[0].reg == ARM_SYSREG_MSP || a.operands[0].reg == ARM_SYSREG_PSP))
        in.sp_unknown = true;
      return in;
    default:
      break;
  }
  // Data processing and the rest.
  const uint8_t rd = written_register(a);
  // Data processing that writes PC, such as MOV PC, LR, is a jump and is classed as a branch.
  if (rd == kPc) {
    in.op = Op::Branch;
    in.writes_pc = true;
  } else if (rd == kSp) {
    const bool add = ci.id == ARM_INS_ADD || ci.id == ARM_INS_ADDW;
    const bool sub = ci.id == ARM_INS_SUB || ci.id == ARM_INS_SUBW;
    // ADD/SUB SP, #imm (16-bit form: two operands) or SP, SP, #imm.
    const cs_arm_op* imm = nullptr;
    if (a.op_count == 2 && a.operands[1].type == ARM_OP_IMM) imm = &a.operands[1];
    if (a.op_count == 3 && a.operands[1].type == ARM_OP_REG && a.operands[1].reg == ARM_REG_SP &&
        a.operands[2].type == ARM_OP_IMM && a.operands[2].shift.type == ARM_SFT_INVALID)
      imm = &a.operands[2];
    // sub sp, #16 gives sp_delta -16. Immediates outside the 16-bit range, and writes such as MOV
    // SP, R7, end in sp_unknown.
    if ((add || sub) && imm && imm->imm >= -32768 && imm->imm <= 32767) {
      in.sp_delta = static_cast<int16_t>(add ? imm->imm : -imm->imm);
    } else {
      in.sp_unknown = true;
    }
  }
  return in;
}

// Built on a thread's first call and destroyed when that thread ends. A decoded cs_insn is
// therefore valid only on its own thread, until the next decode there.
Capstone& capstone() {
  thread_local Capstone cs;
  return cs;
}

}  // namespace

Insn decode(uint16_t hw1, uint16_t hw2) {
  Capstone& cs = capstone();
  // Thumb halfwords are stored low byte first: 0xB510 becomes 10 B5.
  const uint8_t code[4] = {static_cast<uint8_t>(hw1), static_cast<uint8_t>(hw1 >> 8),
                           static_cast<uint8_t>(hw2), static_cast<uint8_t>(hw2 >> 8)};
  // Passing only two bytes for a 16-bit instruction keeps hw2 out of the decoding.
  const unsigned size = is_32bit(hw1) ? 4 : 2;
  const cs_insn* ci = cs.decode(code, size);
  if (!ci) {
    Insn in;
    // The length follows from hw1 alone, so it is known even when decoding fails.
    in.size = static_cast<uint8_t>(size);
    in.op = Op::Undefined;
    return in;
  }
  return from_capstone(*ci);
}

std::string disassemble(const uint8_t* code, size_t size, uint32_t address) {
  const cs_insn* ci = capstone().decode(code, size, address);
  if (!ci) return {};
  std::string out = ci->mnemonic;
  // Instructions without operands, such as nop, get no trailing space.
  if (ci->op_str[0] != 0) out += std::string(" ") + ci->op_str;
  return out;
}

// Needs an Insn with a data access: a base of kNoReg would index past the array, so check
// mem.bytes first.
uint32_t access_address(const Insn& in, uint32_t pc, const std::array<uint32_t, 16>& r) {
  uint32_t base;
  if (in.mem.base == kPc) {
    // At pc 0x08000102 a literal load counts from 0x08000104, a table branch from 0x08000106.
    base = in.op == Op::TableBranch ? pc + 4 : (pc + 4) & ~3u;
  } else {
    base = r[in.mem.base];
  }
  // Unsigned wrap-around makes negative offsets work: 0x20001000 with -12 gives 0x20000FF4.
  uint32_t a = base + static_cast<uint32_t>(in.mem.offset);
  if (in.mem.index != kNoReg) a += r[in.mem.index] << in.mem.shift;
  return a;
}

}  // namespace emu
