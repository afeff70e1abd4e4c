#include "window_guard.h"

#include <cstdio>

#include "Clip.h"
#include "main.h"

namespace soak {

namespace {
WindowGuard* g_guard = nullptr;

// The trace area's frame: the measurement cursors mark their columns on it,
// and no window paints it (menus clear up to the column inside it, the info
// strip's fill stops below it), though some clip rectangles reach onto it.
bool on_frame(int x, int y) {
  const int l = leftLimit, r = rightLimit, b = lowerLimit + 5, t = upperLimit - 5;
  const bool rows = (y == b || y == t) && x >= l && x <= r;
  const bool columns = (x == l || x == r) && y >= b && y <= t;
  return rows || columns;
}

const char* menu_name(const Menu_Struct_TypeDef* m) {
  if (m == &TrigMenu) return "TrigMenu";
  if (m == &DigitTrigMenu) return "DigitTrigMenu";
  if (m == &QuickMenu) return "QuickMenu";
  if (m == &ChannelA_Menu) return "ChannelA_Menu";
  if (m == &ChannelB_Menu) return "ChannelB_Menu";
  if (m == &MeasMenu) return "MeasMenu";
  if (m == &gInterfaceMenu) return "gInterfaceMenu";
  return "an unknown menu";
}
}  // namespace

WindowGuard::WindowGuard(std::function<void()> on_key) : on_key_(std::move(on_key)) {
  g_guard = this;
  real_ = pMNU;
  pMNU = trampoline;
}

WindowGuard::~WindowGuard() {
  if (pMNU == trampoline) pMNU = real_;
  g_guard = nullptr;
}

void WindowGuard::trampoline() { g_guard->call(); }

void WindowGuard::rewrap() {
  if (pMNU != trampoline) {
    real_ = pMNU;
    pMNU = trampoline;
  }
}

void WindowGuard::call() {
  ++calls_;
  ++depth_;
  real_();
  --depth_;
  // The trigger position mode swaps the handler from inside a handler.
  rewrap();
  if (depth_ == 0) {
    check_active_menu();
    if (on_key_) on_key_();
  }
}

void WindowGuard::check_active_menu() {
  const Menu_Struct_TypeDef* m = pMenu;
  if (m == nullptr || m == &gInterfaceMenu || m->Clip != ENABLE) return;
  for (const Clip_Obj_TypeDef& obj : ClipObjects) {
    if (obj.State == ENABLE && obj.NumInd == m->ClipObjIndx && obj.X_Left == m->Coord[0] &&
        obj.Y_Down == m->Coord[1] && obj.X_Right == m->Coord[2] && obj.Y_Up == m->Coord[3])
      return;
  }
  char buf[160];
  std::snprintf(buf, sizeof buf,
                "%s is open but its window (%u, %u)-(%u, %u) is not registered as clip object %u",
                menu_name(m), m->Coord[0], m->Coord[1], m->Coord[2], m->Coord[3], m->ClipObjIndx);
  report({buf});
}

void WindowGuard::pixel(int x, int y) {
  // The table itself, not gClipState or the count: a slot the count forgot
  // still marks an open window.
  for (const Clip_Obj_TypeDef& obj : ClipObjects) {
    if (obj.State != ENABLE) continue;
    if (obj.NumInd < 32) seen_ids_ |= 1u << obj.NumInd;
    if (depth_ > 0 || on_frame(x, y)) continue;
    if (x < obj.X_Left || x > obj.X_Right || y < obj.Y_Down || y > obj.Y_Up) continue;
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "pixel (%d, %d) stored outside a key handler inside the open window of clip "
                  "object %u, (%u, %u)-(%u, %u), active menu %s",
                  x, y, obj.NumInd, obj.X_Left, obj.Y_Down, obj.X_Right, obj.Y_Up,
                  menu_name(pMenu));
    report({buf, x, y});
    return;
  }
  if (depth_ == 0) ++checked_;
}

void WindowGuard::report(Violation v) {
  if (!has_violation_) {
    has_violation_ = true;
    first_ = v;
  }
  if (on_violation_) on_violation_(v);
}

}  // namespace soak
