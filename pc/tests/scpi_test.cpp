// The SCPI instrument fed with program messages as strings, in front of a
// recording stand-in for the scope: what reaches the scope, what the client
// reads back, and what lands in the error queue.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "capture_csv.hpp"
#include "errors.hpp"
#include "scales.hpp"
#include "scpi_instrument.hpp"

namespace zelvik3::pc {
namespace {

// Each override calls check() before it adds its line to calls, so a call that throws leaves no
// trace and calls holds just what the scope accepted. The lines use the raw numbers: setting B to
// row 6 with A left alone reads "vdiv - 6".
class RecordingScope : public ScpiScope {
 public:
  std::vector<std::string> calls;
  bool fail = false;
  // Sample bytes as the scope sends them, newest first: every byte value.
  std::vector<std::uint8_t> bytes;
  // Index and value agree here, so bytes[k] is code k. A test may assign a shorter list, even a
  // single byte, since acquire() wraps around its size, but the list must not be empty or that
  // modulus would divide by zero.
  RecordingScope() {
    for (int k = 0; k < 256; ++k) bytes.push_back(static_cast<std::uint8_t>(k));
  }

  void vdiv(std::optional<int> a, std::optional<int> b) override {
    check();
    calls.push_back("vdiv " + row(a) + " " + row(b));
  }
  void time_base(int r) override {
    check();
    calls.push_back("timebase " + std::to_string(r));
  }
  void coupling(std::uint8_t a, std::uint8_t b) override {
    check();
    calls.push_back("coupling " + std::to_string(a) + " " + std::to_string(b));
  }
  void sync(std::uint8_t s) override {
    check();
    calls.push_back("sync " + std::to_string(s));
  }
  void trigger_mode(std::uint8_t m) override {
    check();
    calls.push_back("mode " + std::to_string(m));
  }
  void stop() override {
    check();
    calls.push_back("stop");
  }
  // Runs the program's real convert_samples on made-up bytes, so only the transfer is simulated. A
  // row must be present in vdiv for each channel asked for, since it is dereferenced here. The
  // record names the channels in the order given, as in "acquire AB 1000".
  Acquisition acquire(const std::vector<int>& channels, std::uint32_t samples,
                      const std::optional<int> (&vdiv)[2], int tb) override {
    check();
    std::string c;
    Acquisition a;
    a.time_base = tb;
    for (int ch : channels) {
      c += ch == 0 ? "A" : "B";
      std::vector<std::uint8_t> frame(samples);
      // B starts one byte further on than A: sample 0 is code 0 on A and code 1 on B, and sample
      // 255 on B wraps to code 0. A mix-up of the channels therefore shows in the data.
      for (std::uint32_t i = 0; i < samples; ++i) frame[i] = bytes[(i + ch) % bytes.size()];
      a.traces.push_back({ch, *vdiv[ch], convert_samples(frame, *vdiv[ch], tb)});
    }
    calls.push_back("acquire " + c + " " + std::to_string(samples));
    return a;
  }

 private:
  static std::string row(std::optional<int> r) { return r ? std::to_string(*r) : "-"; }
  void check() const {
    if (fail) throw PcError(ExitStatus::timeout, "no answer from the scope");
  }
};

// googletest builds a new fixture for each test, so no settings or errors carry over. scope must
// stay declared above inst, which is constructed from it, because members are built in declaration
// order and destroyed in reverse.
class Scpi : public ::testing::Test {
 protected:
  // The known rows stand for 0.5 V on A, 1 V on B and 200 us per division. start() still sends the
  // other defaults, so the record is cleared to leave each test with its own calls only.
  void SetUp() override {
    ScopeSettings known;
    known.vdiv[0] = 5;
    known.vdiv[1] = 6;
    known.time_base = 9;
    inst.start(known);
    scope.calls.clear();
  }
  std::string q(const std::string& line) { return inst.execute(client, line); }
  // The whole error queue, emptied.
  std::vector<std::string> errors() {
    // Each :SYST:ERR? takes out the oldest entry, and the loop ends at the exact no-error reply.
    // The character cut from each entry is the newline that closes the reply.
    std::vector<std::string> e;
    for (;;) {
      std::string r = q(":SYST:ERR?");
      if (r == "0,\"No error\"\n") return e;
      e.push_back(r.substr(0, r.size() - 1));
    }
  }
  // std::stoi stops at the first character that cannot belong to the number, so a reply starting
  // "-113," gives -113. Raw replies with their newline work as well as entries from errors().
  static int code_of(const std::string& e) { return std::stoi(e); }

