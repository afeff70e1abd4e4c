// The soak's window rule against the firmware's own clip table and menus.
#include "window_guard.h"

#include <gtest/gtest.h>

#include "Clip.h"
#include "Trig_Menu.h"

namespace {

// Key handlers take no arguments, so the guard and the pixel to draw reach them through these
// globals.
soak::WindowGuard* g_guard = nullptr;
int g_x = 0, g_y = 0;

void draw_inside_handler() { g_guard->pixel(g_x, g_y); }
void second_handler() {}
// Overwrites the wrapper while the wrapper is still on the stack, the case that the rewrap after
// the real handler returns has to catch.
void swapping_handler() { pMNU = second_handler; }
void open_trig_menu_unprotected() { pMenu = &TrigMenu; }
// Rectangle and identifier have to equal the menu's own Coord and ClipObjIndx, or the guard's
// check finds no matching slot and reports.
void open_trig_menu() {
  pMenu = &TrigMenu;
  Set_New_ClipObject(290, 19, 371, 126, IN_OBJECT, 1);
}

class WindowGuardTest : public ::testing::Test {
 protected:
  // The clip table, its count and the active menu are firmware globals that outlive a test, so
  // each test starts with them emptied. gInterfaceMenu is exempt from the guard's menu check.
  void SetUp() override {
    saved_ = pMNU;
    for (auto& obj : ClipObjects) obj = {};
    NumOfActiveClipObjects = 0;
    gClipState = DISABLE;
    pMenu = &gInterfaceMenu;
  }
  void TearDown() override {
    delete guard_;
    g_guard = nullptr;
    pMNU = saved_;
    pMenu = &gInterfaceMenu;
  }
  // The handler goes in before the guard is built, because the constructor takes whatever pMNU
  // holds as the real one.
  void make(void (*handler)(void)) {
    pMNU = handler;
    guard_ = new soak::WindowGuard(nullptr);
    g_guard = guard_;
    guard_->on_violation([this](const soak::Violation&) { ++violations_; });
  }
  soak::WindowGuard* guard_ = nullptr;
  int violations_ = 0;
  void (*saved_)(void) = nullptr;
};

struct PixelCase {
  int x, y;
  bool violates;
};

TEST_F(WindowGuardTest, PixelsOutsideHandlersMustMissOpenWindowsEdgesIncluded) {
  make(second_handler);
  ASSERT_EQ(Set_New_ClipObject(100, 50, 200, 150, IN_OBJECT, 4), SUCCESS);
  // Two corners and a point on the right edge count as inside; 99, 201, 49 and 151 each lie one
  // pixel beyond an edge.
  const PixelCase cases[] = {
      {100, 50, true},   {200, 150, true}, {150, 100, true},  {99, 50, false},
      {201, 150, false}, {150, 49, false}, {150, 151, false}, {0, 0, false},
  };
  for (const auto& c : cases) {
    violations_ = 0;
    guard_->pixel(c.x, c.y);
    EXPECT_EQ(violations_, c.violates ? 1 : 0) << "pixel (" << c.x << ", " << c.y << ")";
  }
  // Later cases violate too, but first() keeps the earliest, which is the (100, 50) corner.
  ASSERT_NE(guard_->first(), nullptr);
  EXPECT_EQ(guard_->first()->x, 100);
  EXPECT_EQ(guard_->first()->y, 50);
}

TEST_F(WindowGuardTest, ClosedWindowsAndKeyHandlersMayDrawThere) {
  make(draw_inside_handler);
  ASSERT_EQ(Set_New_ClipObject(100, 50, 200, 150, IN_OBJECT, 4), SUCCESS);
  g_x = 150;
  g_y = 100;
  // Goes through the wrapper, so the depth is 1 while the handler stores its pixel.
  pMNU();
  EXPECT_EQ(violations_, 0);
  EXPECT_EQ(guard_->handler_calls(), 1u);
  ASSERT_EQ(Clear_ClipObject(4), SUCCESS);
  guard_->pixel(150, 100);
  EXPECT_EQ(violations_, 0);
  // The bit was set by the pixel inside the handler, and clearing the object does not take it
  // back.
  EXPECT_EQ(guard_->seen_clip_ids(), 1u << 4);
}

// The trigger info strip's rectangle reaches onto the trace area's top frame
// row (221), where the measurement cursors put their ticks.
TEST_F(WindowGuardTest, TheTraceAreaFrameBelongsToNoWindow) {
  make(second_handler);
  ASSERT_EQ(Set_New_ClipObject(12, 204, 398, 221, IN_OBJECT, 2), SUCCESS);
  const PixelCase cases[] = {{48, 221, false}, {48, 220, true}, {12, 204, true}, {398, 210, true}};
  for (const auto& c : cases) {
    violations_ = 0;
    guard_->pixel(c.x, c.y);
    EXPECT_EQ(violations_, c.violates ? 1 : 0) << "pixel (" << c.x << ", " << c.y << ")";
  }
}

// A slot the count has forgotten is still an open window.
TEST_F(WindowGuardTest, ReadsTheTableNotTheCount) {
  make(second_handler);
  ASSERT_EQ(Set_New_ClipObject(100, 50, 200, 150, IN_OBJECT, 4), SUCCESS);
  NumOfActiveClipObjects = 0;
  gClipState = DISABLE;
  guard_->pixel(150, 100);
  EXPECT_EQ(violations_, 1);
}

TEST_F(WindowGuardTest, FollowsTheHandlerTheFirmwareInstalls) {
  make(swapping_handler);
  pMNU();
  // handler() gives the wrapped function, while pMNU itself points at the wrapper again.
  EXPECT_EQ(guard_->handler(), second_handler);
  EXPECT_NE(pMNU, second_handler);
  pMNU();
  EXPECT_EQ(guard_->handler_calls(), 2u);
  // Installed outside a handler: wrapped on the next look.
  pMNU = swapping_handler;
  guard_->rewrap();
  EXPECT_EQ(guard_->handler(), swapping_handler);
}

TEST_F(WindowGuardTest, AClippingMenuMustBeRegisteredOnceItsHandlerReturns) {
  make(open_trig_menu_unprotected);
  pMNU();
  EXPECT_EQ(violations_, 1);
  ASSERT_NE(guard_->first(), nullptr);
  EXPECT_NE(guard_->first()->what.find("TrigMenu"), std::string::npos);
}

TEST_F(WindowGuardTest, ARegisteredClippingMenuPasses) {
  make(open_trig_menu);
  pMNU();
  EXPECT_EQ(violations_, 0);
}

}  // namespace
