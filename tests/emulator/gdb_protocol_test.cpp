// The GDB protocol's packets as strings, against the runner on the debugger's
// test image standing still: queries, the target's documents, memory and
// registers, flash programming, monitor commands, what each packet tells the
// link to do, and errors for bad arguments. The line itself (framing, acks,
// Ctrl-C, clients that come and go) is gdb_server_test.cpp's.
#include <fstream>
#include <regex>
#include <sstream>

#include "gdb_hex.h"
#include "gdb_protocol.h"
#include "hw/stm32f103_map.h"
#include "image_fixture.h"

namespace {

using Then = emu::GdbReply::Then;

using gdbhex::from_le;
using gdbhex::hex_addr;
using gdbhex::le;

std::string hex_text(const std::string& text) {
  std::string hex;
  for (unsigned char ch : text) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", ch);
    hex += b;
  }
  return hex;
}

class GdbProtocolTest : public ImageFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start("debug"));
    if (IsSkipped()) return;
    target_ = std::make_unique<emu::RunnerTarget>(*runner_);
    target_->set_on_reset([this] { ++resets_; });
    protocol_ = std::make_unique<emu::GdbProtocol>(*target_);
    protocol_->halted(emu::Halt{emu::HaltCause::Reset}, false);
  }
  // The reply of a packet that stays halted and says nothing else.
  std::string ask(const std::string& packet) {
    const emu::GdbReply r = protocol_->handle(packet);
    EXPECT_EQ(r.then, Then::Stay) << packet;
    EXPECT_TRUE(r.send) << packet;
    EXPECT_TRUE(r.console.empty()) << packet;
    return r.reply;
  }
  // A monitor command's console text; its reply is OK.
  std::string monitor(const std::string& command, Then then = Then::Stay) {
    const emu::GdbReply r = protocol_->handle("qRcmd," + hex_text(command));
    EXPECT_EQ(r.reply, "OK") << command;
    EXPECT_EQ(r.then, then) << command;
    std::string text;
    for (const std::string& o : r.console) {
      EXPECT_EQ(o.substr(0, 1), "O");
      for (size_t i = 1; i + 1 < o.size(); i += 2)
        text.push_back(static_cast<char>(std::stoi(o.substr(i, 2), nullptr, 16)));
    }
    return text;
  }
  uint32_t pc() { return from_le(ask("pf")); }
  uint32_t ram_word(uint32_t a) { return from_le(ask("m" + hex_addr(a) + ",4")); }

  std::unique_ptr<emu::RunnerTarget> target_;
  std::unique_ptr<emu::GdbProtocol> protocol_;
  int resets_ = 0;
};

TEST_F(GdbProtocolTest, AnswersTheQueriesAGdbSessionStartsWith) {
  EXPECT_EQ(ask("?"), "S05");
  const std::string supported = ask("qSupported:multiprocess+;swbreak+;hwbreak+");
  EXPECT_NE(supported.find("PacketSize=4000;"), std::string::npos) << supported;
  EXPECT_NE(supported.find("qXfer:features:read+"), std::string::npos) << supported;
  EXPECT_NE(supported.find("qXfer:memory-map:read+"), std::string::npos) << supported;
  // The target description in two pieces, as gdb reads it.
  const std::string first = ask("qXfer:features:read:target.xml:0,c8");
  ASSERT_EQ(first[0], 'm');
  const std::string rest = ask("qXfer:features:read:target.xml:c8,4000");
  ASSERT_EQ(rest[0], 'l');
  const std::string xml = first.substr(1) + rest.substr(1);
  EXPECT_EQ(xml, emu::GdbProtocol::target_xml());
  for (const char* reg :
       {"\"r0\"", "\"pc\"", "\"xpsr\"", "\"msp\"", "\"psp\"", "\"primask\"", "\"basepri\"",
        "\"faultmask\"", "\"control\"", "org.gnu.gdb.arm.m-profile"})
    EXPECT_NE(xml.find(reg), std::string::npos) << reg;
  EXPECT_EQ(ask("qXfer:features:read:target.xml:99999,10"), "l");
  EXPECT_EQ(ask("qXfer:memory-map:read::0,4000"), "l" + emu::GdbProtocol::memory_map_xml());
  EXPECT_EQ(ask("qXfer:features:read:other.xml:0,10"), "E00");
  EXPECT_EQ(ask("qXfer:features:read:target.xml:zz,10"), "E01");
  for (const char* q :
       {"qAttached", "qC", "qfThreadInfo", "qsThreadInfo", "qSymbol::", "vCont?", "Hg0", "T1"})
    EXPECT_NE(ask(q), "") << q;
  // 23 registers: r0-r15, xPSR, MSP, PSP, PRIMASK, BASEPRI, FAULTMASK, CONTROL.
  const std::string g = ask("g");
  ASSERT_EQ(g.size(), 23u * 8);
  EXPECT_EQ(from_le(g.substr(13 * 8, 8)), initial_sp());               // SP
  EXPECT_EQ(from_le(g.substr(17 * 8, 8)), initial_sp());               // MSP
  EXPECT_EQ(from_le(g.substr(16 * 8, 8)) & 0x01000000u, 0x01000000u);  // Thumb
  EXPECT_EQ(from_le(g.substr(15 * 8, 8)), sym("Reset_Handler") & ~1u);
  // G writes back what g read.
  EXPECT_EQ(ask("G" + g), "OK");
  EXPECT_EQ(ask("g"), g);
}

