// The host link through the whole firmware: frames put on the line by the
// script's `send`, replies read back from the trace's `uart tx` lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>

#include "link_frame.h"
#include "calibrated_eeprom.h"
#include "scope_run.h"
#include "sim_process.h"

namespace {

using Bytes = std::vector<int>;

Bytes sent_by_scope(const std::string& trace) {
  Bytes out;
  std::istringstream in(trace);
  const std::regex tx(R"(^[0-9]+\.[0-9]{3} uart tx 0x([0-9a-f]{2})$)");
  std::string line;
  std::smatch m;
  while (std::getline(in, line))
    if (std::regex_match(line, m, tx)) out.push_back(std::stoi(m[1].str(), nullptr, 16));
  return out;
}

struct Exchange {
  const char* sent;  // `send` arguments
  Bytes reply;
};

Bytes run(const std::vector<Exchange>& steps, const char* after = "") {
  scenario::TempDir dir;
  const std::string trace = dir.file("host.trace");
  std::string script = "wait 6.5s\n";  // self-test, logo, main screen
  // Entering PC mode waits for the end of a main-loop pass and draws the
  // whole screen before it answers.
  for (const Exchange& e : steps)
    script += std::string("send ") + e.sent +
              (e.reply.size() > 1 && e.reply[1] == 0xC1 ? "\nwait 300ms\n" : "\nwait 30ms\n");
  script += after;
  const auto r = scenario::run_sim(
      {"--headless", "--trace", trace, "--shots", dir.path().string(), "--script", "-"}, script);
  EXPECT_EQ(r.status, 0) << r.err;
  return sent_by_scope(scenario::read_file(trace));
}

Bytes concat(const std::vector<Exchange>& steps) {
  Bytes all;
  for (const Exchange& e : steps) all.insert(all.end(), e.reply.begin(), e.reply.end());
  return all;
}

const Exchange kEnter{"5B 81 02 5A A5 71", {0x5B, 0xC1, 0x02, 0x5A, 0xA5, 0xEF}};

TEST(HostLinkScenario, NormalModeIgnoresAllButTheModeRequest) {
  const std::vector<Exchange> steps = {
      {"5B 50 01 00 33", {}},  // intact stop
      {"5B 50 01 00 34", {}},  // damaged
      {"00 11 5A", {}},        // junk
      kEnter,
  };
  EXPECT_EQ(run(steps), concat(steps));
}

TEST(HostLinkScenario, RepliesInPcMode) {
  const std::vector<Exchange> steps = {
      kEnter,
      {"5B 50 01 00 33", {0x5B, 0x90, 0x01, 0x00, 0xFF}},
      {"5B 42 00 A2", {0x5B, 0x7F, 0x01, 0x02, 0x3A}},              // unknown command
      {"5B 50 01 00 34", {0x5B, 0x7F, 0x01, 0x01, 0x30}},           // damaged
      {"00 11 5A 5B 50 01 00 33", {0x5B, 0x90, 0x01, 0x00, 0xFF}},  // junk before a frame
      {"5B 20 02 0C 05 F8", {0x5B, 0x60, 0x02, 0x0C, 0x05, 0x66}},  // V/div, B to row 5
      {"5B 20 02 0D 00 71", {0x5B, 0x7F, 0x01, 0x02, 0x3A}},        // d0 13
      {"5B 10 02 03 02 0F", {0x5B, 0x50, 0x02, 0x03, 0x02, 0x91}},  // coupling 3 and 2
      {"5B 30 04 00 19 00 02 C6", {0x5B, 0x7F, 0x01, 0x02, 0x3A}},  // channel 2
  };
  EXPECT_EQ(run(steps), concat(steps));
}

TEST(HostLinkScenario, DataRequestGivesTheDataFrame) {
  const Bytes got = run({kEnter, {"5B 30 04 00 19 00 00 49", {}}});
  const Bytes echo{0x5B, 0x70, 0x04, 0x00, 0x19, 0x00, 0x00, 0xEB};
  ASSERT_EQ(got.size(), 6u + echo.size() + 7 + 100 + 1);
  EXPECT_EQ(Bytes(got.begin() + 6, got.begin() + 14), echo);
  EXPECT_EQ(Bytes(got.begin() + 14, got.begin() + 21), (Bytes{0x5B, 0x70, 0x04, 0, 0x19, 0, 0}));
}

// Damaged frames whose length bytes promise more than comes, each followed
// by a gap: the next whole frame is answered, and an exit after garbage
// leaves PC mode (a mode request afterwards is answered as outside it).
TEST(HostLinkScenario, CutFramesNeverCostTheNextWholeFrame) {
  const std::vector<Exchange> steps = {
      kEnter,
      {"5B 20 08 01 02", {}},
      {"5B 50 01 00 33", {0x5B, 0x90, 0x01, 0x00, 0xFF}},
      {"5B 30 FF 00 11 22 33 44 55 66 77", {}},
      {"5B 20 02 0C 05 F8", {0x5B, 0x60, 0x02, 0x0C, 0x05, 0x66}},
      {"13 5B 5B FF 00", {}},
      {"5B FC 02 5A A5 BB", {}},  // exit
  };
  Bytes want = concat(steps);
  want.insert(want.end(), kEnter.reply.begin(), kEnter.reply.end());
  EXPECT_EQ(run(steps, "wait 7s\nsend 5B 81 02 5A A5 71\nwait 300ms\n"), want);
}

// A V/div row set over the link takes that row's stored zero offset, as the
// keys do: on a calibrated scope, 0 V at the input reads within a step of 0
// at every row of both channels.
TEST(HostLinkScenario, VdivOverTheLinkKeepsEveryRowZeroed) {
  scenario::TempDir dir;
  std::string script = "signal a dc 0 0 0\nsignal b dc 0 0 0\nwait 6.5s\n" +
                       link_script_send(link_mode_request()) + "wait 300ms\n";
  for (uint8_t row = 0; row < 12; ++row) {
    script += link_script_send(link_frame(0x20, {row, row})) + "wait 30ms\n";
    for (uint8_t ch = 0; ch < 2; ++ch)  // 100 samples
      script += link_script_send(link_frame(0x30, {0x00, 0x19, 0x00, ch})) + "wait 50ms\n";
  }
  const scenario::ScopeRun run(dir, "rows", script, scenario::calibrated_record());
  ASSERT_EQ(run.result().status, 0) << run.result().err;
  Bytes tx;
  for (const auto& l : run.lines("uart", "tx "))
    tx.push_back(std::stoi(l.event.substr(3), nullptr, 16));
  // Each request's echo (5B 70 04 d0..d3 CRC) comes before its data frame,
  // which begins alike and holds the 100 samples.
  std::vector<double> means;
  bool echoed = false;
  for (size_t p = 0; p + 3 <= tx.size() && tx[p] == 0x5B;) {
    const int code = tx[p + 1], n = tx[p + 2];
    if (code == 0x70 && n == 4 && echoed) {
      double sum = 0;
      // A byte is the converter code's complement: s = 126 - (255 - byte).
      for (size_t k = 0; k < 100 && p + 7 + k < tx.size(); ++k) sum += tx[p + 7 + k] - 129;
      means.push_back(sum / 100);
      p += 7 + 100 + 1;
      echoed = false;
      continue;
    }
    echoed = code == 0x70 && n == 4;
    p += 3 + static_cast<size_t>(n) + 1;
  }
  ASSERT_EQ(means.size(), 24u);
  for (size_t i = 0; i < means.size(); ++i)
    EXPECT_LE(std::abs(means[i]), 1.0) << "row " << i / 2 << " channel "
                                       << "AB"[i % 2];
}

}  // namespace
