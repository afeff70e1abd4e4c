#include "scope_board.h"

namespace board {

ScopeBoard::ScopeBoard() {
  // The CPLD switches the backlight with bit 7 of its register 12.
  lcd_.set_backlight_probe([this] { return (cpld().reg(12) & 0x80u) != 0; });
}

}  // namespace board
