/*
 * Answers core register accesses from stored words, with a few values built at the moment of the
 * read. owns() says which addresses belong here; read() and write() then work on the aligned word
 * around the address. The cycle counter is not ticked: it is a base value plus the cycles since,
 * so code that starts, stops or sets it must renew both fields.
 */
#include "core_regs.h"

namespace emu {

namespace {

constexpr uint32_t kScsBase = 0xE000E000u, kScsEnd = 0xE000F000u;
constexpr uint32_t kPpbBase = 0xE0000000u, kPpbEnd = 0xE0100000u;
constexpr uint32_t kNvicBase = 0xE000E100u;

constexpr uint32_t kItm = 0xE0000000u, kDwt = 0xE0001000u, kFpb = 0xE0002000u,
                   kDbgmcu = 0xE0042000u, kRomTable = 0xE00FF000u;

static_assert(CoreRegs::kDwtCyccnt == kDwt + 4u);

constexpr uint32_t kItmUnlock = 0xC5ACCE55u;
constexpr uint32_t kItmEna = 1u << 0;
constexpr uint32_t kCyccntEna = 1u << 0;
constexpr uint32_t kTrcEna = 1u << 24;
constexpr uint32_t kDemcrMask = 0x010F07F1u;

// The part's ROM table: SCS, DWT, FPB, ITM, TPIU present; ETM absent.
constexpr std::array<uint32_t, 6> kRomEntries = {0xFFF0F003u, 0xFFF02003u, 0xFFF03003u,
                                                 0xFFF01003u, 0xFFF41003u, 0xFFF42002u};

bool nvic_absent(uint32_t a) {
  if (a < kNvicBase || a >= kNvicBase + 0x300u) return false;
  const uint32_t off = a - kNvicBase;
  return off >= 0x280u || (off & 0x7Fu) >= 8u;  // groups 2-7 (lines 64-255), the reserved block
}

}  // namespace

bool CoreRegs::owns(uint32_t a) {
  if (a < kPpbBase || a >= kPpbEnd) return false;
  // Outside the system control space the whole bus range is claimed; inside it, only the ranges
  // below.
  if (a < kScsBase || a >= kScsEnd) return true;
  if (a >= 0xE000E004u && a < 0xE000E00Cu) return true;  // ICTR, ACTLR
  if (nvic_absent(a)) return true;
  if (a >= 0xE000ED28u && a < 0xE000ED40u) return true;  // fault status
  return a >= 0xE000EDF0u && a < 0xE000EE00u;            // debug
}

void CoreRegs::record(const FaultStatus& f) {
  cfsr_ |= f.cfsr;
  hfsr_ |= f.hfsr;
  // A later fault without a valid address leaves the earlier one in place.
  if (f.cfsr & cfsr::kBfarvalid) bfar_ = f.bfar;
}

void CoreRegs::reset() {
  itm_ter_ = itm_tpr_ = itm_tcr_ = 0;
  itm_locked_ = true;
  dwt_ctrl_ = 0x40000000u;
  cyccnt_at_ = 0;
  // The counter is stopped now, and the CTRL write that enables it sets this afresh.
  cyccnt_since_ = 0;
}

uint32_t CoreRegs::read(uint32_t address, unsigned size, uint64_t cycles) const {
  const uint32_t a = address & ~3u;
  uint32_t v = 0;
  if (nvic_absent(a)) {
    v = 0;
  } else if (a == 0xE000E004u) {
    v = 1;  // INTLINESNUM: 64 lines
  } else if (a >= kItm && a < kItm + 0x80u) {
    v = (itm_tcr_ & kItmEna) ? 1u : 0u;  // the stimulus FIFO is always ready
  } else if (a >= kDwt && a < kDwt + 0x1000u) {
    switch (a - kDwt) {
      case 0x000:
        v = dwt_ctrl_;
        break;
      case 0x004:
        // Both enables must be set. The 32-bit sum wraps: a base of 0xFFFFFFF0 reads 0x10 after
        // 0x20 cycles.
        v = (dwt_ctrl_ & kCyccntEna) && (demcr_ & kTrcEna)
                ? cyccnt_at_ + static_cast<uint32_t>(cycles - cyccnt_since_)
                : cyccnt_at_;
        break;
    }
  } else if (a >= kFpb && a < kFpb + 0x1000u) {
    if (a == kFpb) v = 0x260u;  // NUM_LIT 2, NUM_CODE 6, disabled
  } else if (a >= kRomTable) {
    const uint32_t i = (a - kRomTable) / 4;
    if (i < kRomEntries.size()) v = kRomEntries[i];
    if (a - kRomTable == 0xFCCu) v = 1;  // MEMTYPE: system memory present
  } else {
    switch (a) {
      case kItm + 0xE00u:
        v = itm_ter_;
        break;
      case kItm + 0xE40u:
        v = itm_tpr_;
        break;
      case kItm + 0xE80u:
        v = itm_tcr_;
        break;
      case kItm + 0xFB4u:
        v = 1u | (itm_locked_ ? 2u : 0u);
        break;
      case kDbgmcu:
        v = kIdcode;
        break;
      case kDbgmcu + 4u:
        v = dbgmcu_cr_;
        break;
      case 0xE000ED28u:
        v = cfsr_;
        break;
      case 0xE000ED2Cu:
        v = hfsr_;
        break;
      case 0xE000ED30u:
        v = dfsr_;
        break;
      case 0xE000ED34u:
        v = mmfar_;
        break;
      case 0xE000ED38u:
        v = bfar_;
        break;
      case 0xE000EDF0u:
        // Halted with a debugger attached, this gives 0x00030003.
        v = (1u << 16) | (debugen_ ? 1u : 0u) | (halted_ ? (1u << 17) | 2u : 0u);
        break;
      case 0xE000EDF4u:
        v = dcrsr_;
        break;
      case 0xE000EDF8u:
        v = dcrdr_;
        break;
      case 0xE000EDFCu:
        v = demcr_;
        break;
    }
  }
  // Moves the addressed byte down: a byte read at 0xE000EDFF gives DEMCR bits 24-31. A full word
  // skips the mask, since shifting a 32-bit value by 32 is undefined.
  v >>= 8 * (address & 3u);
  return size >= 4 ? v : v & ((1u << (8 * size)) - 1u);
}

void CoreRegs::write(uint32_t address, uint32_t value, unsigned size, uint64_t cycles) {
  const uint32_t a = address & ~3u;
  if (a >= kItm && a < kItm + 0x80u) {
    const unsigned port = (a - kItm) / 4;
    // The sink gets the value as written, not shifted into a byte lane, along with its size.
    if ((itm_tcr_ & kItmEna) && (itm_ter_ >> port & 1u) && itm_) itm_(port, value, size);
    return;
  }
  // Puts a narrow write in its byte lane with zeros elsewhere, which leaves the other bits of
  // write-one-to-clear registers alone: halfword 0x0100 at 0xE000ED2A clears only bit 24 of CFSR.
  const uint32_t w = value << (8 * (address & 3u));
  switch (a) {
    case kItm + 0xE00u:
      if (!itm_locked_) itm_ter_ = w;
      break;
    case kItm + 0xE40u:
      if (!itm_locked_) itm_tpr_ = w & 0xFu;
      break;
    case kItm + 0xE80u:
      if (!itm_locked_) itm_tcr_ = w & 0x00FF3F1Fu;
      break;
    case kItm + 0xFB0u:
      itm_locked_ = w != kItmUnlock;
      break;
    case kDwt: {
      // The count is taken under the old enable bit, then becomes the new base. Otherwise cycles
      // spent stopped would count: stopped at 100 and enabled at cycle 5000, it must read 130 at
      // cycle 5030.
      const uint32_t was = read(kDwt + 4u, 4, cycles);
      dwt_ctrl_ = 0x40000000u | (w & 0x0FFFFFFFu);
      cyccnt_at_ = was;
      cyccnt_since_ = cycles;
      break;
    }
    case kDwt + 4u:
      cyccnt_at_ = w;
      cyccnt_since_ = cycles;
      break;
    case kDbgmcu + 4u:
      dbgmcu_cr_ = w & 0x0007FF27u;
      break;
    case 0xE000ED28u:
      cfsr_ &= ~w;
      break;
    case 0xE000ED2Cu:
      hfsr_ &= ~w;
      break;
    case 0xE000ED30u:
      dfsr_ &= ~w;
      break;
    case 0xE000ED34u:
      mmfar_ = w;
      break;
    case 0xE000ED38u:
      bfar_ = w;
      break;
    case 0xE000EDF4u:
      dcrsr_ = w;
      break;
    case 0xE000EDF8u:
      dcrdr_ = w;
      break;
    case 0xE000EDFCu: {
      // TRCENA gates the counter too, so a change to it needs the same new base.
      const uint32_t count = read(kDwt + 4u, 4, cycles);
      demcr_ = w & kDemcrMask;
      cyccnt_at_ = count;
      cyccnt_since_ = cycles;
      break;
    }
    default:
      break;  // read-only or reads-as-zero: the write has no effect, as on the part
  }
}

}  // namespace emu
