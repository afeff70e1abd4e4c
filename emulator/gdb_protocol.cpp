/*
 * Turns the body of one GDB remote packet into a GdbReply, which carries the text to send, any
 * console lines before it and what the link does next. handle() picks a branch by the packet's
 * first character; the helpers above it parse and format fields, and the members below it do the
 * memory, breakpoint, query, monitor and flash work on target_. Malformed fields give E01, a
 * refused memory access E14 and an unsupported packet an empty reply. Between packets the object
 * keeps just the last stop reply, which '?' repeats.
 */
#include "gdb_protocol.h"

#include <cstdio>
#include <cstring>

#include <unicorn/unicorn.h>

#include "hw/stm32f103_map.h"

namespace emu {

// Both cases are accepted: 'b' and 'B' give 11. Callers test for a negative result before shifting
// the digit into a value.
int gdb_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The packet's checksum: its bytes' sum, modulo 256.
unsigned gdb_checksum(const std::string& body) {
  unsigned sum = 0;
  // The sum may wrap without harm, since 256 divides the range of unsigned. For "OK" it is 0x4F +
  // 0x4B = 0x9A.
  for (unsigned char c : body) sum += c;
  return sum & 0xFFu;
}

namespace {

constexpr size_t kMaxPacket = GdbProtocol::kMaxPacket;

// The numbering here is the one g, G, p and P use: a reg without regnum takes the number after the
// one before it, so r0 to pc are 0 to 15 and xpsr is 16. It must agree with the numbers
// target_.reg() takes.
const char kTargetXmlText[] =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
    "<target version=\"1.0\">\n"
    "<architecture>arm</architecture>\n"
    "<feature name=\"org.gnu.gdb.arm.m-profile\">\n"
    "<reg name=\"r0\" bitsize=\"32\" regnum=\"0\"/>\n"
    "<reg name=\"r1\" bitsize=\"32\"/>\n<reg name=\"r2\" bitsize=\"32\"/>\n"
    "<reg name=\"r3\" bitsize=\"32\"/>\n<reg name=\"r4\" bitsize=\"32\"/>\n"
    "<reg name=\"r5\" bitsize=\"32\"/>\n<reg name=\"r6\" bitsize=\"32\"/>\n"
    "<reg name=\"r7\" bitsize=\"32\"/>\n<reg name=\"r8\" bitsize=\"32\"/>\n"
    "<reg name=\"r9\" bitsize=\"32\"/>\n<reg name=\"r10\" bitsize=\"32\"/>\n"
    "<reg name=\"r11\" bitsize=\"32\"/>\n<reg name=\"r12\" bitsize=\"32\"/>\n"
    "<reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "<reg name=\"lr\" bitsize=\"32\"/>\n"
    "<reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>\n"
    "<reg name=\"xpsr\" bitsize=\"32\" regnum=\"16\"/>\n"
    "</feature>\n"
    "<feature name=\"org.gnu.gdb.arm.m-system\">\n"
    "<reg name=\"msp\" bitsize=\"32\" regnum=\"17\" type=\"data_ptr\" group=\"system\"/>\n"
    "<reg name=\"psp\" bitsize=\"32\" regnum=\"18\" type=\"data_ptr\" group=\"system\"/>\n"
    "<reg name=\"primask\" bitsize=\"32\" regnum=\"19\" type=\"int\" group=\"system\"/>\n"
    "<reg name=\"basepri\" bitsize=\"32\" regnum=\"20\" type=\"int\" group=\"system\"/>\n"
    "<reg name=\"faultmask\" bitsize=\"32\" regnum=\"21\" type=\"int\" group=\"system\"/>\n"
    "<reg name=\"control\" bitsize=\"32\" regnum=\"22\" type=\"int\" group=\"system\"/>\n"
    "</feature>\n"
    "</target>\n";

// A whole field of hex digits (at most 8) into `v`.
bool parse_hex(const std::string& s, uint32_t& v) {
  // A ninth digit would push the first out of 32 bits, so longer fields are refused even with
  // leading zeros. "1f" gives 1, then 1 << 4 | 15 = 31. After a failure `v` may hold a partial
  // value.
  if (s.empty() || s.size() > 8) return false;
  v = 0;
  for (char c : s) {
    const int d = gdb_hex_digit(c);
    if (d < 0) return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  return true;
}

// Two digits make one byte, so "4f4b" becomes "OK" and an odd length is refused. An empty string
// succeeds with empty output, which lets a zero-length M packet and an empty monitor command
// through.
bool parse_bytes(const std::string& s, std::string& out) {
  if (s.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    const int h = gdb_hex_digit(s[i]), l = gdb_hex_digit(s[i + 1]);
    if (h < 0 || l < 0) return false;
    out.push_back(static_cast<char>(h << 4 | l));
  }
  return true;
}

std::string to_hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    s.push_back(kDigits[p[i] >> 4]);
    s.push_back(kDigits[p[i] & 15]);
  }
  return s;
}

// Registers travel in the target's byte order, lowest byte first: 0x08000100 becomes "00010008".
std::string le_word(uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  return to_hex(b, 4);
}

// The reverse of le_word: "00010008" is decoded to four bytes, then folded from last to first into
// 0x08000100. Demanding exactly eight digits also keeps b[3] in range.
bool parse_le_word(const std::string& s, uint32_t& v) {
  std::string b;
  if (s.size() != 8 || !parse_bytes(s, b)) return false;
  v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[i]);
  return true;
}

