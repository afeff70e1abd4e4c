// Bytes the preferences record costs on the EEPROM bus on the virtual board,
// each followed by its 10 ms wait: the start-up load and the power-off save
// in the cases a user meets. Counts and virtual milliseconds, which do not
// depend on the machine; then the counts again as "report preferences <case>
// <what> <value>" lines.
#include <cstdio>
#include <string>

#include "ChannelsMenu.h"
#include "EPM570.h"
#include "Processing_and_output.h"
#include "Settings.h"
#include "eeprom_WR_RD.h"
#include "gInterface_MENU.h"
#include "host_glue.h"
#include "hx8352.h"
#include "i2c_transactions.h"
#include "init.h"
#include "main.h"
#include "platform/periph.h"
#include "start_up.h"
#include "board/scope_board.h"

namespace {

// Counts the byte transactions: a read addresses the chip for reading.
struct Counter {
  int reads = 0, writes = 0;
  support::I2cTransactions spy{[this](bool reading) { (reading ? reads : writes) += 1; }};
};

void bring_up(board::ScopeBoard& b) {
  support::start_up_to_the_load(b);
  EPM570_Signals_Init();
}

std::string report;

void row(const char* name, const char* key, board::ScopeBoard& b, Counter& c, void (*action)()) {
  c.reads = c.writes = 0;
  const board::Time t0 = b.clock().now();
  action();
  __disable_irq();
  const double ms = static_cast<double>(b.clock().now() - t0) / static_cast<double>(board::ms(1));
  std::printf("%-44s %6d %7d %10.0f\n", name, c.reads, c.writes, ms);
  char line[160];
  std::snprintf(line, sizeof line,
                "report preferences %s reads %d\nreport preferences %s writes %d\n"
                "report preferences %s virtual_ms %.0f\n",
                key, c.reads, key, c.writes, key, ms);
  report += line;
}

}  // namespace

int main() {
  std::printf("%-44s %6s %7s %10s\n", "case", "reads", "writes", "virtual ms");
  for (const bool blank : {true, false}) {
    glue::reset_firmware_state();
    board::ScopeBoard b;
    b.set_access_cycles(64);
    glue::attach(b);
    bring_up(b);
    Counter c;
    b.i2c1().attach(c.spy);
    if (!blank) {
      // A whole record in both copies, as an earlier power-off leaves it.
      glue::reset_firmware_state();
      bring_up(b);
      LoadPreference();
      __disable_irq();
      INFO_A.Div = 5;
      Auto_Save_an_Exit();
      glue::reset_firmware_state();
      bring_up(b);
    }
    row(blank ? "load, blank EEPROM" : "load, stored record", blank ? "load_blank" : "load_stored",
        b, c, LoadPreference);
    if (blank) {
      row("power-off, first save of a blank scope", "power_off_blank", b, c, Auto_Save_an_Exit);
      continue;
    }
    INFO_A.Div = 6;  // a V/div key: one byte and the checksum
    row("power-off after one change", "power_off_one_change", b, c, Auto_Save_an_Exit);
    row("power-off again, nothing changed", "power_off_unchanged", b, c, Auto_Save_an_Exit);
    INFO_B.Div = 4;
    row("power-off again, one more change", "power_off_known_copies", b, c, Auto_Save_an_Exit);
  }
  std::fputs(report.c_str(), stdout);
  return 0;
}
