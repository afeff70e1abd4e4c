// Bus stores of the LCD driver's drawing paths on the virtual board: a count
// that does not depend on the machine. Wall times follow, for reference only;
// then the counts again as JSON figures with --json FILE ("<operation> <name>": value).
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "bench_json.h"
#include "Graphics_Primitive.h"
#include "host_glue.h"
#include "hx8352.h"
#include "init.h"
#include "platform/periph.h"
#include "board/scope_board.h"
#include "systick.h"

namespace {

// Needs a board attached first, since these calls act on it. The port clocks go on before
// LCD_PinsInit, because a GPIO port ignores register writes while its clock is off. The stores
// made here enter no figure: main reads the counter only afterwards.
void bring_up_lcd() {
  SystemInit();
  RCC_APB2PeriphClockCmd(RCC_APB2Periph_GPIOA | RCC_APB2Periph_GPIOC, ENABLE);
  delay_init();
  LCD_PinsInit();
  LCD_Init();
  LCD_Set_ColorBitDepth(16);
  LCD_Change_Direction(0);
}

// One measured drawing call. The key becomes the first part of two figure names, such as
// "fill_screen stores" and "fill_screen pixels", so it holds no spaces.
struct Row {
  const char* name;
  const char* key;  // in the report lines
  std::function<void()> draw;
};

}  // namespace

int main(int argc, char** argv) {
  board::ScopeBoard b;
  glue::attach(b);
  bring_up_lcd();
  LCD_SetGraphicsColor(0xF800);

  const Row rows[] = {
      {"LCD_FillScreen", "fill_screen", [] { LCD_FillScreen(0x324B); }},
      {"LCD_ClearArea 100 x 100", "clear_area_100x100",
       [] { LCD_ClearArea(50, 50, 149, 149, 0x0000); }},
      {"vertical line, 100 px", "vertical_line_100", [] { LCD_DrawLine(200, 50, 200, 150); }},
      {"horizontal line, 100 px", "horizontal_line_100", [] { LCD_DrawLine(100, 30, 199, 30); }},
      {"Bresenham line, 100 px", "bresenham_line_100", [] { LCD_DrawLine(100, 50, 199, 90); }},
      {"DrawPixel", "draw_pixel", [] { DrawPixel(10, 10, 0xFFFF); }},
  };

  std::printf("%-26s %8s %12s %14s %12s\n", "operation", "pixels", "bus stores", "stores/pixel",
              "wall us");
  int status = 0;
  std::vector<std::pair<std::string, double>> report;
  for (const Row& r : rows) {
    // Both counters are running totals, so each row takes the difference around its own call.
    const uint64_t s0 = b.stores(), p0 = b.lcd().pixels();
    const auto t0 = std::chrono::steady_clock::now();
    r.draw();
    const auto t1 = std::chrono::steady_clock::now();
    const uint64_t stores = b.stores() - s0, pixels = b.lcd().pixels() - p0;
    // The ratio falls back to 0.00 when a call writes no pixels, which avoids a division by zero.
    std::printf("%-26s %8llu %12llu %14.2f %12.0f\n", r.name,
                static_cast<unsigned long long>(pixels), static_cast<unsigned long long>(stores),
                pixels ? static_cast<double>(stores) / pixels : 0.0,
                std::chrono::duration<double, std::micro>(t1 - t0).count());
    report.emplace_back(std::string(r.key) + " stores", static_cast<double>(stores));
    report.emplace_back(std::string(r.key) + " pixels", static_cast<double>(pixels));
  }
  // The fill's cost must stay 8 stores per pixel plus one window set-up.
  const uint64_t s0 = b.stores();
  LCD_FillScreen(0);
  const uint64_t fill = b.stores() - s0;
  // The cast to signed lets a fill below 768000 stores print a negative remainder instead of a
  // huge one.
  std::printf("\nfill: %llu stores = 8 x 96000 + %lld\n", static_cast<unsigned long long>(fill),
              static_cast<long long>(fill) - 8 * 96000);
  // Only exactly 768090 stores pass (768000 for the pixels and 90 for the window), so a cheaper
  // fill also fails until this number is changed.
  if (fill != 8u * 96000u + 90u) status = 1;
  if (!b.complaints().empty()) {
    std::printf("board complaints: %zu, first: %s\n", b.complaints().size(),
                b.complaints().front().c_str());
    status = 1;
  }
  glue::detach();
  // Recorded before the file is written, so a failed write shows in the exit status alone.
  report.emplace_back("all ok", status == 0 ? 1 : 0);
  if (!bench::write_figures(bench::json_path(argc, argv), "lcd", report)) status = 1;
  return status;
}