// Binary data of X and vFlashWrite: '}' escapes the next byte (xor 0x20).
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // The escape lets data hold '#', which would otherwise end the packet: it arrives as '}' and
    // 0x03, and 0x03 ^ 0x20 is 0x23. The ++i consumes the escaped byte, so an escaped '}' starts
    // no new escape. A '}' at the very end is kept as it is.
    if (s[i] == '}' && i + 1 < s.size()) {
      out.push_back(static_cast<char>(s[++i] ^ 0x20));
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// "ADDR,LEN" into both; false when either is not hex.
bool parse_range(const std::string& s, uint32_t& a, uint32_t& n) {
  const size_t comma = s.find(',');
  return comma != std::string::npos && parse_hex(s.substr(0, comma), a) &&
         parse_hex(s.substr(comma + 1), n);
}

// One window of a document for qXfer: 'm' says more follows, 'l' that this is the last part. Of 10
// bytes, "0,4" gives 'm' and 4 bytes, "8,4" gives 'l' and the last 2. An offset at or past the end
// gives a bare 'l', so substr is not asked for a position out of range.
std::string xfer_slice(const std::string& all, const std::string& range) {
  uint32_t off, len;
  if (!parse_range(range, off, len)) return "E01";
  if (off >= all.size()) return "l";
  const std::string part = all.substr(off, len);
  return (off + part.size() >= all.size() ? "l" : "m") + part;
}

}  // namespace

// The two digits are a signal number in hex: 02 interrupt, 05 trap, 0b segmentation fault.
// `ctrl_c` counts only for a requested halt, so if a breakpoint stops the core first, the
// breakpoint is what gets reported.
std::string GdbProtocol::stop_reply(const Halt& why, bool ctrl_c) {
  char b[48];
  switch (why.cause) {
    case HaltCause::Request:
      return ctrl_c ? "T02" : "S05";
    case HaltCause::Fault:
      return "T0b";
    case HaltCause::Reset:
      return "S05";
    case HaltCause::Watch: {
      const char* kind = why.watch_kind == WatchKind::Write  ? "watch"
                         : why.watch_kind == WatchKind::Read ? "rwatch"
                                                             : "awatch";
      // A write watch hit at 0x20000010 gives "T05watch:20000010;".
      std::snprintf(b, sizeof b, "T05%s:%08x;", kind, why.watch_address);
      return b;
    }
    // This stop reason goes together with the hwbreak+ that query() announces in qSupported.
    case HaltCause::Breakpoint:
      return "T05hwbreak:;";
    case HaltCause::Step:
    case HaltCause::Bkpt:
      break;
  }
  return "T05";
}

const std::string& GdbProtocol::target_xml() {
  static const std::string xml(kTargetXmlText);
  return xml;
}

