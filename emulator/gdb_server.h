// The GDB remote serial protocol on 127.0.0.1 for the image runner, so that
// `gdb-multiarch Zelvik3.elf -ex 'target remote :PORT'` debugs the image as
// through a probe: a Cortex-M3 target description (r0-r15, xPSR, MSP, PSP,
// PRIMASK, BASEPRI, FAULTMASK, CONTROL), memory anywhere the core reaches
// (peripheral reads have their side effects), software and hardware
// breakpoints, single steps, continue, Ctrl-C, write/read/access watchpoints
// on RAM, the memory map with flash programming (`load`), and `monitor reset`.
//
// One client at a time, all on the runner's thread: poll() from a clock
// event while the core runs, halted() while it stands. A second client is
// refused at once (its connection closed, a log line). A client that drops
// leaves the core running without its breakpoints, and the next one may
// attach. Malformed packets are refused (NAK) and logged; the session goes
// on. A packet longer than the announced size is discarded to its end and
// answered with an error. A client that reads nothing of a reply for
// `send_timeout` is dropped; while it is waited for, the run's stall watch
// knows the core stands for the debugger.
//
// This is the line: the socket, framing, acks and NAKs, the interrupt byte,
// the wait for a client. What a packet means and answers is GdbProtocol's
// (gdb_protocol.h), over the runner as a RunnerTarget.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gdb_protocol.h"
#include "image_runner.h"

namespace emu {

class GdbServer : public Debugger {
 public:
  // Listens on 127.0.0.1:port (0: a free port); nothing, and `error` says
  // why, when the port cannot be had.
  static std::unique_ptr<GdbServer> listen(ImageRunner& runner, uint16_t port, std::string& error);
  ~GdbServer() override;
  GdbServer(const GdbServer&) = delete;
  GdbServer& operator=(const GdbServer&) = delete;

  uint16_t port() const { return port_; }
  static constexpr int kSendTimeoutMs = 10000;
  void set_send_timeout_ms(int ms) { send_timeout_ms_ = ms; }
  // Runs about every 20 ms of wall time while the core is halted (a window
  // keeps drawing, Ctrl-C of the simulator is seen).
  void set_idle(std::function<void()> fn) { idle_ = std::move(fn); }
  // Runs after `monitor reset` has reset the core: the board's part of a
  // restart (the simulator holds the power key as at power-on).
  void set_on_reset(std::function<void()> fn) { target_.set_on_reset(std::move(fn)); }
  // While the core runs: a new client, Ctrl-C, a client gone.
  void poll();
  // The run ends: the client hears the exit status.
  void exited(int status);

  void halted(const Halt& why) override;
  bool halt_on_fault() const override { return client_ >= 0; }

 private:
  explicit GdbServer(ImageRunner& runner) : runner_(runner), target_(runner), protocol_(target_) {}
  bool accept_client(int timeout_ms);
  // Closes connections that arrive while a client is attached.
  void refuse_others();
  void drop_client(const char* why);
  // Reads what the socket has (waiting up to timeout_ms); false when the client is gone.
  bool receive(int timeout_ms);
  // The next complete packet from the input, if any; `interrupt` on a 0x03.
  bool next_packet(std::string& packet, bool& interrupt);
  void send_packet(const std::string& body);
  void send_raw(const std::string& bytes);
  // Handles one packet; true when the core is to run again.
  bool handle(const std::string& packet);

  ImageRunner& runner_;
  RunnerTarget target_;
  GdbProtocol protocol_;
  int listen_fd_ = -1, client_ = -1;
  uint16_t port_ = 0;
  std::string in_;
  std::string last_sent_;
  bool waiting_stop_ = false;  // a resume was asked for; the client waits for a stop reply
  bool ctrl_c_ = false;        // the halt asked for is the client's Ctrl-C
  std::function<void()> idle_;
  uint64_t bad_packets_ = 0;
  bool discarding_ = false;  // inside an oversized packet, up to its '#xx'
  int send_timeout_ms_ = kSendTimeoutMs;
};

}  // namespace emu
