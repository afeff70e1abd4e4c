#include "Clip.h"

Clip_Obj_TypeDef ClipObjects[kNumClipObjects] = {};
uint8_t NumOfActiveClipObjects = 0;
FunctionalState gClipState = DISABLE;

namespace {

enum Outcode : uint8_t { kLeft = 1, kRight = 2, kBelow = 4, kAbove = 8 };

uint8_t outcode(const Clip_Obj_TypeDef& r, int32_t x, int32_t y) {
  uint8_t code = 0;
  if (x < r.X_Left)
    code |= kLeft;
  else if (x > r.X_Right)
    code |= kRight;
  if (y < r.Y_Down)
    code |= kBelow;
  else if (y > r.Y_Up)
    code |= kAbove;
  return code;
}

bool inside(const Clip_Obj_TypeDef& r, uint16_t x, uint16_t y) {
  return r.X_Left <= x && x <= r.X_Right && r.Y_Down <= y && y <= r.Y_Up;
}

bool hides_outside(const Clip_Obj_TypeDef& r) { return r.pClipLine == CS_ClipLine_Out_Window; }

}  // namespace

ErrorStatus Set_New_ClipObject(uint16_t X0, uint16_t Y0, uint16_t X1, uint16_t Y1, ClipMode NewMode,
                               uint8_t NumInd) {
  if (NumInd == 0) return ERROR;
  if (X0 >= X1 || Y0 >= Y1) return ERROR;
  // The whole table is searched for the identifier: stopping at the first
  // free slot would let one identifier be registered twice.
  int slot = -1;
  for (int i = 0; i < kNumClipObjects; ++i) {
    if (ClipObjects[i].State == ENABLE) {
      if (ClipObjects[i].NumInd == NumInd) return ERROR;
    } else if (slot < 0) {
      slot = i;
    }
  }
  if (slot < 0) return ERROR;
  Clip_Obj_TypeDef& obj = ClipObjects[slot];
  obj.X_Left = X0;
  obj.Y_Down = Y0;
  obj.X_Right = X1;
  obj.Y_Up = Y1;
  obj.NumInd = NumInd;
  obj.State = ENABLE;
  obj.pClipLine = NewMode == IN_OBJECT ? CS_ClipLine_IN_Window : CS_ClipLine_Out_Window;
  gClipState = ENABLE;
  ++NumOfActiveClipObjects;
  return SUCCESS;
}

ErrorStatus Clear_ClipObject(uint8_t NumInd) {
  if (NumInd == 0) return ERROR;
  for (Clip_Obj_TypeDef& obj : ClipObjects) {
    if (obj.NumInd != NumInd) continue;
    obj = {0, 0, 0, 0, 0, DISABLE, CS_ClipLine_IN_Window};
    if (NumOfActiveClipObjects != 0) --NumOfActiveClipObjects;
    if (NumOfActiveClipObjects == 0) gClipState = DISABLE;
    return SUCCESS;
  }
  if (NumOfActiveClipObjects == 0) {
    gClipState = DISABLE;
    return SUCCESS;
  }
  for (const Clip_Obj_TypeDef& obj : ClipObjects)
    if (obj.State == ENABLE) return SUCCESS;
  // The count says objects are registered, the table holds none.
  gClipState = DISABLE;
  return ERROR;
}

// Every slot in use counts, wherever it lies: a window registered above
// freed slots must keep protecting its area.
FlagStatus Verify_Clip_Point(uint16_t X0, uint16_t Y0) {
  if (gClipState != ENABLE) return RESET;
  for (const Clip_Obj_TypeDef& obj : ClipObjects) {
    if (obj.State != ENABLE) continue;
    if (inside(obj, X0, Y0) != hides_outside(obj)) return SET;
  }
  return RESET;
}

FlagStatus Verify_Clip_Line(uint16_t* x0, uint16_t* y0, uint16_t* x1, uint16_t* y1) {
  if (gClipState != ENABLE) return RESET;
  for (uint8_t i = 0; i < kNumClipObjects; ++i) {
    if (ClipObjects[i].State != ENABLE) continue;
    if (ClipObjects[i].pClipLine(x0, y0, x1, y1, i) == SET) return SET;
  }
  return RESET;
}

// Keeps the part outside the rectangle by moving one end point onto an edge,
// without interpolation: exact for the horizontal and vertical segments the
// system passes.
FlagStatus CS_ClipLine_IN_Window(uint16_t* x0, uint16_t* y0, uint16_t* x1, uint16_t* y1,
                                 uint8_t objNum) {
  const Clip_Obj_TypeDef& r = ClipObjects[objNum];
  uint16_t px0 = *x0, py0 = *y0, px1 = *x1, py1 = *y1;
  const uint8_t c0 = outcode(r, px0, py0), c1 = outcode(r, px1, py1);
  if (px0 == px1 && py0 == py1) return c0 == 0 ? SET : RESET;
  if (c0 & c1) return RESET;
  if (c0 == 0 && c1 == 0) return SET;
  const uint8_t outer = c0 != 0 ? c0 : c1;
  uint16_t& mx = c0 != 0 ? px1 : px0;
  uint16_t& my = c0 != 0 ? py1 : py0;
  if (outer & kLeft)
    mx = r.X_Left;
  else if (outer & kRight)
    mx = r.X_Right;
  else if (outer & kBelow)
    my = r.Y_Down;
  else
    my = r.Y_Up;
  *x0 = px0;
  *y0 = py0;
  *x1 = px1;
  *y1 = py1;
  return RESET;
}

// Cohen-Sutherland towards the inside: each pass moves an outer end point
// onto the edge it lies beyond, at the segment's true crossing.
FlagStatus CS_ClipLine_Out_Window(uint16_t* x0, uint16_t* y0, uint16_t* x1, uint16_t* y1,
                                  uint8_t objNum) {
  const Clip_Obj_TypeDef& r = ClipObjects[objNum];
  int32_t ax = *x0, ay = *y0, bx = *x1, by = *y1;
  // Each pass clears one outcode bit of one point; eight passes cover both.
  for (int pass = 0; pass < 8; ++pass) {
    const uint8_t ca = outcode(r, ax, ay), cb = outcode(r, bx, by);
    if ((ca | cb) == 0) {
      *x0 = static_cast<uint16_t>(ax);
      *y0 = static_cast<uint16_t>(ay);
      *x1 = static_cast<uint16_t>(bx);
      *y1 = static_cast<uint16_t>(by);
      return RESET;
    }
    if (ca & cb) return SET;
    const bool move_a = ca != 0;
    const uint8_t c = move_a ? ca : cb;
    int32_t x, y;
    if (c & kAbove) {
      y = r.Y_Up;
      x = ax + (bx - ax) * (y - ay) / (by - ay);
    } else if (c & kBelow) {
      y = r.Y_Down;
      x = ax + (bx - ax) * (y - ay) / (by - ay);
    } else if (c & kRight) {
      x = r.X_Right;
      y = ay + (by - ay) * (x - ax) / (bx - ax);
    } else {
      x = r.X_Left;
      y = ay + (by - ay) * (x - ax) / (bx - ax);
    }
    if (move_a) {
      ax = x;
      ay = y;
    } else {
      bx = x;
      by = y;
    }
  }
  return SET;
}