// The alias of flash at 0, flash (erased by pages), RAM, the peripheral
// region and the system control space: where the core reaches.
const std::string& GdbProtocol::memory_map_xml() {
  static const std::string xml = [] {
    // With `inside` null the element closes itself; otherwise `inside` becomes its body and a
    // closing tag follows.
    auto region = [](const char* type, uint32_t start, uint32_t length, const char* inside) {
      char b[128];
      std::snprintf(b, sizeof b, "<memory type=\"%s\" start=\"0x%08x\" length=\"0x%x\"%s", type,
                    start, length, inside ? ">\n" : "/>\n");
      return std::string(b) + (inside ? std::string(inside) + "</memory>\n" : "");
    };
    char blocksize[64];
    std::snprintf(blocksize, sizeof blocksize, "<property name=\"blocksize\">0x%x</property>\n",
                  hw::kFlashPage);
    // The type decides how gdb loads a region: "flash" through the vFlash packets, "ram" through
    // plain memory writes, while "rom" is read-only to it. The flash type needs the blocksize
    // property, as gdb erases in whole blocks.
    return std::string(
               "<?xml version=\"1.0\"?>\n"
               "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
               "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n"
               "<memory-map>\n") +
           region("rom", hw::kFlashAliasBase, hw::kFlashSize, nullptr) +
           region("flash", hw::kFlashBase, hw::kFlashSize, blocksize) +
           region("ram", hw::kSramBase, hw::kSramSize, nullptr) +
           region("ram", hw::kPeriphRegionBase, hw::kPeriphRegionSize, nullptr) +
           region("ram", hw::kScsBase, hw::kScsSize, nullptr) + "</memory-map>\n";
  }();
  return xml;
}

GdbReply GdbProtocol::handle(const std::string& p) {
  GdbReply r;
  // p[0] below needs at least one character; an empty packet gets the empty reply.
  if (p.empty()) return r;
  const char c = p[0];
  const std::string args = p.substr(1);
  switch (c) {
    case '?':
      r.reply = last_reply_;
      break;
    case 'g':
      for (unsigned n = 0; n < kDebugRegs; ++n) r.reply += le_word(target_.reg(n));
      break;
    case 'G': {
      uint32_t v[kDebugRegs];
      // Every word is parsed before the first register is set, so a wrong length or a bad digit
      // leaves the registers untouched. Register n starts at digit 8 * n, pc (15) at 120.
      bool ok = args.size() == 8 * kDebugRegs;
      for (unsigned n = 0; ok && n < kDebugRegs; ++n)
        ok = parse_le_word(args.substr(8 * n, 8), v[n]);
      if (!ok) {
        r.reply = "E01";
        break;
      }
      for (unsigned n = 0; n < kDebugRegs; ++n) target_.set_reg(n, v[n]);
      r.reply = "OK";
      break;
    }
    case 'p': {
      uint32_t n;
      // The number is hex, so "p10" asks for register 16, xpsr. The range test comes before reg(n)
      // is called.
      r.reply = !parse_hex(args, n) || n >= kDebugRegs ? "E01" : le_word(target_.reg(n));
      break;
    }
    case 'P': {
      const size_t eq = args.find('=');
      uint32_t n, v;
      // The number is plain hex but the value is in target byte order: "Pf=00010008" sets register
      // 15 to 0x08000100.
      if (eq == std::string::npos || !parse_hex(args.substr(0, eq), n) || n >= kDebugRegs ||
          !parse_le_word(args.substr(eq + 1), v)) {
        r.reply = "E01";
        break;
      }
      target_.set_reg(n, v);
      r.reply = "OK";
      break;
    }
    case 'm':
      r.reply = read_memory(args);
      break;
    case 'M':
      r.reply = write_memory(args, false);
      break;
    case 'X':
      r.reply = write_memory(args, true);
      break;
    case 'Z':
    case 'z':
      r.reply = breakpoint(args, c == 'Z');
      break;
    case 'c':
    case 's':
      resume_at(args, c == 's', r);
      break;
    case 'C':
    case 'S': {
      // The signal means nothing to the core.
      const size_t semi = args.find(';');
      // After the ';' comes an optional address: "C05;8000100" resumes at 0x08000100, "C05" where
      // the core stands.
      resume_at(semi == std::string::npos ? "" : args.substr(semi + 1), c == 'S', r);
      break;
    }
    // There is one thread, so selecting a thread or asking whether it lives is answered OK without
    // looking at the arguments.
    case 'H':
    case 'T':
      r.reply = "OK";
      break;
    // The OK goes out before the link is dropped; `k` below expects no answer, so it clears
    // `send`.
    case 'D':
      r.reply = "OK";
      r.then = GdbReply::Then::Drop;
      r.why = "the debugger detached";
      break;
    case 'k':
      r.send = false;
      r.then = GdbReply::Then::Drop;
      r.why = "the debugger ended the session (kill)";
      break;
    case 'q':
    case 'Q':
      r.reply = query(p, r);
      // monitor() only marks the reply; the core is let go here. `send` stays true, so gdb gets
      // its OK and goes on believing the core halted.
      if (r.then == GdbReply::Then::ResumeSilently) target_.resume(false);
      break;
    case 'v':
      if (p == "vCont?") {
        r.reply = "vCont;c;C;s;S";
      } else if (p.rfind("vCont;", 0) == 0 && p.size() > 6) {
        // One thread: the first action is the one.
        const char a = p[6];
        // The letter alone decides: a signal number after C or S and a thread after ':' are not
        // read, so "vCont;s:1;c" is one step.
        if (a == 'c' || a == 'C' || a == 's' || a == 'S') {
          resume_at("", a == 's' || a == 'S', r);
        } else {
          r.reply = "E01";
        }
      } else if (p.rfind("vFlash", 0) == 0) {
        r.reply = flash(p);
      }
      break;
    default:
      break;
  }
  return r;
}

