// Clip objects: rectangles that menus and panels register over the trace
// area, so the trace, cursor and grid drawing asks before it paints.
//
// Every slot in use is consulted, whatever slots below it were freed, and an
// identifier is refused while any slot holds it.
//
// IN_OBJECT hides what lies inside the rectangle (all the system registers).
// OUT_OBJECT is a viewport: it hides what lies outside the rectangle, so a
// point is visible only inside it and CS_ClipLine_Out_Window cuts a segment
// down to its piece inside the rectangle (edges included), with a true
// intersection for slanted segments.
#pragma once
#include <cstdint>

#include "platform/periph.h"

enum ClipMode : uint8_t { IN_OBJECT = 0, OUT_OBJECT = 1 };

typedef FlagStatus (*ClipLine_Func)(uint16_t* x0, uint16_t* y0, uint16_t* x1, uint16_t* y1,
                                    uint8_t objNum);

struct Clip_Obj_TypeDef {
  uint16_t X_Left, Y_Down, X_Right, Y_Up;
  uint8_t NumInd;  // never 0 while in use
  FunctionalState State;
  ClipLine_Func pClipLine;
};

constexpr uint8_t kNumClipObjects = 4;

extern Clip_Obj_TypeDef ClipObjects[kNumClipObjects];
extern uint8_t NumOfActiveClipObjects;
extern FunctionalState gClipState;

// SET from a test means hidden; RESET means draw (what is left of a segment).
ErrorStatus Set_New_ClipObject(uint16_t X0, uint16_t Y0, uint16_t X1, uint16_t Y1, ClipMode NewMode,
                               uint8_t NumInd);
ErrorStatus Clear_ClipObject(uint8_t NumInd);
FlagStatus Verify_Clip_Point(uint16_t X0, uint16_t Y0);
FlagStatus Verify_Clip_Line(uint16_t* x0, uint16_t* y0, uint16_t* x1, uint16_t* y1);
FlagStatus CS_ClipLine_IN_Window(uint16_t* x0, uint16_t* y0, uint16_t* x1, uint16_t* y1,
                                 uint8_t objNum);
FlagStatus CS_ClipLine_Out_Window(uint16_t* x0, uint16_t* y0, uint16_t* x1, uint16_t* y1,
                                  uint8_t objNum);