// The map gdb is given is the chip's: each region where the header puts it,
// and the test images' linker script agrees with the header too.
TEST_F(GdbProtocolTest, MemoryMapIsTheChipsMap) {
  const std::string& map = emu::GdbProtocol::memory_map_xml();
  const std::regex region(
      R"re(<memory type="(\w+)" start="0x([0-9a-f]+)" length="0x([0-9a-f]+)")re");
  std::vector<std::tuple<std::string, uint32_t, uint32_t>> got;
  for (std::sregex_iterator it(map.begin(), map.end(), region), end; it != end; ++it)
    got.emplace_back((*it)[1].str(), std::stoul((*it)[2].str(), nullptr, 16),
                     std::stoul((*it)[3].str(), nullptr, 16));
  const std::vector<std::tuple<std::string, uint32_t, uint32_t>> want = {
      {"rom", hw::kFlashAliasBase, hw::kFlashSize},
      {"flash", hw::kFlashBase, hw::kFlashSize},
      {"ram", hw::kSramBase, hw::kSramSize},
      {"ram", hw::kPeriphRegionBase, hw::kPeriphRegionSize},
      {"ram", hw::kScsBase, hw::kScsSize}};
  EXPECT_EQ(got, want) << map;
  EXPECT_NE(map.find("<property name=\"blocksize\">0x400</property>"), std::string::npos) << map;
  EXPECT_EQ(map.rfind("</memory-map>\n"), map.size() - 14);

  std::ifstream in(ZELVIK3_TEST_IMAGE_LD);
  ASSERT_TRUE(in) << ZELVIK3_TEST_IMAGE_LD;
  std::stringstream text;
  text << in.rdbuf();
  const std::string script = text.str();
  for (const auto& [name, origin, length] : {std::tuple{"FLASH", hw::kFlashBase, hw::kFlashSize},
                                             std::tuple{"RAM", hw::kSramBase, hw::kSramSize}}) {
    std::smatch m;
    const std::regex line(
        std::string(name) +
        R"(\s*\([a-z]+\)\s*:\s*ORIGIN\s*=\s*(0x[0-9A-Fa-f]+)\s*,\s*LENGTH\s*=\s*([0-9]+)K)");
    ASSERT_TRUE(std::regex_search(script, m, line)) << "no " << name << " region";
    EXPECT_EQ(std::stoul(m[1].str(), nullptr, 16), origin) << name;
    EXPECT_EQ(std::stoul(m[2].str()) * 1024, length) << name;
  }
}

