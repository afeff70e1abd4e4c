#include "thumb_decode.h"

#include <bit>

namespace emu {

namespace {

unsigned bits(uint32_t v, unsigned hi, unsigned lo) {
  return (v >> lo) & ((1u << (hi - lo + 1)) - 1);
}
bool bit(uint32_t v, unsigned n) { return (v >> n) & 1u; }

uint32_t thumb_expand_imm(uint32_t imm12) {
  const uint32_t imm8 = imm12 & 0xFF;
  if ((imm12 >> 10) == 0) {
    switch ((imm12 >> 8) & 3) {
      case 0:
        return imm8;
      case 1:
        return imm8 << 16 | imm8;
      case 2:
        return imm8 << 24 | imm8 << 8;
      default:
        return imm8 << 24 | imm8 << 16 | imm8 << 8 | imm8;
    }
  }
  const uint32_t v = 0x80 | (imm12 & 0x7F);
  return std::rotr(v, static_cast<int>(imm12 >> 7));
}

Insn mem_insn(Op op, uint8_t base, int32_t offset, uint8_t bytes, bool load) {
  Insn in;
  in.op = op;
  in.mem.base = base;
  in.mem.offset = offset;
  in.mem.bytes = bytes;
  in.mem.load = load;
  in.literal = base == kPc;
  return in;
}

// A register-offset access.
Insn reg_insn(Op op, uint8_t base, uint8_t index, uint8_t shift, uint8_t bytes, bool load) {
  Insn in = mem_insn(op, base, 0, bytes, load);
  in.mem.index = index;
  in.mem.shift = shift;
  return in;
}

Insn multiple(bool load, uint8_t base, uint16_t list, bool writeback, bool decrement) {
  Insn in;
  const int n = std::popcount(list);
  in.op = load ? Op::LoadMultiple : Op::StoreMultiple;
  in.regs = static_cast<uint8_t>(n);
  in.mem = {base, kNoReg, 0, decrement ? -4 * n : 0, static_cast<uint8_t>(4 * n), 4, load};
  in.writes_pc = load && bit(list, 15);
  if (base == kSp) {
    if (writeback) in.sp_delta = static_cast<int16_t>(decrement ? -4 * n : 4 * n);
    if (load && bit(list, 13)) in.sp_unknown = true;
    in.mem.align = 1;  // SP is always word-aligned
  }
  return in;
}

Insn decode16(uint16_t h) {
  Insn in;
  switch (h >> 12) {
    case 0x0:
    case 0x1:
    case 0x2:
    case 0x3:
      return in;  // shifts, add/sub, mov/cmp/add/sub immediate
    case 0x4:
      if ((h >> 10) == 0x10) {  // data processing (register)
        if (bits(h, 9, 6) == 0xD) in.op = Op::Multiply;
        return in;
      }
      if ((h >> 10) == 0x11) {  // special data and branch exchange
        const unsigned op = bits(h, 9, 8);
        if (op == 3) {
          in.op = Op::Branch;
          in.writes_pc = true;
          return in;
        }
        const unsigned rd = (bit(h, 7) << 3) | bits(h, 2, 0);
        if (op != 1 && rd == kPc) {
          in.op = Op::Branch;
          in.writes_pc = true;
        }
        if (op != 1 && rd == kSp) in.sp_unknown = true;
        return in;
      }
      // LDR literal
      return mem_insn(Op::Load, kPc, static_cast<int32_t>(bits(h, 7, 0) * 4), 4, true);
    case 0x5: {  // register offset
      static constexpr uint8_t kBytes[8] = {4, 2, 1, 1, 4, 2, 1, 2};
      const unsigned op = bits(h, 11, 9);
      return reg_insn(op >= 3 ? Op::Load : Op::Store, static_cast<uint8_t>(bits(h, 5, 3)),
                      static_cast<uint8_t>(bits(h, 8, 6)), 0, kBytes[op], op >= 3);
    }
    case 0x6:
    case 0x7: {  // immediate offset, word or byte
      const bool byte = bit(h, 12), load = bit(h, 11);
      const int32_t imm = static_cast<int32_t>(bits(h, 10, 6)) * (byte ? 1 : 4);
      return mem_insn(load ? Op::Load : Op::Store, static_cast<uint8_t>(bits(h, 5, 3)), imm,
                      byte ? 1 : 4, load);
    }
    case 0x8: {
      const bool load = bit(h, 11);
      return mem_insn(load ? Op::Load : Op::Store, static_cast<uint8_t>(bits(h, 5, 3)),
                      static_cast<int32_t>(bits(h, 10, 6) * 2), 2, load);
    }
    case 0x9: {
      const bool load = bit(h, 11);
      return mem_insn(load ? Op::Load : Op::Store, kSp, static_cast<int32_t>(bits(h, 7, 0) * 4), 4,
                      load);
    }
    case 0xA:
      return in;  // ADR, ADD Rd, SP, #imm
    case 0xB:
      switch (bits(h, 11, 8)) {
        case 0x0: {
          const int16_t imm = static_cast<int16_t>(bits(h, 6, 0) * 4);
          in.sp_delta = bit(h, 7) ? static_cast<int16_t>(-imm) : imm;
          return in;
        }
        case 0x1:
        case 0x3:
        case 0x9:
        case 0xB:
          in.op = Op::Branch;  // CBZ, CBNZ
          in.writes_pc = true;
          return in;
        case 0x4:
        case 0x5:
          return multiple(false, kSp, static_cast<uint16_t>(bits(h, 7, 0) | bit(h, 8) << 14), true,
                          true);
        case 0xC:
        case 0xD:
          return multiple(true, kSp, static_cast<uint16_t>(bits(h, 7, 0) | bit(h, 8) << 15), true,
                          false);
        case 0xE:
          in.op = Op::Bkpt;
          return in;
        case 0xF:
          if (bits(h, 3, 0) != 0) {
            in.op = Op::It;
          } else if (bits(h, 7, 4) == 2 || bits(h, 7, 4) == 3) {
            in.op = Op::Sleep;
          }
          return in;
        default:
          return in;  // extends, CPS, REV
      }
    case 0xC: {
      const uint8_t rn = static_cast<uint8_t>(bits(h, 10, 8));
      const uint16_t list = static_cast<uint16_t>(bits(h, 7, 0));
      const bool load = bit(h, 11);
      return multiple(load, rn, list, !load || !bit(list, rn), false);
    }
    case 0xD: {
      const unsigned cond = bits(h, 11, 8);
      if (cond == 0xE) {
        in.op = Op::Undefined;
      } else if (cond == 0xF) {
        in.op = Op::Svc;
      } else {
        in.op = Op::Branch;
        in.writes_pc = true;
      }
      return in;
    }
    case 0xE:
      if (!bit(h, 11)) {
        in.op = Op::Branch;
        in.writes_pc = true;
      } else {
        in.op = Op::Undefined;
      }
      return in;
    default:
      in.op = Op::Undefined;
      return in;
  }
}

// Load/store multiple, dual, exclusive, table branch.
Insn decode_ls_multi(uint16_t h1, uint16_t h2) {
  const uint8_t rn = static_cast<uint8_t>(bits(h1, 3, 0));
  const bool load = bit(h1, 4), w = bit(h1, 5);
  Insn in;
  if (!bit(h1, 6)) {
    const unsigned op = bits(h1, 8, 7);
    if (op == 1 || op == 2) return multiple(load, rn, h2, w, op == 2);
    in.op = Op::Undefined;  // SRS, RFE
    return in;
  }
  const bool p = bit(h1, 8), u = bit(h1, 7);
  if (p || w) {  // LDRD, STRD
    const int32_t imm = static_cast<int32_t>(bits(h2, 7, 0) * 4);
    in = mem_insn(load ? Op::LoadDual : Op::StoreDual, rn, p ? (u ? imm : -imm) : 0, 8, load);
    in.mem.align = rn == kSp || rn == kPc ? 1 : 4;
    if (rn == kSp && w) in.sp_delta = static_cast<int16_t>(u ? imm : -imm);
    return in;
  }
  if (!u) {  // LDREX, STREX
    in = mem_insn(load ? Op::Load : Op::Store, rn, static_cast<int32_t>(bits(h2, 7, 0) * 4), 4,
                  load);
    in.mem.align = 4;
    return in;
  }
  const unsigned op3 = bits(h2, 7, 4);
  if (load && (op3 == 0 || op3 == 1)) {  // TBB, TBH
    in = reg_insn(Op::TableBranch, rn, static_cast<uint8_t>(bits(h2, 3, 0)), op3 == 1 ? 1 : 0,
                  op3 == 1 ? 2 : 1, true);
    in.writes_pc = true;
    return in;
  }
  if (op3 == 4 || op3 == 5) {  // LDREXB/H, STREXB/H
    in = mem_insn(load ? Op::Load : Op::Store, rn, 0, op3 == 5 ? 2 : 1, load);
    in.mem.align = op3 == 5 ? 2 : 1;
    return in;
  }
  in.op = Op::Undefined;
  return in;
}

// Single loads and stores (11111 00x ...).
Insn decode_ls_single(uint16_t h1, uint16_t h2) {
  const bool load = bit(h1, 4);
  const unsigned size = bits(h1, 6, 5);
  Insn in;
  if (size == 3 || (bit(h1, 8) && (!load || size == 2))) {
    in.op = Op::Undefined;
    return in;
  }
  const uint8_t bytes = static_cast<uint8_t>(1u << size);
  const uint8_t rn = static_cast<uint8_t>(bits(h1, 3, 0));
  const uint8_t rt = static_cast<uint8_t>(bits(h2, 15, 12));
  const Op op = load ? Op::Load : Op::Store;
  if (load && rt == kPc && size != 2) return in;  // PLD, PLI: hints
  if (load && rn == kPc) {
    const int32_t imm = static_cast<int32_t>(bits(h2, 11, 0));
    in = mem_insn(op, kPc, bit(h1, 7) ? imm : -imm, bytes, true);
  } else if (bit(h1, 7)) {
    in = mem_insn(op, rn, static_cast<int32_t>(bits(h2, 11, 0)), bytes, load);
  } else if (bit(h2, 11)) {
    const bool p = bit(h2, 10), u = bit(h2, 9), w = bit(h2, 8);
    const int32_t imm = static_cast<int32_t>(bits(h2, 7, 0));
    in = mem_insn(op, rn, p ? (u ? imm : -imm) : 0, bytes, load);
    if (rn == kSp && w) in.sp_delta = static_cast<int16_t>(u ? imm : -imm);
  } else if (bits(h2, 10, 6) == 0) {
    in = reg_insn(op, rn, static_cast<uint8_t>(bits(h2, 3, 0)),
                  static_cast<uint8_t>(bits(h2, 5, 4)), bytes, load);
  } else {
    in.op = Op::Undefined;
    return in;
  }
  if (load && rt == kPc) {
    in.writes_pc = true;
  }
  if (load && rt == kSp) in.sp_unknown = true;
  return in;
}

Insn decode_branch_misc(uint16_t h1, uint16_t h2) {
  Insn in;
  // h2[13] is J1, part of the branch offsets; h2[14] and h2[12] choose.
  if (bit(h2, 12)) {  // B.W, BL
    in.op = Op::Branch;
    in.writes_pc = true;
    return in;
  }
  if (bit(h2, 14)) {  // BLX immediate: no ARM state on this core
    in.op = Op::Undefined;
    return in;
  }
  if (bits(h1, 9, 7) != 7) {  // B<c>.W
    in.op = Op::Branch;
    in.writes_pc = true;
    return in;
  }
  const unsigned op = bits(h1, 10, 4);
  if (op == 0x3A) {  // hints
    const unsigned hint = bits(h2, 7, 0);
    if (hint == 2 || hint == 3) in.op = Op::Sleep;
    return in;
  }
  if (op == 0x3B) {  // CLREX, DSB, DMB, ISB
    const unsigned b = bits(h2, 7, 4);
    in.op = b == 6 ? Op::Isb : Op::Barrier;
    return in;
  }
  if (op == 0x38 || op == 0x39) {  // MSR: MSP/PSP are stack pointers
    const unsigned sysm = bits(h2, 7, 0);
    if (sysm == 8 || sysm == 9) in.sp_unknown = true;
    return in;
  }
  if (op == 0x3E || op == 0x3F) return in;  // MRS
  in.op = Op::Undefined;
  return in;
}

Insn decode32(uint16_t h1, uint16_t h2) {
  Insn in;
  in.size = 4;
  const unsigned op1 = bits(h1, 12, 11);
  const unsigned op2 = bits(h1, 10, 4);
  if (op1 == 1) {
    if ((op2 & 0x64) == 0x00 || (op2 & 0x64) == 0x04) {
      in = decode_ls_multi(h1, h2);
    } else if ((op2 & 0x60) == 0x20) {  // data processing (shifted register)
      const unsigned rd = bits(h2, 11, 8);
      if (rd == kSp) in.sp_unknown = true;
    } else {
      in.op = Op::Undefined;  // coprocessor
    }
  } else if (op1 == 2) {
    if (bit(h2, 15)) {
      in = decode_branch_misc(h1, h2);
    } else {
      const unsigned rd = bits(h2, 11, 8), rn = bits(h1, 3, 0);
      const uint32_t imm12 = bit(h1, 10) << 11 | bits(h2, 14, 12) << 8 | bits(h2, 7, 0);
      if (rd == kSp) {
        const unsigned op = bits(h1, 8, 4);  // op:S for modified immediates, op for plain
        int32_t delta = 0;
        bool known = false;
        if (rn == kSp) {
          if (!bit(h1, 9)) {  // modified immediate: ADD (1000x), SUB (1101x)
            const uint32_t v = thumb_expand_imm(imm12);
            if ((op >> 1) == 0x8) known = true, delta = static_cast<int32_t>(v);
            if ((op >> 1) == 0xD) known = true, delta = -static_cast<int32_t>(v);
          } else {  // plain immediate: ADDW (00000), SUBW (01010)
            if (op == 0x00) known = true, delta = static_cast<int32_t>(imm12);
            if (op == 0x0A) known = true, delta = -static_cast<int32_t>(imm12);
          }
        }
        if (known && delta >= -32768 && delta <= 32767) {
          in.sp_delta = static_cast<int16_t>(delta);
        } else {
          in.sp_unknown = true;
        }
      }
    }
  } else {
    if ((op2 & 0x40) != 0) {
      in.op = Op::Undefined;  // coprocessor
    } else if ((op2 & 0x71) == 0x00 || (op2 & 0x67) == 0x01 || (op2 & 0x67) == 0x03 ||
               (op2 & 0x67) == 0x05) {
      in = decode_ls_single(h1, h2);
    } else if ((op2 & 0x70) == 0x20) {  // data processing (register)
      const unsigned o1 = bits(h1, 7, 4), o2 = bits(h2, 7, 4);
      // Parallel add/subtract, saturating arithmetic, SEL: the DSP set.
      if ((o1 >= 8 && o2 < 8) || (o1 == 8 && (o2 & 0xC) == 8) || (o1 == 0xA && o2 == 8)) {
        in.op = Op::Undefined;
      } else if (bits(h2, 11, 8) == kSp) {
        in.sp_unknown = true;
      }
    } else if ((op2 & 0x78) == 0x30) {  // multiply
      if (bits(h1, 6, 4) != 0) {
        in.op = Op::Undefined;  // DSP multiplies: not on the M3
      } else {
        const unsigned op = bits(h2, 5, 4);
        in.op = op == 0 && bits(h2, 15, 12) == 0xF ? Op::Multiply : Op::MultiplyAcc;
        if (op > 1) in.op = Op::Undefined;
      }
    } else if ((op2 & 0x78) == 0x38) {  // long multiply, divide
      const unsigned op = bits(h1, 6, 4), o2 = bits(h2, 7, 4);
      if ((op == 1 || op == 3) && o2 == 0xF) {
        in.op = Op::Divide;
      } else if ((op == 0 || op == 2) && o2 == 0) {
        in.op = Op::MultiplyLong;
      } else if ((op == 4 || op == 6) && o2 == 0) {
        in.op = Op::MultiplyLongAcc;
      } else {
        in.op = Op::Undefined;
      }
    } else {
      in.op = Op::Undefined;
    }
  }
  in.size = 4;
  return in;
}

}  // namespace

Insn decode(uint16_t hw1, uint16_t hw2) {
  return is_32bit(hw1) ? decode32(hw1, hw2) : decode16(hw1);
}

uint32_t access_address(const Insn& in, uint32_t pc, const std::array<uint32_t, 16>& r) {
  uint32_t base;
  if (in.mem.base == kPc) {
    base = in.op == Op::TableBranch ? pc + 4 : (pc + 4) & ~3u;
  } else {
    base = r[in.mem.base];
  }
  uint32_t a = base + static_cast<uint32_t>(in.mem.offset);
  if (in.mem.index != kNoReg) a += r[in.mem.index] << in.mem.shift;
  return a;
}

}  // namespace emu
