// The main screen up on the board, over scope_screen_fixture.h, for the
// channel menus and the quick menu.
#pragma once
#include <string>
#include <vector>

#include "ChannelsMenu.h"
#include "Quick_Menu.h"
#include "User_Interface.h"
#include "gInterface_MENU.h"
#include "scope_screen_fixture.h"

class ChannelMenuTest : public ScopeScreenTest {
 protected:
  void SetUp() override {
    ScopeScreenTest::SetUp();
    RCC_APB1PeriphClockCmd(RCC_APB1Periph_TIM4, ENABLE);
    ButtonsBits = KEY_NONE;
    Draw_Interface();
    writes_.clear();
  }

  // One key event as the main loop hands it over; the key stays "held"
  // (speed_up_cnt is not reset) until Release.
  void Press(uint8_t key) {
    ButtonsBits = key;
    Change_Menu_Indx();
    ButtonsBits = KEY_NONE;
  }
  void Release() { speed_up_cnt = 0; }
  void Tap(uint8_t key) {
    Press(key);
    Release();
  }
  // From MENU, the highlighted main-menu button `index` (to the right).
  void GoToMainButton(int index) {
    for (int i = 0; i < index; ++i) Tap(KEY_RIGHT);
  }
  // Channel A's menu opens on "offset A"; Up walks to the top.
  void OpenChannelA() {
    GoToMainButton(1);
    Tap(KEY_OK);
  }
  void OpenQuickMenu() { Tap(KEY_UP); }
};
