/*
 * Checks the rectangles that hide or confine drawing, by registering them and asking what is left
 * of points and line segments. Set_New_ClipObject fills a slot of ClipObjects and Clear_ClipObject
 * frees it by identifier; both keep NumOfActiveClipObjects and gClipState in step with that table.
 * Verify_Clip_Point and Verify_Clip_Line answer SET for hidden, and the line check also shortens
 * the segment it is given. The slot indices and counts expected here hold only if a test starts
 * with an empty table.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Clip.h"
#include "fixture.h"

namespace {

struct Segment {
  uint16_t x0, y0, x1, y1;
  bool operator==(const Segment&) const = default;
};

// GoogleTest finds this by argument type, so a failed comparison prints the coordinates instead of
// raw bytes.
void PrintTo(const Segment& s, std::ostream* os) {
  *os << "(" << s.x0 << ", " << s.y0 << ")-(" << s.x1 << ", " << s.y1 << ")";
}

class ClipTest : public FirmwareTest {
 protected:
  // Hands over the addresses of the ends, so the segment is rewritten in place: a test that needs
  // the input afterwards must clip a copy.
  static FlagStatus Clip(Segment& s) { return Verify_Clip_Line(&s.x0, &s.y0, &s.x1, &s.y1); }
};

TEST_F(ClipTest, PointsOnEveryEdgeAreHiddenOneOutsideAreVisible) {
  ASSERT_EQ(Set_New_ClipObject(100, 50, 200, 150, IN_OBJECT, 1), SUCCESS);
  struct Case {
    uint16_t x, y;
    FlagStatus hidden;
  };
  // Both limits belong to the rectangle: columns 100 to 200 and rows 50 to 150 are hidden, so 99
  // and 201 are the first visible columns.
  const Case cases[] = {
      {100, 50, SET},    {200, 150, SET},  {100, 150, SET},   {200, 50, SET},  {150, 50, SET},
      {150, 150, SET},   {100, 100, SET},  {200, 100, SET},   {150, 100, SET}, {99, 100, RESET},
      {201, 100, RESET}, {150, 49, RESET}, {150, 151, RESET}, {99, 49, RESET}, {201, 151, RESET},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Verify_Clip_Point(c.x, c.y), c.hidden) << c.x << ", " << c.y;
}

TEST_F(ClipTest, NothingIsHiddenWithoutObjects) {
  EXPECT_EQ(Verify_Clip_Point(0, 0), RESET);
  Segment s{150, 20, 150, 180};
  EXPECT_EQ(Clip(s), RESET);
  EXPECT_EQ(s, (Segment{150, 20, 150, 180}));
}

TEST_F(ClipTest, RefusedRegistrationsChangeNothing) {
  struct Case {
    uint16_t x0, y0, x1, y1;
    uint8_t id;
  };
  const Case refused[] = {
      {10, 10, 20, 20, 0},  // identifier 0
      {20, 10, 20, 20, 1},  // no width
      {10, 20, 20, 20, 1},  // no height
      {30, 10, 20, 20, 1},  // inverted
      {10, 30, 20, 20, 1},
  };
  for (const Case& c : refused) {
    // Each refusal is checked against a table that is still empty, so a call that wrote the slot
    // or the count before rejecting its arguments would fail here.
    EXPECT_EQ(Set_New_ClipObject(c.x0, c.y0, c.x1, c.y1, IN_OBJECT, c.id), ERROR);
    EXPECT_EQ(NumOfActiveClipObjects, 0);
    EXPECT_EQ(gClipState, DISABLE);
    EXPECT_EQ(ClipObjects[0].State, DISABLE);
  }
  EXPECT_EQ(Clear_ClipObject(0), ERROR);
}

TEST_F(ClipTest, AFifthObjectIsRefused) {
  // The four rectangles are identical, which is allowed: only the identifiers have to differ. The
  // fifth has a new identifier and valid corners, so the full table is the only reason left to
  // refuse it.
  for (uint8_t id = 1; id <= 4; ++id)
    EXPECT_EQ(Set_New_ClipObject(0, 0, 10, 10, IN_OBJECT, id), SUCCESS);
  EXPECT_EQ(Set_New_ClipObject(0, 0, 10, 10, IN_OBJECT, 5), ERROR);
  EXPECT_EQ(NumOfActiveClipObjects, 4);
}

// Mended: every slot in use is consulted, not only slots up to the count.
TEST_F(ClipTest, AnObjectAboveFreedSlotsStillHides) {
  ASSERT_EQ(Set_New_ClipObject(0, 0, 10, 10, IN_OBJECT, 1), SUCCESS);
  ASSERT_EQ(Set_New_ClipObject(20, 0, 30, 10, IN_OBJECT, 2), SUCCESS);
  ASSERT_EQ(Set_New_ClipObject(100, 50, 200, 150, IN_OBJECT, 3), SUCCESS);
  EXPECT_EQ(Clear_ClipObject(1), SUCCESS);
  EXPECT_EQ(Clear_ClipObject(2), SUCCESS);
  // The count is now 1 while the remaining object sits in slot 2. A search bounded by the count
  // would look at slot 0 only and miss it.
  EXPECT_EQ(NumOfActiveClipObjects, 1);
  EXPECT_EQ(ClipObjects[2].NumInd, 3);
  EXPECT_EQ(Verify_Clip_Point(150, 100), SET);
  EXPECT_EQ(Verify_Clip_Point(5, 5), RESET);
  Segment s{150, 20, 150, 180};
  EXPECT_EQ(Clip(s), RESET);
  EXPECT_EQ(s, (Segment{150, 20, 150, 50}));
  // The freed slots are taken again, lowest first.
  ASSERT_EQ(Set_New_ClipObject(0, 0, 10, 10, IN_OBJECT, 4), SUCCESS);
  EXPECT_EQ(ClipObjects[0].NumInd, 4);
}

// Mended: an identifier registered in any slot is refused, also behind a
// free slot.
TEST_F(ClipTest, AnIdentifierIsRegisteredOnlyOnce) {
  ASSERT_EQ(Set_New_ClipObject(0, 0, 10, 10, IN_OBJECT, 1), SUCCESS);
  ASSERT_EQ(Set_New_ClipObject(20, 0, 30, 10, IN_OBJECT, 2), SUCCESS);
  ASSERT_EQ(Clear_ClipObject(1), SUCCESS);  // slot 0 free, 2 sits in slot 1
  // The search for a duplicate has to go on past the free slot 0. Stopping there would store
  // identifier 2 twice, and one removal would leave a second copy hiding pixels.
  EXPECT_EQ(Set_New_ClipObject(40, 0, 50, 10, IN_OBJECT, 2), ERROR);
  EXPECT_EQ(NumOfActiveClipObjects, 1);
  EXPECT_EQ(ClipObjects[0].State, DISABLE);
  // One removal then frees it for good.
  EXPECT_EQ(Clear_ClipObject(2), SUCCESS);
  EXPECT_EQ(gClipState, DISABLE);
  EXPECT_EQ(Verify_Clip_Point(25, 5), RESET);
}

TEST_F(ClipTest, ClearingTheLastObjectDisablesClipping) {
  ASSERT_EQ(Set_New_ClipObject(0, 0, 10, 10, IN_OBJECT, 7), SUCCESS);
  EXPECT_EQ(gClipState, ENABLE);
  // An unknown identifier counts as success as long as other objects are registered; compare the
  // ERROR for an empty table below.
  EXPECT_EQ(Clear_ClipObject(9), SUCCESS);  // not registered: nothing changes
  EXPECT_EQ(NumOfActiveClipObjects, 1);
  EXPECT_EQ(Clear_ClipObject(7), SUCCESS);
  EXPECT_EQ(NumOfActiveClipObjects, 0);
  EXPECT_EQ(gClipState, DISABLE);
  // A freed slot goes back to the IN_OBJECT line clipper.
  EXPECT_EQ(ClipObjects[0].pClipLine, &CS_ClipLine_IN_Window);
  // The count disagreeing with an empty table is repaired and reported.
  NumOfActiveClipObjects = 2;
  gClipState = ENABLE;
  EXPECT_EQ(Clear_ClipObject(7), ERROR);
  EXPECT_EQ(gClipState, DISABLE);
}

TEST_F(ClipTest, SegmentsKeepThePieceOutsideTheRectangle) {
  ASSERT_EQ(Set_New_ClipObject(100, 50, 200, 150, IN_OBJECT, 1), SUCCESS);
  struct Case {
    Segment in, out;
    FlagStatus hidden;
  };
  // A cut end lands on the edge itself, although a point there counts as hidden. When a segment
  // crosses the whole rectangle, only the piece at its first end is kept: rows 20 to 180 become 20
  // to 50, and the same line drawn from 180 down becomes 180 to 150. A hidden segment keeps its
  // ends here.
  const Case cases[] = {
      {{150, 20, 150, 180}, {150, 20, 150, 50}, RESET},
      {{150, 180, 150, 20}, {150, 180, 150, 150}, RESET},
      {{120, 60, 250, 60}, {200, 60, 250, 60}, RESET},
      {{50, 100, 250, 100}, {50, 100, 100, 100}, RESET},
      {{120, 60, 130, 70}, {120, 60, 130, 70}, SET},
      {{10, 10, 20, 20}, {10, 10, 20, 20}, RESET},
      {{150, 100, 150, 100}, {150, 100, 150, 100}, SET},    // one point inside
      {{150, 151, 150, 151}, {150, 151, 150, 151}, RESET},  // one point outside
      {{150, 100, 150, 200}, {150, 150, 150, 200}, RESET},  // from inside upward
      {{100, 50, 200, 50}, {100, 50, 200, 50}, SET},        // along the lower edge
  };
  for (const Case& c : cases) {
    Segment s = c.in;
    EXPECT_EQ(Clip(s), c.hidden) << ::testing::PrintToString(c.in);
    EXPECT_EQ(s, c.out) << ::testing::PrintToString(c.in);
  }
}

TEST_F(ClipTest, SeveralObjectsClipInTurn) {
  ASSERT_EQ(Set_New_ClipObject(100, 50, 200, 150, IN_OBJECT, 1), SUCCESS);
  ASSERT_EQ(Set_New_ClipObject(140, 0, 160, 60, IN_OBJECT, 2), SUCCESS);
  Segment s{150, 20, 150, 100};
  // The first object cuts rows 20 to 100 down to 20 to 50. The second covers rows 0 to 60 and
  // hides that remainder, so the result is SET while the ends still show the first cut.
  EXPECT_EQ(Clip(s), SET);
  EXPECT_EQ(s, (Segment{150, 20, 150, 50}));
  // With the first removed only the second clips.
  ASSERT_EQ(Clear_ClipObject(1), SUCCESS);
  Segment t{150, 20, 150, 100};
  // The start at row 20 now lies inside the remaining object and moves up to its edge at row 60.
  EXPECT_EQ(Clip(t), RESET);
  EXPECT_EQ(t, (Segment{150, 60, 150, 100}));
}

TEST_F(ClipTest, OutObjectShowsOnlyItsInside) {
  ASSERT_EQ(Set_New_ClipObject(100, 50, 200, 150, OUT_OBJECT, 1), SUCCESS);
  EXPECT_EQ(ClipObjects[0].pClipLine, &CS_ClipLine_Out_Window);
  EXPECT_EQ(Verify_Clip_Point(100, 50), RESET);
  EXPECT_EQ(Verify_Clip_Point(150, 100), RESET);
  EXPECT_EQ(Verify_Clip_Point(99, 100), SET);
  EXPECT_EQ(Verify_Clip_Point(150, 151), SET);
  struct Case {
    Segment in, out;
    FlagStatus hidden;
  };
  // Here both ends can be cut. The diagonal has y = x - 50, so it enters at (100, 50) and leaves
  // at (200, 150). The line y = x + 100 reaches row 150 at column 50, still left of the rectangle,
  // so it is hidden although its end column 100 touches the edge.
  const Case cases[] = {
      {{150, 20, 150, 180}, {150, 50, 150, 150}, RESET},
      {{150, 180, 150, 20}, {150, 150, 150, 50}, RESET},
      {{50, 100, 250, 100}, {100, 100, 200, 100}, RESET},
      {{120, 60, 130, 70}, {120, 60, 130, 70}, RESET},
      {{10, 10, 20, 20}, {10, 10, 20, 20}, SET},
      {{10, 100, 90, 100}, {10, 100, 90, 100}, SET},
      {{50, 0, 250, 200}, {100, 50, 200, 150}, RESET},  // the diagonal through both corners
      {{0, 100, 100, 200}, {50, 150, 50, 150}, SET},    // beyond the left edge at its crossing
      {{150, 150, 150, 150}, {150, 150, 150, 150}, RESET},
      {{150, 151, 150, 151}, {150, 151, 150, 151}, SET},
  };
  for (const Case& c : cases) {
    Segment s = c.in;
    const FlagStatus hidden = Clip(s);
    EXPECT_EQ(hidden, c.hidden) << ::testing::PrintToString(c.in);
    // The ends are compared only for visible segments; what a hidden one leaves in its coordinates
    // is not part of this check.
    if (c.hidden == RESET) EXPECT_EQ(s, c.out) << ::testing::PrintToString(c.in);
  }
}

}  // namespace