// Resumes (no reply: the stop reply comes when the core halts again), or
// refuses a bad address.
bool GdbProtocol::resume_at(const std::string& address, bool step, GdbReply& r) {
  // The address is checked before anything changes, so a refusal leaves the PC alone and the core
  // halted, with r.then still Stay. An empty address keeps the current PC.
  if (!address.empty()) {
    uint32_t a;
    if (!parse_hex(address, a)) {
      r.reply = "E01";
      return false;
    }
    target_.set_reg(kRegPc, a);
  }
  target_.resume(step);
  r.send = false;
  r.then = GdbReply::Then::Resume;
  return true;
}

std::string GdbProtocol::read_memory(const std::string& args) {
  // Each byte becomes two digits, so kMaxPacket / 2 = 0x2000 bytes is the most whose reply fits in
  // one packet.
  uint32_t a, n;
  // Length 0 too: an empty reply would mean "not supported".
  if (!parse_range(args, a, n) || n == 0 || n > kMaxPacket / 2) return "E01";
  std::string bytes(n, '\0');
  std::string error;
  if (!target_.read(a, reinterpret_cast<uint8_t*>(bytes.data()), n, error)) {
    std::fprintf(stderr, "gdb: read of %u bytes at 0x%08X refused: %s\n", n, a, error.c_str());
    std::fflush(stderr);
    return "E14";
  }
  return to_hex(reinterpret_cast<const uint8_t*>(bytes.data()), n);
}

std::string GdbProtocol::write_memory(const std::string& args, bool binary) {
  // The first ':' ends the header, so colons within the binary data of X do not matter.
  const size_t colon = args.find(':');
  uint32_t a, n;
  if (colon == std::string::npos || !parse_range(args.substr(0, colon), a, n)) return "E01";
  std::string data;
  if (binary) {
    data = unescape(args.substr(colon + 1));
  } else if (!parse_bytes(args.substr(colon + 1), data)) {
    return "E01";
  }
  // `n` counts decoded bytes, so the comparison has to follow the decoding. It stops data that is
  // too short or too long before the target is touched.
  if (data.size() != n) return "E01";
  // gdb sends an X of length 0 to learn whether binary writes are supported; OK says they are,
  // without a call to the target.
  if (n == 0) return "OK";
  std::string error;
  if (!target_.write(a, reinterpret_cast<const uint8_t*>(data.data()), n, error)) {
    std::fprintf(stderr, "gdb: write of %u bytes at 0x%08X refused: %s\n", n, a, error.c_str());
    std::fflush(stderr);
    return "E14";
  }
  return "OK";
}

