// The scene expectation format: bad lines are named, checks judge what they say.
#include <gtest/gtest.h>

#include "expect.h"

namespace {

using suite::parse_expectations;

// Compares whole messages, so a change to any wording in the parser has to be repeated here.
TEST(SuiteExpect, BadLinesAreNamedWithTheirNumberAndWhy) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The first case also shows that comment and blank lines are counted, as its bad line is the
  // third; the last shows that the quoted line comes without its comment.
  const Case cases[] = {
      {"# ok\n\nbeep 25\n",
       "s.expect line 3: \"beep 25\": unknown check \"beep\" (trace, never, "
       "count, eeprom, serial, silent, mask)"},
      {"trace cpld\n", "s.expect line 1: \"trace cpld\": needs a device and an event"},
      {"eeprom 0x10 0x1ff\n",
       "s.expect line 1: \"eeprom 0x10 0x1ff\": byte \"0x1ff\" is not 0x00 to 0xFF"},
      {"eeprom x 1\n", "s.expect line 1: \"eeprom x 1\": eeprom needs an address 0x0000 to 0xFFFF"},
      {"serial\n", "s.expect line 1: \"serial\": needs at least one byte"},
      {"count -1 beep 25\n",
       "s.expect line 1: \"count -1 beep 25\": count needs a number of lines 0 or more"},
      {"mask 10 0 5 3\n",
       "s.expect line 1: \"mask 10 0 5 3\": mask needs X0 Y0 X1 Y1 with 0 <= X0 <= "
       "X1 <= 399, 0 <= Y0 <= Y1 <= 239"},
      {"silent now  # why\n", "s.expect line 1: \"silent now\": silent takes nothing"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_expectations(c.text, "s.expect").error, c.error) << c.text;
}

TEST(SuiteExpect, TraceChecksFollowTheOrderAndIgnoreTheTime) {
  const auto p = parse_expectations(
      "trace beep 25\ntrace cpld W 12 ...\nnever power off\ncount 2 beep 25\n", "s.expect");
  ASSERT_EQ(p.error, "");
  // The cpld line at 1.000 comes before the awaited beep and is passed over; the one at 3.000
  // satisfies the second check.
  suite::TraceJudge in_order(p.expect);
  for (const char* l :
       {"1.000 cpld W 12 0x85", "2.500 beep 25", "3.000 cpld W 12 0x05", "4.000 beep 25"})
    in_order.line(l);
  EXPECT_TRUE(in_order.verdict().empty());

  // Breaks three checks at once: the only cpld line comes before the beep, there is one beep
  // instead of two, and the power goes off.
  suite::TraceJudge wrong(p.expect);
  for (const char* l : {"1.000 cpld W 12 0x85", "2.500 beep 25", "9.000 power off"}) wrong.line(l);
  // The messages come in the order verdict() builds them: forbidden lines, then the order, then
  // the counts.
  const auto v = wrong.verdict();
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0], "trace: \"power off\" must not appear, but: 9.000 power off");
  EXPECT_EQ(v[1], "trace: no \"cpld W 12 ...\" after \"beep 25\"");
  EXPECT_EQ(v[2], "trace: 1 line(s) \"beep 25\", expected 2");
}

TEST(SuiteExpect, SerialBytesComeBackToBackAndInOrder) {
  const auto p = parse_expectations("serial 0x5b 0xc1\nserial 0x5b 0x90\n", "s.expect");
  ASSERT_EQ(p.error, "");
  suite::TraceJudge ok(p.expect), reversed(p.expect);
  // The received byte at 1.2 is not part of what was sent, so it does not disturb the sequences.
  for (const char* l : {"1.0 uart tx 0x5b", "1.1 uart tx 0xc1", "1.2 uart rx 0x00",
                        "2.0 uart tx 0x5b", "2.1 uart tx 0x90"})
    ok.line(l);
  EXPECT_TRUE(ok.verdict().empty());
  // The first check finds 0x5b 0xc1 at bytes 2 and 3, so the search for 0x5b 0x90 starts at byte
  // 4, where nothing is left; the pair at byte 0 does not count.
  for (const char* l :
       {"1.0 uart tx 0x5b", "1.1 uart tx 0x90", "2.0 uart tx 0x5b", "2.1 uart tx 0xc1"})
    reversed.line(l);
  const auto v = reversed.verdict();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0],
            "serial: no 0x5b 0x90 after byte 4 of what the scope sent; from there it sent nothing");

  const auto quiet = parse_expectations("silent\n", "s.expect");
  suite::TraceJudge talker(quiet.expect);
  talker.line("5.0 uart tx 0x5b");
  ASSERT_EQ(talker.verdict().size(), 1u);
}

// Mixes decimal and hexadecimal on purpose: 0x3e is address 62, so the second check covers the
// last two bytes of the 64-byte image.
TEST(SuiteExpect, EepromBytesAreComparedAtTheirAddress) {
  const auto p = parse_expectations("eeprom 1 0x49\neeprom 0x3e 2 0x44\n", "s.expect");
  ASSERT_EQ(p.error, "");
  std::vector<uint8_t> image(64, 0xFF);
  image[1] = 0x49;
  image[62] = 2;
  // The first byte of the pair is right and the second wrong; the message still shows both.
  image[63] = 0x45;
  const auto v = suite::judge_eeprom(p.expect, image);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0], "eeprom at 0x003e: 0x02 0x45, expected 0x02 0x44");
}

// The marker is found despite the blanks around it, and the commented-out shot c is not listed.
TEST(SuiteExpect, RunsSplitAtTheMarkerAndShotsAreListed) {
  const std::string s = "wait 1s\nshot a  # first\n  # next-run  \nshot b\n#shot c\n";
  const auto runs = suite::split_runs(s);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], "wait 1s\nshot a  # first\n");
  EXPECT_EQ(suite::shot_names(runs[0]), std::vector<std::string>{"a"});
  EXPECT_EQ(suite::shot_names(runs[1]), std::vector<std::string>{"b"});
}

TEST(SuiteExpect, AnEepromSeedIsNamedInTheSceneAndReadAsHex) {
  EXPECT_EQ(suite::eeprom_seed_name("wait 1s\n# eeprom: calibrated.eeprom\n"), "calibrated.eeprom");
  EXPECT_EQ(suite::eeprom_seed_name("wait 1s\n"), "");
  std::vector<uint8_t> bytes;
  EXPECT_EQ(suite::parse_hex_image("ff 49  # head\n0a\n", "c.eeprom", bytes), "");
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0xFF, 0x49, 0x0A}));
  // A fresh vector, because parse_hex_image appends to what it is given.
  std::vector<uint8_t> bad;
  EXPECT_EQ(suite::parse_hex_image("ff\n 1ff\n", "c.eeprom", bad),
            "c.eeprom line 2: \"1ff\" is not a hex byte (00 to ff)");
}

}  // namespace
