/*
 * Bytes as the scope sends them go through convert_samples() into rows of raw code, sample,
 * microvolts and time, and these rows then go on to csv_text() and plot_png(). Voltages, times and
 * file text are compared exactly, so a change in rounding shows up as a failure. The parsers that
 * turn a typed scale into the row number used by the conversion are tested here too. The plot is
 * judged by decoding the PNG again with cairo and looking for the pixels of its traces.
 */
#include <gtest/gtest.h>

#include <cairo.h>
#include <cstring>

#include "acquisition.hpp"
#include "capture_csv.hpp"
#include "plot.hpp"
#include "scales.hpp"

namespace zelvik3::pc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The chain is raw = 255 - sent, sample = 126 - raw, microvolts = sample x step. For 0x80 that
// gives raw 127, sample -1 and -40'000. Zero volts is at 0x81, not 0x80, so the range is lopsided:
// -129 to 126.
TEST(ConvertSamples, ComplementedBytesBecomeCodesSamplesAndVolts) {
  // Row 6 is 1.0 V/div: a step of 40 mV.
  struct Case {
    std::uint8_t sent;
    int raw;
    int sample;
    std::int64_t microvolts;
  };
  for (const Case& c :
       {Case{0xFF, 0, 126, 5'040'000}, Case{0x81, 126, 0, 0}, Case{0x80, 127, -1, -40'000},
        Case{0x01, 254, -128, -5'120'000}, Case{0x00, 255, -129, -5'160'000}}) {
    const Bytes one = {c.sent};
    const auto rows = convert_samples(one, 6, 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].raw, c.raw) << int{c.sent};
    EXPECT_EQ(rows[0].sample, c.sample) << int{c.sent};
    EXPECT_EQ(rows[0].microvolts, c.microvolts) << int{c.sent};
  }
}

TEST(ConvertSamples, StepPerVdivRow) {
  // Sample 126 (sent byte 0xFF) in each row: 126 x 4 / Gain_Coeff mV.
  const std::int64_t expected[kVdivRows] = {50'400,     100'800,    252'000,     504'000,
                                            1'008'000,  2'520'000,  5'040'000,   10'080'000,
                                            25'200'000, 50'400'000, 100'800'000, 252'000'000};
  // Row 0 is 10 mV/div with a step of 0.4 mV, so 126 steps make 50.4 mV or 50'400 microvolts. Each
  // step is 1/25 of a division.
  for (int row = 0; row < kVdivRows; ++row) {
    const Bytes one = {0xFF};
    EXPECT_EQ(convert_samples(one, row, 0)[0].microvolts, expected[row]) << "row " << row;
  }
}

TEST(ConvertSamples, NewestFirstBecomesOldestFirstWithTheSamplePeriod) {
  struct Case {
    int time_base;
    std::int64_t second_sample_ns;
  };
  // There are 25 samples to a division: time base 2 is 1 us/div, hence 40 ns, and time base 20 is
  // 1 s/div, hence 40 ms.
  for (const Case& c : {Case{0, 10}, Case{2, 40}, Case{3, 80}, Case{9, 8'000}, Case{11, 40'000},
                        Case{17, 4'000'000}, Case{18, 8'000'000}, Case{20, 40'000'000}}) {
    const Bytes sent = {0x10, 0x20, 0x30};  // newest first
    const auto rows = convert_samples(sent, 0, c.time_base);
    ASSERT_EQ(rows.size(), 3u);
    // The last byte sent is the oldest sample, so it must land in row 0, where time starts at
    // zero.
    EXPECT_EQ(rows[0].raw, 255 - 0x30);
    EXPECT_EQ(rows[2].raw, 255 - 0x10);
    EXPECT_EQ(rows[0].time_ns, 0);
    EXPECT_EQ(rows[1].time_ns, c.second_sample_ns) << "time base " << c.time_base;
    EXPECT_EQ(rows[2].time_ns, 2 * c.second_sample_ns);
  }
}

TEST(Csv, HeaderAndExactDecimals) {
  // The oldest byte, 0x00, is sample -129; at 0.4 mV a step it prints as -0.0516 in the row with
  // index 0.
  const Bytes sent = {0xFF, 0x81, 0x80, 0x00};  // newest first
  EXPECT_EQ(csv_text(convert_samples(sent, 0, 2)),
            "index,time_s,volts,raw\n"
            "0,0,-0.0516,255\n"
            "1,0.00000004,-0.0004,127\n"
            "2,0.00000008,0,126\n"
            "3,0.00000012,0.0504,0\n");
}

