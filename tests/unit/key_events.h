// Key events as the main loop hands them to the active key handler, for
// fixtures that drive the menus without the key scan.
#pragma once
#include <cstdint>

#include "main.h"

class KeyEvents {
 protected:
  // One key event, then the release (which restarts the step counter).
  static void Press(uint8_t key) {
    Hold(key, 1);
    speed_up_cnt = 0;
  }
  // `events` key events of one held key: the auto-repeat of the key scan.
  static void Hold(uint8_t key, int events) {
    for (int i = 0; i < events; ++i) {
      ButtonsBits = key;
      pMNU();
    }
    ButtonsBits = KEY_NONE;
  }
  static void Presses(uint8_t key, int n) {
    for (int i = 0; i < n; ++i) Press(key);
  }
};
