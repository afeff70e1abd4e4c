#include "scope_board.h"

namespace board {

ScopeBoard::ScopeBoard() = default;

}  // namespace board