TEST(Csv, FormatScaled) {
  struct Case {
    std::int64_t value;
    int decimals;
    const char* text;
  };
  // The value is an integer count of 10^-decimals units; trailing zeros go, and so does the point
  // when nothing follows it. The 10'485'680'000'000'000 case is above 2^53, where a double no
  // longer holds every integer, so formatting through floating point would put exactness at risk.
  for (const Case& c : {Case{0, 6, "0"}, Case{40'000, 6, "0.04"}, Case{-400, 6, "-0.0004"},
                        Case{252'000'000, 6, "252"}, Case{-5'160'000, 6, "-5.16"},
                        Case{10'485'680'000'000'000, 9, "10485680"}, Case{1, 9, "0.000000001"}}) {
    EXPECT_EQ(format_scaled(c.value, c.decimals), c.text);
  }
}

TEST(Scales, ParseVdiv) {
  struct Case {
    const char* text;
    std::optional<int> row;
  };
  // A bare integer is taken as a row number and a number with a unit as a scale, so "11" is row 11
  // while "3V" fails because no row has that scale. Different spellings of one scale, such as 0.1V
  // and 100mV, must give the same row.
  for (const Case& c : {Case{"10mV", 0}, Case{"20mV/Div", 1}, Case{"0.1V", 3}, Case{"0.1 V/Div", 3},
                        Case{"100mV", 3}, Case{"0.5V", 5}, Case{"1V", 6}, Case{"1.0 V/Div", 6},
                        Case{"50 V/Div", 11}, Case{"0", 0}, Case{"11", 11},
                        Case{"12", std::nullopt}, Case{"3V", std::nullopt}, Case{"V", std::nullopt},
                        Case{"-1", std::nullopt}, Case{"1.5.0V", std::nullopt}}) {
    EXPECT_EQ(parse_vdiv(c.text), c.row) << c.text;
  }
}

TEST(Scales, ParseTimeBase) {
  struct Case {
    const char* text;
    std::optional<int> row;
  };
  // Equal times in different units must meet in one row: 1us and 1000ns are both row 2. A
  // well-formed time that is not in the table, such as 125ns, is refused and not rounded to a
  // neighbour.
  for (const Case& c : {Case{"250ns", 0},
                        Case{"250ns/Div", 0},
                        Case{"1us", 2},
                        Case{"1000ns", 2},
                        Case{"2us", 3},
                        Case{"20us/Div", 6},
                        Case{"200us", 9},
                        Case{"0.2 S/Div", 18},
                        Case{"2.5us", std::nullopt},
                        Case{"1ms", 11},
                        Case{"0.1s", 17},
                        Case{"0.1 S/Div", 17},
                        Case{"100ms", 17},
                        Case{"1s", 20},
                        Case{"1 S/Div", 20},
                        Case{"20", 20},
                        Case{"21", std::nullopt},
                        Case{"3ms", std::nullopt},
                        Case{"125ns", std::nullopt},
                        Case{"ms", std::nullopt}}) {
    EXPECT_EQ(parse_time_base(c.text), c.row) << c.text;
  }
}

// Read position in a PNG held in memory. It refers to the string without copying it, so the string
// must outlive the reader.
struct PngRead {
  const std::string& bytes;
  std::size_t at = 0;
};

// Cairo expects exactly the requested number of bytes or an error, so a read past the end fails
// instead of handing over a short block.
cairo_status_t read_png(void* closure, unsigned char* data, unsigned int length) {
  auto* r = static_cast<PngRead*>(closure);
  if (r->at + length > r->bytes.size()) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, r->bytes.data() + r->at, length);
  r->at += length;
  return CAIRO_STATUS_SUCCESS;
}

TEST(Plot, IsAPngWithEachTraceAtItsLevel) {
  // Flat captures, A at sample +50 (raw 76, sent 179) and B at -50 (sent 79)
  // at another V/div: each trace is one horizontal line in its own colour
  // at its height, whatever the V/div.
  Acquisition a;
  a.time_base = 11;
  a.traces.push_back({0, 6, convert_samples(Bytes(200, 179), 6, 11)});
  a.traces.push_back({1, 2, convert_samples(Bytes(200, 79), 2, 11)});
  const std::string png = plot_png(a, "test");
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  PngRead reader{png};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(read_png, &reader);
  ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(s), kPlotWidth);
  EXPECT_EQ(cairo_image_surface_get_height(s), kPlotHeight);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* px = cairo_image_surface_get_data(s);
  struct Case {
    int sample;
    // In cairo's 32-bit pixels on a little-endian machine blue is byte 0 and red is byte 2. Trace
    // A is therefore sought as blue and trace B as red.
    bool (*colour)(const unsigned char*);  // B, G, R, unused
  };
  for (const Case& c :
       {Case{50, [](const unsigned char* p) { return p[0] > 150 && p[2] < 80; }},
        Case{-50, [](const unsigned char* p) { return p[2] > 150 && p[0] < 80; }}}) {
    // Only the middle pixel column is scanned. y grows downwards, so "lowest" is the topmost hit
    // in the picture; it starts at the height so that the first hit replaces it.
    int rows_hit = 0, lowest = kPlotHeight, highest = 0;
    for (int y = 0; y < kPlotHeight; ++y) {
      if (c.colour(px + y * stride + (kPlotWidth / 2) * 4)) {
        ++rows_hit;
        lowest = std::min(lowest, y);
        highest = std::max(highest, y);
      }
    }
    EXPECT_GE(rows_hit, 1) << c.sample;
    EXPECT_LE(highest - lowest, 3) << c.sample;
    // Samples -129..126 span the frame (50 .. height-60) from bottom to top.
    const double expected_y = 50 + (kPlotHeight - 60 - 50) * (126.0 - c.sample) / 255.0;
    EXPECT_NEAR(lowest, expected_y, 3.0) << c.sample;
  }
  cairo_surface_destroy(s);
}

}  // namespace
}  // namespace zelvik3::pc

namespace {
// The plot's font caches go before the leak check runs.
struct ReleaseCaches : ::testing::Environment {
  void TearDown() override { zelvik3::pc::release_plot_caches(); }
};
// The variable exists to make the registration run before main() does. GoogleTest takes ownership
// of the environment, so it must not be deleted here.
const auto* const kReleaseCaches = ::testing::AddGlobalTestEnvironment(new ReleaseCaches);
}  // namespace