TEST_F(GdbProtocolTest, MemoryRegistersAndFlashReadAndWrite) {
  const uint32_t counter = sym("counter");
  EXPECT_EQ(ask("M" + hex_addr(counter) + ",4:78563412"), "OK");
  EXPECT_EQ(ram_word(counter), 0x12345678u);
  EXPECT_EQ(ask("X" + hex_addr(counter) + ",2:}]}\x03"), "OK");  // escaped 0x7d 0x23
  EXPECT_EQ(ram_word(counter), 0x1234237Du);
  EXPECT_EQ(ask("X" + hex_addr(counter) + ",0:"), "OK");  // gdb's probe for X
  // Peripherals through the board's models; RCC CR after reset: HSION, HSIRDY.
  EXPECT_EQ(ask("m40021000,4").substr(0, 2), "83");
  // Nothing there, or no model: an error reply.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ask("m30000000,4"), "E14");
  EXPECT_EQ(ask("m40007000,4"), "E14");
  EXPECT_EQ(ask("M30000000,1:00"), "E14");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("gdb: read of 4 bytes at 0x30000000 refused: nothing at 0x30000000"),
            std::string::npos)
      << log;
  EXPECT_TRUE(complaints_.empty());
  EXPECT_EQ(ask("P0=" + le(0xCAFE0001)), "OK");
  EXPECT_EQ(from_le(ask("p0")), 0xCAFE0001u);
  EXPECT_EQ(ask("P13=" + le(1)), "OK");  // PRIMASK is register 0x13
  EXPECT_EQ(from_le(ask("p13")), 1u);
  // The PC reads back even, as gdb wants it.
  EXPECT_EQ(ask("Pf=" + le(sym("store") | 1u)), "OK");
  EXPECT_EQ(pc(), sym("store") & ~1u);
  // Flash programming as `load` does it: erase, write, done; flash only.
  EXPECT_EQ(ask("vFlashErase:0800fc00,400"), "OK");
  EXPECT_EQ(ask("vFlashWrite:0800fc00:AB}]"), "OK");
  EXPECT_EQ(ask("vFlashDone"), "OK");
  EXPECT_EQ(ask("m800fc00,6"), "41427dffffff");
  EXPECT_EQ(ask("m0000fc00,2"), "4142");  // the alias at 0 shows the same flash
  EXPECT_EQ(ask("vFlashErase:20000000,400"), "E01");
  EXPECT_EQ(ask("vFlashErase:0800fc00,800"), "E01");  // past the end of flash
  EXPECT_EQ(ask("vFlashWrite:20000000:AB"), "E01");
}

// Bad arguments are error replies; what is not supported is the empty reply.
TEST_F(GdbProtocolTest, MalformedArgumentsAreErrorReplies) {
  struct Case {
    const char* packet;
    const char* reply;
  } cases[] = {
      {"mzz,4", "E01"},
      {"m20000000", "E01"},
      {"m123456789,4", "E01"},
      {"m20000000,0", "E01"},  // not "" (unsupported)
      {"m20000000,2001", "E01"},
      {"M20000000,2:zz", "E01"},
      {"M20000000,2:00", "E01"},
      {"M20000000:00", "E01"},
      {"p99", "E01"},
      {"p17", "E01"},  // one past CONTROL
      {"P0=12", "E01"},
      {"P=00000000", "E01"},
      {"Gabc", "E01"},
      {"Z9,0,2", ""},
      {"Z1", "E01"},
      {"Z1,zz,2", "E01"},
      {"qNoSuchThing", ""},
      {"qXfer:features:write:target.xml:0,10", "E01"},
      {"vNoSuchThing", ""},
      {"vCont;x", "E01"},
      {"", ""},
      {"qRcmd,7", "E01"},
      {"caddr", "E01"},
      {"sxyz", "E01"},
      {"!", ""},
  };
  for (const Case& k : cases) EXPECT_EQ(ask(k.packet), k.reply) << k.packet;
  EXPECT_EQ(ask("?"), "S05");
}

