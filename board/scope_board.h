// The whole scope: the microcontroller core models plus every device on the
// board, wired to their pins and bus slots.
#pragma once
#include "board.h"
#include "cpld.h"
#include "hx8352_panel.h"

namespace board {

class ScopeBoard : public Board {
 public:
  ScopeBoard();
  Cpld& cpld() { return cpld_; }
  Hx8352Panel& lcd() { return lcd_; }

 private:
  Cpld cpld_{*this};
  Hx8352Panel lcd_{*this};
};

}  // namespace board
