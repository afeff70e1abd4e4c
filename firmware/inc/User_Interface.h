// Cursors and indicators drawn outside the traces and menus.
#pragma once

#include "platform/periph.h"

void IndicateTrigTimeout(FlagStatus new_state);