// What each packet tells the link: resumes send no reply (the stop reply
// comes with the next halt), a detach answers and drops, a kill only drops.
TEST_F(GdbProtocolTest, ResumesAndDetachesTellTheLinkWhatToDo) {
  struct Case {
    const char* packet;
    bool send;
    const char* reply;
    Then then;
  } cases[] = {
      {"c", false, "", Then::Resume},         {"s", false, "", Then::Resume},
      {"C05", false, "", Then::Resume},       {"S05;800", false, "", Then::Resume},
      {"vCont;c", false, "", Then::Resume},   {"vCont;s:1", false, "", Then::Resume},
      {"vCont;C05", false, "", Then::Resume}, {"D", true, "OK", Then::Drop},
      {"k", false, "", Then::Drop},
  };
  for (const Case& k : cases) {
    const emu::GdbReply r = protocol_->handle(k.packet);
    EXPECT_EQ(r.send, k.send) << k.packet;
    if (k.send) EXPECT_EQ(r.reply, k.reply) << k.packet;
    EXPECT_EQ(r.then, k.then) << k.packet;
    if (k.then == Then::Drop) EXPECT_FALSE(r.why.empty()) << k.packet;
  }
  // A resume at an address moves the PC there first.
  EXPECT_EQ(protocol_->handle("c" + hex_addr(sym("store"))).then, Then::Resume);
  EXPECT_EQ(pc(), sym("store"));
}

TEST_F(GdbProtocolTest, StopRepliesNameTheCause) {
  using emu::Halt;
  using emu::HaltCause;
  using emu::WatchKind;
  struct Case {
    Halt halt;
    bool ctrl_c;
    const char* reply;
  } cases[] = {
      {Halt{HaltCause::Request}, false, "S05"},
      {Halt{HaltCause::Request}, true, "T02"},
      {Halt{HaltCause::Reset}, false, "S05"},
      {Halt{HaltCause::Fault}, false, "T0b"},
      {Halt{HaltCause::Breakpoint}, false, "T05hwbreak:;"},
      {Halt{HaltCause::Step}, false, "T05"},
      {Halt{HaltCause::Bkpt}, false, "T05"},
      {Halt{HaltCause::Watch, WatchKind::Write, 0x20000010u}, false, "T05watch:20000010;"},
      {Halt{HaltCause::Watch, WatchKind::Read, 0x20000014u}, false, "T05rwatch:20000014;"},
      {Halt{HaltCause::Watch, WatchKind::Access, 0x20004ffcu}, false, "T05awatch:20004ffc;"},
  };
  for (const Case& k : cases) {
    protocol_->halted(k.halt, k.ctrl_c);
    EXPECT_EQ(ask("?"), k.reply);
  }
}

// The monitor commands an OpenOCD user types first.
TEST_F(GdbProtocolTest, MonitorCommandsAsAProbeOffers) {
  const std::string help = monitor("help");
  for (const char* cmd : {"halt", "resume", "reset", "cycles", "version"})
    EXPECT_NE(help.find(std::string("  ") + cmd + " "), std::string::npos) << help;
  EXPECT_EQ(monitor(""), help);
  EXPECT_NE(monitor("version").find("IDCODE 0x20036410"), std::string::npos);
  EXPECT_NE(monitor("halt").find("target halted: PC 0x"), std::string::npos);
  EXPECT_EQ(monitor("cycles\n").substr(0, 14), "cycles: 0 sinc");  // at the reset vector
  EXPECT_NE(monitor("frobnicate").find("unknown monitor command \"frobnicate\""),
            std::string::npos);
  // resume: the core runs without gdb knowing.
  EXPECT_NE(monitor("resume", Then::ResumeSilently).find("resumed"), std::string::npos);
}

// A reset after a run: the core is back at the reset vector with the vector
// table's SP, and the board's part of the restart ran.
TEST_F(GdbProtocolTest, MonitorResetRestartsFromTheResetVector) {
  run_until(board::ms(1));
  ASSERT_NE(pc(), sym("Reset_Handler") & ~1u);
  ASSERT_GT(ram_word(sym("counter")), 0u);
  EXPECT_NE(monitor("cycles").find("cycles: "), std::string::npos);
  for (const char* cmd : {"reset", "reset halt", "reset init"}) {
    ASSERT_EQ(ask("Pd=" + le(0x20001000u)), "OK");
    EXPECT_NE(monitor(cmd).find("reset: halted at the reset vector"), std::string::npos) << cmd;
    EXPECT_EQ(pc(), sym("Reset_Handler") & ~1u) << cmd;
    EXPECT_EQ(from_le(ask("pd")), initial_sp()) << cmd;
  }
  EXPECT_EQ(resets_, 3);
}

}  // namespace
