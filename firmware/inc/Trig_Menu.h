// Trigger menu: source, mode, the level and position cursors the acquisition
// reads, the trigger position and level mode of the TRIG button, and the
// trigger information line.
#pragma once
#include <cstdint>

#include "GUI_elements.h"
#include "main.h"

extern TrigCursorINFO Height_Y_cursor;  // high trigger level, a screen row
extern TrigCursorINFO Low_Y_cursor;     // low trigger level, a screen row
extern TrigCursorINFO trigPosX_cursor;  // trigger position, a screen column

// The level cursor the level handlers move and the cursor drawing draws.
extern TrigCursorINFO* pntTrigCursor;
void SetActiveTrigCursor(TrigCursorINFO* pTrigcursor);

struct TriggShowInfo_TypeDef {
  const char* triggType_Name[4];  // mode names for the current kind of source
  FunctionalState Status;         // ENABLE while the information line is shown
};
extern TriggShowInfo_TypeDef TriggShowInfo;

extern const char Trigg_Sourse_Sync_Text[3][10];

extern btnINFO btnTrigg_ShowInfo, btnTrigg_Position_X, btnLow_Level_W, btnHeight_Level_W,
    btnTrigg_Mode_sync, btnSync_Sourse;

// DRAW hides the measurement panel under the menu, anything else brings it back.
void TrigMenuCallBack(DrawState NewDrawState);
// Redraws the information line if it is shown; ReDRAW erases the last one first.
void Update_triggInfo_OnScreen(DrawState NewDrawState);
// ENABLE reserves the strip at the top of the trace area and draws the line;
// DISABLE clears the strip.
void Draw_Trigg_Info(FunctionalState NewState);

// Button handlers; each reads the key from ButtonsBits.
void Hide_Show_triggInfo(void);
void Trigg_Position_X(void);  // also the clamp after a change of the trace area
void Change_L_CursorLevel(void);
void Change_H_CursorLevel(void);
void Change_Trigg_ModeSync(void);
void Change_SyncSourse(void);
// Moves pntTrigCursor by Left or Right and sends the levels.
void Change_Sync_CursorLevel(void);
// Key handler while the TRIG button's OK mode is on (installed in pMNU).
void Change_Trig_X_Y_onMainMenu(void);
