// The whole scope: the microcontroller core models plus every device on the
// board, wired to their pins and bus slots.
#pragma once
#include "board.h"
#include "cpld.h"

namespace board {

class ScopeBoard : public Board {
 public:
  ScopeBoard();
  Cpld& cpld() { return cpld_; }

 private:
  Cpld cpld_{*this};
};

}  // namespace board