std::string GdbProtocol::breakpoint(const std::string& args, bool insert) {
  // TYPE,ADDR,KIND
  const size_t c1 = args.find(',');
  // The type is a single character, so its comma must stand at index 1; a missing comma gives npos
  // and fails as well. In "1,8000100,2" c2 is 9, the address 0x08000100 and the kind 2.
  if (c1 != 1) return "E01";
  const size_t c2 = args.find(',', c1 + 1);
  uint32_t a, kind;
  // The kind ends at a ';' if one follows. If none does, npos - c2 - 1 is still longer than what
  // is left, and substr clips it to the end.
  if (c2 == std::string::npos || !parse_hex(args.substr(c1 + 1, c2 - c1 - 1), a) ||
      !parse_hex(args.substr(c2 + 1, args.find(';', c2) - c2 - 1), kind))
    return "E01";
  switch (args[0]) {
    // Software (0) and hardware (1) breakpoints share the target's one mechanism, and the kind is
    // parsed but not used. Removal answers OK whether or not a breakpoint was set.
    case '0':
    case '1':
      if (insert) return target_.add_breakpoint(a) ? "OK" : "E0E";
      target_.remove_breakpoint(a);
      return "OK";
    case '2':
    case '3':
    case '4': {
      // For a watchpoint the kind field is the length in bytes: "2,20000010,4" watches writes to
      // four bytes.
      const WatchKind k = args[0] == '2'   ? WatchKind::Write
                          : args[0] == '3' ? WatchKind::Read
                                           : WatchKind::Access;
      if (insert) return target_.add_watchpoint(a, kind, k) ? "OK" : "E0E";
      target_.remove_watchpoint(a, kind, k);
      return "OK";
    }
    default:
      return "";
  }
}

std::string GdbProtocol::query(const std::string& p, GdbReply& r) {
  // PacketSize is hex and repeats kMaxPacket as text, so the two must change together. What is
  // announced here must be answered elsewhere: qXfer in xfer(), hwbreak in stop_reply(), vCont in
  // handle().
  if (p.rfind("qSupported", 0) == 0)
    return "PacketSize=4000;qXfer:features:read+;qXfer:memory-map:read+;hwbreak+;"
           "vContSupported+";
  if (p == "qAttached") return "1";
  if (p == "qC") return "QC1";
  if (p == "qfThreadInfo") return "m1";
  if (p == "qsThreadInfo") return "l";
  if (p.rfind("qSymbol", 0) == 0) return "OK";
  if (p.rfind("qRcmd,", 0) == 0) return monitor(p.substr(6), r);
  if (p.rfind("qXfer:", 0) == 0) {
    // qXfer:OBJECT:read:ANNEX:OFF,LEN
    const size_t a = p.find(':', 6);
    // Each search runs only if the one before found its colon, as npos + 1 would wrap to 0 and
    // search from the start. In "qXfer:features:read:target.xml:0,fff" the colons are at 14, 19
    // and 30.
    const size_t b = a == std::string::npos ? a : p.find(':', a + 1);
    const size_t c = b == std::string::npos ? b : p.find(':', b + 1);
    if (c == std::string::npos || p.compare(a + 1, b - a - 1, "read") != 0) return "E01";
    return xfer(p.substr(6, a - 6), p.substr(b + 1, c - b - 1), p.substr(c + 1));
  }
  return "";
}

std::string GdbProtocol::xfer(const std::string& object, const std::string& annex,
                              const std::string& range) {
  if (object == "features") {
    if (annex != "target.xml") return "E00";
    return xfer_slice(target_xml(), range);
  }
  if (object == "memory-map") return xfer_slice(memory_map_xml(), range);
  return "";
}

