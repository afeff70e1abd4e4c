// The GDB remote serial protocol's packets, without the line: a packet's body
// in, what to send back and what the link is to do next out. The transport
// (gdb_server.h) frames, acknowledges and carries them; the core is reached
// through a GdbTarget, the image runner's being RunnerTarget.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image_runner.h"

namespace emu {

// A hex digit's value, -1 for another character.
int gdb_hex_digit(char c);
// A packet's checksum: its bytes' sum, modulo 256.
unsigned gdb_checksum(const std::string& body);

// What the protocol needs of a core that stands still between packets.
class GdbTarget {
 public:
  virtual ~GdbTarget() = default;
  // Registers in the debugger's numbering (DebugReg).
  virtual uint32_t reg(unsigned n) const = 0;
  virtual void set_reg(unsigned n, uint32_t v) = 0;
  // False, and `error` says why, when the address or a model refuses.
  virtual bool read(uint32_t address, uint8_t* out, size_t n, std::string& error) = 0;
  virtual bool write(uint32_t address, const uint8_t* in, size_t n, std::string& error) = 0;
  virtual bool add_breakpoint(uint32_t address) = 0;
  virtual void remove_breakpoint(uint32_t address) = 0;
  virtual bool add_watchpoint(uint32_t address, uint32_t length, WatchKind kind) = 0;
  virtual void remove_watchpoint(uint32_t address, uint32_t length, WatchKind kind) = 0;
  // Once the packet's reply is out: go on, or execute one instruction.
  virtual void resume(bool step) = 0;
  // The core as after reset, halted at the reset vector.
  virtual void reset() = 0;
  virtual uint64_t cycles() const = 0;
  virtual board::Time virtual_time() const = 0;
};

// The image runner as a target; `on_reset` runs after a reset (the board's part).
class RunnerTarget : public GdbTarget {
 public:
  explicit RunnerTarget(ImageRunner& runner) : runner_(runner) {}
  void set_on_reset(std::function<void()> fn) { on_reset_ = std::move(fn); }

  uint32_t reg(unsigned n) const override { return runner_.debug_reg(n); }
  void set_reg(unsigned n, uint32_t v) override { runner_.set_debug_reg(n, v); }
  bool read(uint32_t address, uint8_t* out, size_t n, std::string& error) override {
    return runner_.debug_read(address, out, n, error);
  }
  bool write(uint32_t address, const uint8_t* in, size_t n, std::string& error) override {
    return runner_.debug_write(address, in, n, error);
  }
  bool add_breakpoint(uint32_t address) override { return runner_.add_breakpoint(address); }
  void remove_breakpoint(uint32_t address) override { runner_.remove_breakpoint(address); }
  bool add_watchpoint(uint32_t address, uint32_t length, WatchKind kind) override {
    return runner_.add_watchpoint(address, length, kind);
  }
  void remove_watchpoint(uint32_t address, uint32_t length, WatchKind kind) override {
    runner_.remove_watchpoint(address, length, kind);
  }
  void resume(bool step) override { runner_.resume(step); }
  void reset() override {
    runner_.reset_core();
    if (on_reset_) on_reset_();
  }
  uint64_t cycles() const override { return runner_.stats().cycles; }
  board::Time virtual_time() const override { return runner_.virtual_time(); }

 private:
  ImageRunner& runner_;
  std::function<void()> on_reset_;
};

struct GdbReply {
  enum class Then : uint8_t {
    Stay,            // the next packet
    Resume,          // the core runs; the client waits for a stop reply
    ResumeSilently,  // the core runs; the client believes it halted
    Drop,            // end the session (`why` for the log)
  };
  std::vector<std::string> console;  // "O..." packets sent before the reply
  bool send = true;                  // false: no reply packet at all
  std::string reply;
  Then then = Then::Stay;
  std::string why;
};

class GdbProtocol {
 public:
  // The largest packet we accept and announce.
  static constexpr size_t kMaxPacket = 0x4000;

  explicit GdbProtocol(GdbTarget& target) : target_(target) {}

  // The core stopped: `?` answers this from now on. `ctrl_c`: the halt
  // requested was the client's interrupt.
  void halted(const Halt& why, bool ctrl_c) { last_reply_ = stop_reply(why, ctrl_c); }
  const std::string& last_stop_reply() const { return last_reply_; }
  static std::string stop_reply(const Halt& why, bool ctrl_c);

  // One packet's body (checksum checked, ack sent).
  GdbReply handle(const std::string& packet);

  // The documents gdb reads through qXfer.
  static const std::string& target_xml();
  static const std::string& memory_map_xml();

 private:
  std::string read_memory(const std::string& args);
  std::string write_memory(const std::string& args, bool binary);
  std::string breakpoint(const std::string& args, bool insert);
  std::string query(const std::string& packet, GdbReply& r);
  std::string monitor(const std::string& hex_command, GdbReply& r);
  std::string xfer(const std::string& object, const std::string& annex, const std::string& range);
  std::string flash(const std::string& packet);
  bool resume_at(const std::string& address, bool step, GdbReply& r);

  GdbTarget& target_;
  std::string last_reply_ = "S05";
};

}  // namespace emu
