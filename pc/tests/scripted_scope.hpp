// A stand-in for the scope at the far end of a real pseudo-terminal: it
// receives frames the way the scope's receive interrupt does, checks them with
// the scope's own shift-in CRC, and answers as the scope would.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelvik3::pc::testing {

// The scope's CRC: shift each byte into the register from the right, XOR
// 0x85 whenever a 1 falls out on the left, and finish with one zero byte.
std::uint8_t shift_in_crc(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> with_crc(std::vector<std::uint8_t> bytes);

class ScriptedScope {
 public:
  ScriptedScope();
  ~ScriptedScope();

  const std::string& port() const { return slave_path_; }

  // Behaviour, set before the program runs.
  std::atomic<bool> pc_mode{false};
  std::atomic<bool> silent{false};         // answer nothing at all
  std::atomic<bool> withhold_data{false};  // accept data requests, never send the frame
  std::atomic<bool> busy{false};
  std::atomic<bool> damage_replies{false};                   // flip a bit in every reply's CRC
  std::atomic<int> data_byte_gap_ms{0};  // send the data frame a byte at a time, this far apart
  void set_pattern(std::vector<std::uint8_t> newest_first);  // the data frame's sample bytes
  void set_pattern(int channel, std::vector<std::uint8_t> newest_first);  // for one channel
  void set_junk_before_reply(std::vector<std::uint8_t> junk);
  // Volts at a time in seconds: the channel's samples then follow the V/div
  // and time base last set (a pattern is used where no signal is set). Each
  // capture starts a little later, as a free-running scope's would.
  void set_signal(int channel, std::function<double(double)> volts);

  // Every frame received, start byte to CRC, as it came. Frames the scope
  // does not answer may still be on their way when the program ends: this
  // waits (a few seconds at most) until there are `at_least` of them.
  std::vector<std::vector<std::uint8_t>> received(std::size_t at_least = 0);

 private:
  void serve();
  void on_frame(const std::vector<std::uint8_t>& in);
  void reply(std::vector<std::uint8_t> body);  // body: code, N, data
  void error_reply(std::uint8_t code);
  void write_all(const std::vector<std::uint8_t>& bytes);

  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
  std::mutex mu_;
  std::condition_variable got_frame_;
  std::vector<std::vector<std::uint8_t>> received_;
  std::vector<std::uint8_t> pattern_;
  std::vector<std::uint8_t> channel_pattern_[2];
  std::vector<std::uint8_t> junk_;
  std::function<double(double)> signal_[2];
  int vdiv_[2] = {6, 6}, time_base_ = 11;
  int captures_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the zelvik3-pc binary with `args` and waits for it.
RunResult run_pc(const std::vector<std::string>& args);

}  // namespace zelvik3::pc::testing
