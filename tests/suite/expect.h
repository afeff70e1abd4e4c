// What a suite scene promises besides its screenshots: tests/suite/scenes/NAME.expect,
// one check per line, `#` starts a comment.
//
//   trace DEVICE EVENT...   a trace line of that device and event (time stamp ignored),
//                           later than the line the previous `trace` check matched;
//                           an EVENT ending in "..." matches as a prefix
//   never DEVICE EVENT...   no trace line of any run matches
//   count N DEVICE EVENT... exactly N trace lines match
//   eeprom ADDR BYTE...     the EEPROM image after the last run holds these bytes from ADDR
//   serial BYTE...          the scope sent these bytes back to back (uart tx), later than
//                           the bytes the previous `serial` check matched
//   silent                  the scope sent no byte at all
//   mask X0 Y0 X1 Y1        a screen rectangle (origin bottom-left, corners inclusive)
//                           painted over in every shot before the compare
//
// Numbers are hexadecimal with 0x or decimal; bytes 0x00 to 0xFF. The traces of a
// scene's runs are read as one, run after run.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace suite {

struct LinePattern {
  std::string device, event;
  bool prefix = false;
  bool matches(std::string_view device, std::string_view event) const;
  std::string describe() const;
};

struct Rect {
  int x0, y0, x1, y1;
};

struct Expectations {
  std::vector<LinePattern> in_order;
  std::vector<LinePattern> never;
  std::vector<std::pair<int, LinePattern>> counts;
  std::vector<std::pair<int, std::vector<uint8_t>>> eeprom;  // address, bytes
  std::vector<std::vector<uint8_t>> serial;
  bool silent = false;
  std::vector<Rect> masks;
};

struct ParseResult {
  Expectations expect;
  std::string error;  // `NAME.expect line 3: "eeprom 0x10 0x1ff": byte "0x1ff" is not 0x00 to 0xFF`
};

ParseResult parse_expectations(std::string_view text, const std::string& file_name);

// Reads a trace file line by line and judges every check against it; the
// messages of the failed ones, empty when all hold.
class TraceJudge {
 public:
  explicit TraceJudge(const Expectations& e);
  void line(std::string_view text);  // one trace line as written
  std::vector<std::string> verdict() const;

 private:
  const Expectations& e_;
  size_t next_ = 0;  // first `trace` check not yet matched
  std::vector<int> counted_;
  std::vector<std::string> never_seen_;
  std::vector<uint8_t> sent_;
};

std::vector<std::string> judge_eeprom(const Expectations& e, const std::vector<uint8_t>& image);

// Splits a scene's script at lines that read "# next-run": one script per run.
std::vector<std::string> split_runs(const std::string& script);

// The EEPROM image a scene starts from: a line "# eeprom: FILE" names a file
// beside the scenes holding hex bytes from address 0 (`#` comments). Empty
// name: none, the run starts with a blank EEPROM.
std::string eeprom_seed_name(const std::string& script);
// The bytes of such a file, or why it is unusable ("FILE line N: ...").
std::string parse_hex_image(std::string_view text, const std::string& file_name,
                            std::vector<uint8_t>& out);

// The shot names of a script, in order (`shot NAME`, comments ignored).
std::vector<std::string> shot_names(const std::string& script);

}  // namespace suite