  RecordingScope scope;
  ScpiInstrument inst{scope, "SN,1", "zelvik3-pc 1.2"};
  ScpiClient client;
};

TEST(ScpiStart, KnownScalesAreKeptAndEverythingElseIsSentAsTheDefaults) {
  RecordingScope scope;
  ScpiInstrument inst(scope, "s", "v");
  ScopeSettings known;
  known.vdiv[1] = 4;
  inst.start(known);
  // Only B's scale was known, so "vdiv 11 -" puts A on 50 V and leaves B on row 4, 0.2 V. The time
  // base was not known either and goes to row 0.
  EXPECT_EQ(scope.calls, (std::vector<std::string>{"vdiv 11 -", "timebase 0", "coupling 1 1",
                                                   "sync 0", "mode 0"}));
  ScpiClient c;
  EXPECT_EQ(inst.execute(c, ":CHAN2:SCAL?;:CHAN1:SCAL?"), "2.000000E-01;5.000000E+01\n");
}

// Long and short forms in any case, the optional colon and the relative
// path after a semicolon all reach the same command.
TEST_F(Scpi, HeadersTakeEveryFormAndTheRelativePath) {
  // The cases share one instrument and run in order, so a case added or moved can change what
  // later ones must expect. Coupling goes out for both channels at once: 1 is AC, 2 is DC, 0 a
  // hidden channel. Mode 3 is reached by two names, "outside" with CHAN2 as the source and CAND
  // with the external one.
  const struct {
    const char* line;
    std::vector<std::string> calls;
  } kCases[] = {
      {":CHANnel1:SCALe 1", {"vdiv 6 -"}},
      {"chan2:scal 1.0", {"vdiv - 6"}},
      {":CHANNEL2:SCALE 1000mV", {"vdiv - 6"}},
      {":chan:scal 10 MV", {"vdiv 0 -"}},  // no suffix is channel 1
      {":TIMebase:SCALe 1e-3", {"timebase 11"}},
      {":tim:scal 2US", {"timebase 3"}},
      {":timebase:scale 500 ns", {"timebase 1"}},
      {":CHAN1:COUP DC;SCAL 0.1", {"coupling 2 1", "vdiv 3 -"}},
      {":CHAN2:DISP OFF;:CHAN2:DISP ON", {"coupling 2 0", "coupling 2 1"}},  // A is DC now
      {":TRIG:SOUR CHAN2;SLOP NEG;MODE outside", {"sync 1", "mode 1", "mode 3"}},
      {":trigger:source external;:TRIG:MODE CAND", {"sync 2", "mode 3"}},
      {":TRIGGER:SOURCE OFF", {"sync 0"}},
      {"  :STOP  ;:RUN", {"stop"}},
      {":SING", {"acquire AB 1000"}},
  };
  for (const auto& c : kCases) {
    scope.calls.clear();
    EXPECT_EQ(q(c.line), "") << c.line;
    EXPECT_EQ(scope.calls, c.calls) << c.line;
    // Reading the queue also empties it, so an error from one case is not blamed on the next.
    EXPECT_EQ(errors(), std::vector<std::string>{}) << c.line;
  }
}

TEST_F(Scpi, QueriesAnswerWhatWasSetInOneMessage) {
  q(":CHAN1:SCAL 0.2;COUP DC;:CHAN2:SCAL 20;DISP 0;:TIM:SCAL 0.1;:TRIG:SOUR CHAN2;SLOP NEG");
  q(":WAV:SOUR CHAN2;POIN 4096;FORM WORD");
  // B is hidden by DISP 0 and still answers AC: coupling and display are kept apart, although the
  // scope gets one number for both.
  EXPECT_EQ(q(":CHAN1:SCAL?;COUP?;DISP?;:CHAN2:SCAL?;COUP?;DISP?"),
            "2.000000E-01;DC;1;2.000000E+01;AC;0\n");
  EXPECT_EQ(q(":TIM:SCAL?;:TRIG:SOUR?;SLOP?;MODE?"), "1.000000E-01;CHAN2;NEG;FALL\n");
  EXPECT_EQ(q(":WAV:SOUR?;POIN?;FORM?"), "CHAN2;4096;WORD\n");
  // CORD is not an edge, so SLOP? has neither POS nor NEG to give and answers with the mode's
  // name.
  q(":TRIG:SOUR EXT;MODE CORD");
  EXPECT_EQ(q(":TRIG:SOUR?;MODE?;SLOP?"), "EXT;CORD;CORD\n");
  // The comma in the serial "SN,1" comes back as a dash, because commas separate the four fields
  // of an *IDN? answer.
  EXPECT_EQ(q("*IDN?"), "Zelvik3,Zelvik3 oscilloscope,SN-1,zelvik3-pc 1.2\n");
  EXPECT_EQ(errors(), std::vector<std::string>{});
}

// Between rows the nearest by ratio; beyond the table nothing changes.
TEST_F(Scpi, ScalesTakeTheNearestRowAndRefuseValuesBeyondTheTable) {
  // For 0.35 V the neighbours are 0.2 and 0.5: 0.35/0.2 is 1.75 and 0.5/0.35 about 1.43, so 0.5
  // wins, where plain distance would be a tie. For 0.3 V the ratios are 1.5 and 1.67, so 0.2 wins.
  // The accepted ends are 0.01 V and 50 V, and 250 ns and 1 s.
  const struct {
    const char* set;
    const char* answer;  // "" : refused with -222
  } kCases[] = {
      {":CHAN1:SCAL 0.3", "2.000000E-01"},
      {":CHAN1:SCAL 0.35", "5.000000E-01"},
      {":CHAN1:SCAL 0.01", "1.000000E-02"},
      {":CHAN1:SCAL 50", "5.000000E+01"},
      {":CHAN1:SCAL 0.009", ""},
      {":CHAN1:SCAL 51", ""},
      {":CHAN1:SCAL -1", ""},
      {":CHAN1:SCAL 0", ""},
      {":TIM:SCAL 3us", "2.000000E-06"},
      {":TIM:SCAL 4us", "5.000000E-06"},
      {":TIM:SCAL 250ns", "2.500000E-07"},
      {":TIM:SCAL 1", "1.000000E+00"},
      {":TIM:SCAL 2", ""},
      {":TIM:SCAL 1ns", ""},
  };
  for (const auto& c : kCases) {
    const bool tb = std::string(c.set).starts_with(":TIM");
    const std::string query = tb ? ":TIM:SCAL?" : ":CHAN1:SCAL?";
    // Each case starts from what the one before it left, so a refused value is checked against the
    // scale in force just before, not a fixed one.
    const std::string before = q(query);
    scope.calls.clear();
    q(c.set);
    const auto e = errors();
    if (*c.answer) {
      EXPECT_EQ(q(query), std::string(c.answer) + "\n") << c.set;
      EXPECT_TRUE(e.empty()) << c.set;
    } else {
      EXPECT_EQ(q(query), before) << c.set;
      EXPECT_TRUE(scope.calls.empty()) << c.set;
      ASSERT_EQ(e.size(), 1u) << c.set;
      EXPECT_EQ(code_of(e[0]), scpi_error::out_of_range) << e[0];
    }
  }
}

// Every bad command queues its error, sends nothing, and the next command
// of the same message is still served.
TEST_F(Scpi, BadCommandsQueueTheirErrorAndChangeNothing) {
  // "1.2.3" counts as a bad suffix rather than a bad number, while 1e999, too large for a double,
  // counts as a bad number. 262144 is 2^18, one more than the 18-bit sample count of a data
  // request can hold. The control character case gives its length, 14, so that the string takes in
  // the final byte.
  const struct {
    std::string line;
    int code;
  } kCases[] = {
      {":FOO:BAR 1", scpi_error::undefined_header},
      {":CHANnelx:SCAL 1", scpi_error::undefined_header},
      {":CHANN:SCAL 1", scpi_error::undefined_header},  // neither short nor long
      {":CHAN3:SCAL 1", scpi_error::suffix_out_of_range},
      {":CHAN0:COUP AC", scpi_error::suffix_out_of_range},
      {":CHAN1:SCAL abc", scpi_error::numeric_data},
      {":CHAN1:SCAL 1.2.3", scpi_error::invalid_suffix},
      {":CHAN1:SCAL 1e999", scpi_error::numeric_data},
      {":CHAN1:SCAL 1 VOLT", scpi_error::invalid_suffix},
      {":TIM:SCAL 1 MV", scpi_error::invalid_suffix},
      {":CHAN1:SCAL", scpi_error::missing_parameter},
      {":CHAN1:SCAL 1,2", scpi_error::parameter_not_allowed},
      {":CHAN1:SCAL? 1", scpi_error::parameter_not_allowed},
      {":CHAN1:COUP GND", scpi_error::illegal_value},
      {":CHAN1:DISP MAYBE", scpi_error::illegal_value},
      {":TRIG:SOUR CHAN1", scpi_error::settings_conflict},
      {":TRIG:SLOP UP", scpi_error::illegal_value},
      {":WAV:FORM FLOAT", scpi_error::illegal_value},
      {":WAV:SOUR CHAN3", scpi_error::illegal_value},
      {":WAV:POIN 0", scpi_error::out_of_range},
      {":WAV:POIN 262144", scpi_error::out_of_range},
      {":WAV:POIN 10.5", scpi_error::out_of_range},
      {":MEAS:VPP 1", scpi_error::undefined_header},  // a query only
      {":RUN?", scpi_error::undefined_header},
      {"*IDN", scpi_error::undefined_header},
      {"*XYZ?", scpi_error::undefined_header},
      {"::CHAN1:SCAL 1", scpi_error::syntax},
      {std::string(":CHAN1:SCAL 1\x01", 14), scpi_error::invalid_character},
      {"\xff\xfe:STOP", scpi_error::invalid_character},
  };
  const std::string settings = ":CHAN1:SCAL?;COUP?;DISP?;:TRIG:SOUR?;MODE?;:WAV:POIN?;FORM?;SOUR?";
  const std::string before = q(settings);
  for (const auto& c : kCases) {
    scope.calls.clear();
    const bool junk = c.code == scpi_error::invalid_character;
    // The command after it in the same message still runs (a line with an
    // invalid byte is refused whole).
    EXPECT_EQ(q(c.line + ";:WAV:POIN?"), junk ? "" : "1000\n") << c.line;
    EXPECT_TRUE(scope.calls.empty()) << c.line;
    const auto e = errors();
    // Exactly one entry is required: a bad command must not queue a second, follow-on error, nor
    // may the query after it.
    ASSERT_EQ(e.size(), 1u) << c.line;
    EXPECT_EQ(code_of(e[0]), c.code) << c.line << " gave " << e[0];
    EXPECT_EQ(q(settings), before) << c.line;
  }
}

TEST_F(Scpi, TheErrorQueueKeepsOrderOverflowsAndSetsTheStatusBytes) {
  EXPECT_EQ(q("*ESR?;*STB?"), "0;0\n");
  q(":FOO");
  q(":CHAN1:SCAL 99");
  // -100s set bit 5 of the event status register, -200s bit 4; the status
  // byte's bit 2 says the queue holds errors.
  EXPECT_EQ(q("*STB?"), "4\n");
  // -113 sets bit 5 (32) and -222 bit 4 (16), together 48. Reading the register clears it, hence
  // the 0 from the second query in the same message, but the error queue keeps both entries.
  EXPECT_EQ(q("*ESR?;*ESR?"), "48;0\n");
  EXPECT_EQ(q(":SYST:ERR:COUN?"), "2\n");
  EXPECT_EQ(q(":SYSTem:ERRor?"), "-113,\"Undefined header;FOO\"\n");
  EXPECT_EQ(code_of(q(":SYST:ERR:NEXT?")), scpi_error::out_of_range);
  EXPECT_EQ(q(":SYST:ERR?"), "0,\"No error\"\n");
  // 40 errors are more than the queue holds. It stays at kScpiErrorQueue entries, and the last of
  // them says that later errors were dropped.
  for (int k = 0; k < 40; ++k) q(":NOPE");
  const auto e = errors();
  ASSERT_EQ(e.size(), kScpiErrorQueue);
  EXPECT_EQ(e.back(), "-350,\"Queue overflow\"");
  q(":NOPE");
  // Enabling bit 5 lets the command errors already recorded show in the status byte: its summary
  // bit 5 (32) plus the queue's bit 2 (4) make 36.
  q("*ESE 32");
  EXPECT_EQ(q("*ESE?;*STB?"), "32;36\n");
  q("*CLS");
  EXPECT_EQ(q("*STB?;*ESR?;:SYST:ERR?"), "0;0;0,\"No error\"\n");
  q("*OPC");
  // Four commands give three answers, since *WAI has none: 1 from *OPC?, 1 from the register,
  // whose bit 0 *OPC set, and 0 from the self-test.
  EXPECT_EQ(q("*OPC?;*ESR?;*WAI;*TST?"), "1;1;0\n");
}

TEST_F(Scpi, EachClientHasItsOwnQueueAndWaveformSettings) {
  ScpiClient other;
  q(":BAD;:WAV:SOUR CHAN2;FORM ASC");
  // The other client sees neither the error nor the CHAN2 and ASC settings, though both clients
  // talk to the same instrument.
  EXPECT_EQ(inst.execute(other, ":SYST:ERR?;:WAV:SOUR?;FORM?"), "0,\"No error\";CHAN1;BYTE\n");
  EXPECT_EQ(code_of(q(":SYST:ERR?")), scpi_error::undefined_header);
  // The scope's settings are shared.
  inst.execute(other, ":CHAN1:SCAL 2");
  EXPECT_EQ(q(":CHAN1:SCAL?"), "2.000000E+00\n");
}

TEST_F(Scpi, ResetSendsTheScopeDefaults) {
  q(":CHAN1:SCAL 1;COUP DC;:TIM:SCAL 1ms;:TRIG:SOUR CHAN2;:WAV:POIN 10;FORM WORD;:STOP");
  scope.calls.clear();
  q("*RST");
  // Unlike start(), a reset keeps no known scale, so both channels go to row 11. The queries below
  // show that the client's own waveform settings return to their defaults too.
  EXPECT_EQ(scope.calls, (std::vector<std::string>{"vdiv 11 11", "timebase 0", "coupling 1 1",
                                                   "sync 0", "mode 0"}));
  EXPECT_EQ(q(":CHAN1:SCAL?;COUP?;:TIM:SCAL?;:TRIG:SOUR?;:WAV:POIN?;FORM?"),
            "5.000000E+01;AC;2.500000E-07;OFF;1000;BYTE\n");
}

// The fields stand in the order of the reply. Sample i lies at (i - xref) * xinc + xorg seconds,
// and a code stands for (code - yref) * yinc + yorg volts.
struct Preamble {
  int format, type, points, count;
  double xinc, xorg, xref, yinc, yorg, yref;
};

// sscanf returns how many fields it converted. With a short or malformed reply the check fails but
// the test goes on, and the fields not reached stay 0.
Preamble parse_preamble(const std::string& text) {
  Preamble p{};
  EXPECT_EQ(std::sscanf(text.c_str(), "%d,%d,%d,%d,%lf,%lf,%lf,%lf,%lf,%lf", &p.format, &p.type,
                        &p.points, &p.count, &p.xinc, &p.xorg, &p.xref, &p.yinc, &p.yorg, &p.yref),
            10)
      << text;
  return p;
}

// Every code the scope can send, in each format, comes back as the volts
// the program's own conversion gives, through the preamble's formula.
TEST_F(Scpi, WaveformsInEveryFormatGiveTheProgramsVoltsThroughThePreamble) {
  const int vdiv = 4, tb = 12;
  for (int ch = 0; ch < 2; ++ch) {
    for (const char* format : {"BYTE", "WORD", "ASCII"}) {
      q(":CHAN" + std::to_string(ch + 1) + ":SCAL " +
        std::to_string(vdiv_row(vdiv).per_div_uv * 1e-6) +
        ";:TIM:SCAL 2ms;:WAV:POIN 300;SOUR CHAN" + std::to_string(ch + 1) + ";FORM " + format);
      // Asked before the record is cleared, so that the check below counts only the capture made
      // by :WAV:DATA? itself.
      const Preamble p = parse_preamble(q(":WAV:PRE?"));
      scope.calls.clear();
      const std::string data = q(":WAV:DATA?");
      EXPECT_EQ(scope.calls,
                std::vector<std::string>{std::string("acquire ") + (ch ? "B" : "A") + " 300"});
      // Repeats the byte order of RecordingScope::acquire, B's shift by one included. 300 samples
      // are more than the 256 codes, so each code occurs at least once.
      std::vector<std::uint8_t> frame(300);
      for (int i = 0; i < 300; ++i) frame[i] = scope.bytes[(i + ch) % 256];
      const auto rows = convert_samples(frame, vdiv, tb);
      EXPECT_EQ(p.points, 300);
      EXPECT_EQ(p.count, 1);
      EXPECT_DOUBLE_EQ(p.xinc, time_base_row(tb).sample_ns * 1e-9);
      std::vector<double> volts;
      if (std::string(format) == "ASCII") {
        EXPECT_EQ(p.format, 4);
        std::istringstream in(data);
        std::string v;
        while (std::getline(in, v, ',')) volts.push_back(std::stod(v));
      } else {
        const int width = std::string(format) == "WORD" ? 2 : 1;
        EXPECT_EQ(p.format, width - 1);
        // The block header is "#", the number of digits in the length, then the length in bytes:
        // "#3300" for BYTE and "#3600" for WORD. With the closing newline the replies are 306 and
        // 606 bytes long.
        const std::string n = std::to_string(300 * width);
        const std::string head = "#" + std::to_string(n.size()) + n;
        ASSERT_EQ(data.substr(0, head.size()), head);
        ASSERT_EQ(data.size(), head.size() + 300 * width + 1);
        EXPECT_EQ(data.back(), '\n');
        for (int i = 0; i < 300; ++i) {
          int code = 0;
          // A WORD sample comes with its high byte first. The cast to unsigned char keeps codes
          // from 128 up from turning negative where char is signed.
          for (int b = 0; b < width; ++b)
            code = code * 256 + static_cast<unsigned char>(data[head.size() + i * width + b]);
          volts.push_back((code - p.yref) * p.yinc + p.yorg);
        }
      }
      ASSERT_EQ(volts.size(), rows.size()) << format;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_NEAR(volts[i], rows[i].microvolts * 1e-6, 1e-9) << format << " sample " << i;
        ASSERT_NEAR((i - p.xref) * p.xinc + p.xorg, rows[i].time_ns * 1e-9, 1e-12);
      }
    }
  }
}

TEST_F(Scpi, SingleCapturesBothChannelsOnceAndStopKeepsTheLastCapture) {
  // Stopped with nothing captured yet, :WAV:DATA? gives no answer, only an error, so the reply
  // holds just the answer to :SYST:ERR?.
  EXPECT_EQ(code_of(q(":STOP;:WAV:DATA?;:SYST:ERR?")), scpi_error::stale_data);
  q(":WAV:POIN 50;:SING");
  scope.calls.clear();
  q(":CHAN1:SCAL 5");  // a later scale does not change the captured data's
  const std::string pre = q(":WAV:SOUR CHAN2;PRE?");
  EXPECT_EQ(parse_preamble(pre).yinc, vdiv_row(6).step_uv * 1e-6);
  for (const char* m : {":MEAS:FREQ?", ":MEAS:PER? CHAN1", ":MEAS:VPP?", ":MEAS:VMAX?",
                        ":MEAS:VMIN?", ":MEAS:VAV?", ":MEAS:VRMS?", ":MEAS:DUTY?", ":WAV:DATA?"}) {
    EXPECT_NE(q(m), "") << m;
  }
  // The nine queries above were all served from the one :SING capture; only the scale change
  // reached the scope.
  EXPECT_EQ(scope.calls, std::vector<std::string>{"vdiv 8 -"});
  // Running again: each query makes its own capture.
  q(":RUN");
  scope.calls.clear();
  q(":MEAS:VPP? CHAN1;VMAX? CHAN2");
  // Each query captures just the channel it names, still with the 50 points set earlier.
  EXPECT_EQ(scope.calls, (std::vector<std::string>{"acquire A 50", "acquire B 50"}));
  // Without a displayed channel there is nothing to capture.
  q(":CHAN1:DISP OFF;:CHAN2:DISP OFF;:SING");
  EXPECT_EQ(code_of(q(":SYST:ERR?")), scpi_error::settings_conflict);
  EXPECT_EQ(errors(), std::vector<std::string>{});
}

TEST_F(Scpi, MeasurementsAreTheProgramsOwnAndNanIsTheScpiValue) {
  // Code 129 is zero volts. With one byte in the list, acquire() repeats it for the whole frame.
  scope.bytes.assign(1, 129);  // a flat zero: no frequency, no duty
  q(":WAV:POIN 100");
  EXPECT_EQ(q(":MEAS:VPP?;VMAX?;VAV?;VRMS?;FREQ?;PER?"),
            "0.000000E+00;0.000000E+00;0.000000E+00;0.000000E+00;9.91E+37;9.91E+37\n");
}

// A scope that does not answer: the error says so, the instrument keeps
// what it had, and once the scope answers again all goes on.
TEST_F(Scpi, AFailingScopeIsAHardwareErrorAndChangesNoSetting) {
  scope.fail = true;
  EXPECT_EQ(q(":CHAN1:SCAL 1;COUP DC;:TIM:SCAL 1ms;:WAV:DATA?;:SING;*RST"), "");
  const auto e = errors();
  // One error for each of the six commands. *RST sends several settings but gives up at the first
  // failure, so it too adds only one.
  ASSERT_EQ(e.size(), 6u);
  for (const auto& x : e) EXPECT_EQ(code_of(x), scpi_error::hardware) << x;
  EXPECT_NE(e[0].find("no answer from the scope"), std::string::npos) << e[0];
  scope.fail = false;
  // These are still SetUp's scales and the default coupling: a setting is stored only once the
  // scope has taken it.
  EXPECT_EQ(q(":CHAN1:SCAL?;COUP?;:TIM:SCAL?"), "5.000000E-01;AC;2.000000E-04\n");
  EXPECT_NE(q(":WAV:DATA?"), "");
}

TEST(ScpiErrorTexts, TheStandardNumbersHaveTheirStandardTexts) {
  EXPECT_STREQ(scpi_error_text(-100), "Command error");
  EXPECT_STREQ(scpi_error_text(-113), "Undefined header");
  EXPECT_STREQ(scpi_error_text(-222), "Data out of range");
  EXPECT_STREQ(scpi_error_text(-410), "Query INTERRUPTED");
  EXPECT_STREQ(scpi_error_text(-363), "Input buffer overrun");
}

}  // namespace
}  // namespace zelvik3::pc