std::string GdbProtocol::monitor(const std::string& hex_command, GdbReply& r) {
  std::string cmd;
  // The command arrives as hex text: "68616c74" is "halt". Trailing spaces and newlines are then
  // cut, because the comparisons below are exact.
  if (!parse_bytes(hex_command, cmd)) return "E01";
  while (!cmd.empty() && (cmd.back() == ' ' || cmd.back() == '\n')) cmd.pop_back();
  // Text for the user travels as hex in O packets, which go out before the reply; the OK returned
  // afterwards ends the command for gdb.
  auto say = [&r](const std::string& text) {
    r.console.push_back("O" + to_hex(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  };
  char buf[256];
  if (cmd == "reset" || cmd == "reset halt" || cmd == "reset init") {
    target_.reset();
    say("reset: halted at the reset vector (gdb: 'maintenance flush register-cache' shows "
        "the new registers)\n");
    return "OK";
  }
  if (cmd == "halt") {
    std::snprintf(buf, sizeof buf, "target halted: PC 0x%08x, xPSR 0x%08x\n", target_.reg(kRegPc),
                  target_.reg(kRegXpsr));
    say(buf);
    return "OK";
  }
  if (cmd == "resume") {
    say("resumed: the core runs; gdb still thinks it halted (its next command or Ctrl-C "
        "halts it)\n");
    r.then = GdbReply::Then::ResumeSilently;
    return "OK";
  }
  if (cmd == "version") {
    unsigned major = 0, minor = 0;
    uc_version(&major, &minor);
    std::snprintf(buf, sizeof buf,
                  "zelvik3-sim image runner: Cortex-M3 (STM32F103, IDCODE 0x%08X) on Unicorn "
                  "%u.%u; GDB remote protocol\n",
                  CoreRegs::kIdcode, major, minor);
    say(buf);
    return "OK";
  }
  if (cmd == "cycles") {
    std::string error;
    uint32_t cyccnt = 0;
    target_.read(CoreRegs::kDwtCyccnt, reinterpret_cast<uint8_t*>(&cyccnt), 4, error);
    std::snprintf(buf, sizeof buf,
                  "cycles: %llu since reset (cycle model), virtual time %.6f s; DWT CYCCNT "
                  "0x%08x\n",
                  static_cast<unsigned long long>(target_.cycles()),
                  static_cast<double>(target_.virtual_time()) / board::kUnitsPerSecond, cyccnt);
    say(buf);
    return "OK";
  }
  if (cmd == "help" || cmd.empty()) {
    say("monitor commands:\n"
        "  halt        the core is halted (say where)\n"
        "  resume      let the core run (gdb does not know: Ctrl-C or any command halts it)\n"
        "  reset       restart from the reset vector, halted (also 'reset halt', 'reset init')\n"
        "  cycles      the cycle model's count, the virtual time and DWT CYCCNT\n"
        "  version     what this target is\n"
        "  help        this list\n");
    return "OK";
  }
  // The user reads the mistake on the console; the packet itself was understood, so the reply is
  // still OK.
  say("unknown monitor command \"" + cmd + "\" (try 'monitor help')\n");
  return "OK";
}

std::string GdbProtocol::flash(const std::string& p) {
  // The 64-bit length keeps the sum from wrapping: 0xFFFFFFF0 + 0x20 is 0x100000010, past the end,
  // where 32 bits would give 0x10 and pass.
  auto in_flash = [](uint32_t a, uint64_t n) {
    return a >= hw::kFlashBase && a + n <= uint64_t{hw::kFlashBase} + hw::kFlashSize;
  };
  std::string error;
  if (p.rfind("vFlashErase:", 0) == 0) {
    uint32_t a, n;
    if (!parse_range(p.substr(12), a, n) || !in_flash(a, n)) return "E01";
    // Erased flash reads as 0xFF, so an erase is a write of `n` such bytes. in_flash() has already
    // bounded `n`, so the buffer is no larger than the flash.
    const std::string blank(n, '\xFF');
    return target_.write(a, reinterpret_cast<const uint8_t*>(blank.data()), n, error) ? "OK"
                                                                                      : "E14";
  }
  if (p.rfind("vFlashWrite:", 0) == 0) {
    // The search starts at 12, the length of "vFlashWrite:", and finds the colon that ends the
    // address; later colons are data.
    const size_t colon = p.find(':', 12);
    uint32_t a;
    if (colon == std::string::npos || !parse_hex(p.substr(12, colon - 12), a)) return "E01";
    const std::string data = unescape(p.substr(colon + 1));
    if (!in_flash(a, data.size())) return "E01";
    return target_.write(a, reinterpret_cast<const uint8_t*>(data.data()), data.size(), error)
               ? "OK"
               : "E14";
  }
  // Erases and writes were passed to the target as they came, so nothing is left to commit.
  if (p == "vFlashDone") return "OK";
  return "";
}

}  // namespace emu
