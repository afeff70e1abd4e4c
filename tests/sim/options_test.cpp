// The command line, in-process.
#include <gtest/gtest.h>

#include "options.h"

namespace {

using sim::parse_options;

// One long command line sets many fields at once, so an option that landed in another's field
// would show. Both spellings are mixed: "--shots=out" carries its value after the equals sign,
// while "--script" takes the next argument.
TEST(Options, EveryOptionLandsInItsField) {
  const auto r =
      parse_options({"--headless", "--realtime", "--script", "s.txt", "--shots=out", "--eeprom",
                     "e.bin", "--serial", "pty", "--trace", "t.txt", "--trace-devices", "cpld,uart",
                     "--image", "Zelvik3.elf", "--seed", "42"});
  ASSERT_EQ(r.error, "");
  const sim::Options& o = r.options;
  EXPECT_TRUE(o.headless);
  EXPECT_TRUE(o.realtime);
  EXPECT_TRUE(o.serial_pty);
  EXPECT_FALSE(o.demo);
  EXPECT_EQ(o.script, "s.txt");
  EXPECT_EQ(o.shots, "out");
  EXPECT_EQ(o.eeprom, "e.bin");
  EXPECT_EQ(o.trace, "t.txt");
  // The list is split at its comma and keeps the order given.
  EXPECT_EQ(o.trace_devices, (std::vector<std::string>{"cpld", "uart"}));
  EXPECT_EQ(o.image, "Zelvik3.elf");
  EXPECT_EQ(o.seed, 42u);
  // Each check from here on parses afresh, so nothing carries over from `r`; with no arguments
  // `script` has to test as false.
  EXPECT_FALSE(parse_options({}).options.script);
  EXPECT_TRUE(parse_options({"--demo"}).options.demo);
  EXPECT_TRUE(parse_options({"--blank-eeprom"}).options.blank_eeprom);
  EXPECT_FALSE(parse_options({}).options.blank_eeprom);
  EXPECT_TRUE(parse_options({"--help"}).options.help);
  EXPECT_TRUE(parse_options({"-h"}).options.help);
  EXPECT_TRUE(parse_options({"--version"}).options.version);
  EXPECT_EQ(parse_options({"--seed=7", "--script=-"}).options.seed, 7u);
  // A lone "-" is a value although it starts with a dash. In the table below, "--headless" in the
  // same place counts as a missing value.
  EXPECT_EQ(parse_options({"--script", "-"}).options.script, "-");
  EXPECT_EQ(parse_options({"--seed", "0x10"}).options.seed, 16u);
}

struct BadCommandLine {
  std::vector<std::string> args;
  const char* error;
};

// The whole message is compared, so rewording one in the parser means changing its row here. Some
// rows sit right at an edge: 4294967296 is one past the largest 32-bit seed, and "cpld,,uart" has
// an empty name between its commas, which the message shows as "".
TEST(Options, BadCommandLinesSayWhatIsWrong) {
  const BadCommandLine rows[] = {
      {{"--bogus"}, "unknown option --bogus (see --help)"},
      {{"-x"}, "unknown option -x (see --help)"},
      {{"script.txt"}, "unexpected argument \"script.txt\" (see --help)"},
      {{"--bogus=1", "--headless"}, "unknown option --bogus (see --help)"},
      {{"--script"}, "--script needs a value"},
      {{"--eeprom", "--headless"}, "--eeprom needs a value"},
      {{"--image", "--seed", "1"}, "--image needs a value"},
      {{"--script="}, "--script needs a value"},
      {{"--shots"}, "--shots needs a value"},
      {{"--script", "a", "--script", "b"}, "--script given twice"},
      {{"--headless", "--headless"}, "--headless given twice"},
      {{"--headless=yes"}, "--headless takes no value"},
      {{"--serial", "tty"}, "--serial takes \"pty\", not \"tty\""},
      {{"--serial"}, "--serial needs a value"},
      {{"--seed", "x"}, "--seed: \"x\" is not a number"},
      {{"--seed", "-1"}, "--seed: \"-1\" is not a number"},
      {{"--seed", "4294967296"}, "--seed: 4294967296 is out of range (0 to 4294967295)"},
      {{"--demo", "--script", "s"}, "--demo and --script exclude each other"},
      {{"--blank-eeprom", "--eeprom", "e.bin"},
       "--blank-eeprom and --eeprom exclude each other (the file says what the chip holds)"},
      {{"--trace", "t", "--trace-devices", "cpld,,uart"},
       "--trace-devices: unknown device \"\" (beep, cpld, eeprom, i2c, keys, lcd, power, uart)"},
      {{"--trace", "t", "--trace-devices", "gpio"},
       "--trace-devices: unknown device \"gpio\" (beep, cpld, eeprom, i2c, keys, lcd, power, "
       "uart)"},
      {{"--trace-devices", "cpld"}, "--trace-devices needs --trace"},
  };
  // A failure prints only the first argument, so a row needs at least one.
  for (const auto& row : rows) EXPECT_EQ(parse_options(row.args).error, row.error) << row.args[0];
}

}  // namespace
