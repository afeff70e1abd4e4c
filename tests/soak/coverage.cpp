/*
 * Keeps one bit set per category of firmware state and turns the sets into text for progress
 * lines, the final summary and merging of runs. The constructor fixes the categories and their
 * labels, and a value's bit number is the index of its label. Sampling reads the firmware's
 * globals and passes each value through a range check that sets the bit; bits are never cleared,
 * so the sets only grow. The formatting methods just read them. The menu table must keep its
 * order, since screen bits and button bits are both numbered from it.
 */
#include "coverage.h"

#include <array>
#include <bit>
#include <cstdio>

#include "Analog.h"
#include "Measurments.h"
#include "Processing_and_output.h"
#include "Quick_Menu.h"
#include "Trig_Menu.h"
#include "User_Interface.h"
#include "gInterface_MENU.h"
#include "main.h"

namespace soak {

namespace {

struct NamedMenu {
  const Menu_Struct_TypeDef* menu;
  const char* name;
};
const std::array<NamedMenu, 7> kMenus{{
    {&gInterfaceMenu, "main"},
    {&TrigMenu, "TrigMenu"},
    {&DigitTrigMenu, "DigitTrigMenu"},
    {&QuickMenu, "QuickMenu"},
    {&ChannelA_Menu, "ChannelA_Menu"},
    {&ChannelB_Menu, "ChannelB_Menu"},
    {&MeasMenu, "MeasMenu"},
}};
constexpr const char* kTrigPositionMode = "trigger position mode";

// Indexes into cats_, so the order must match the initializer list in the constructor; an entry
// added to one alone would credit values to the wrong category.
enum Cat {
  kScreens,
  kButtons,
  kDrawing,
  kSweepMode,
  kSource,
  kAnalogTrig,
  kDigitalTrig,
  kPanels,
  kRunHold,
  kTimeBase,
  kMagnified,
  kVdivA,
  kVdivB,
  kCouplingA,
  kCouplingB,
  kMeasSet,
};

// Panels by the clip identifiers they register, plus the unclipped
// measurement panel.
constexpr std::array<std::pair<int, const char*>, 3> kPanelClips{{
    {2, "trigger info strip"},
    {5, "colour picker"},
    {6, "zero correction panel"},
}};

// Labels "0" to "n-1", so a setting's raw index is its own bit number: numbered(12) accepts 0 to
// 11.
std::vector<std::string> numbered(int n) {
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) v.push_back(std::to_string(i));
  return v;
}

}  // namespace

int Coverage::Category::reached() const { return std::popcount(seen); }

std::string current_screen(void (*key_handler)(void)) {
  // Tested before the menus, so the mode wins over whichever menu pMenu points at.
  if (key_handler == Change_Trig_X_Y_onMainMenu) return kTrigPositionMode;
  for (const auto& m : kMenus)
    if (m.menu == pMenu) return m.name;
  return "unknown";
}

Coverage::Coverage() {
  std::vector<std::string> screens;
  for (const auto& m : kMenus) screens.push_back(m.name);
  screens.push_back(kTrigPositionMode);
  std::vector<std::string> buttons;
  // MaxButton is the last valid index, not a count, hence the <=. All buttons share one 64-bit
  // set, so their sum over the menus must not exceed 64.
  for (const auto& m : kMenus)
    for (int i = 0; i <= m.menu->MaxButton; ++i)
      buttons.push_back(std::string(m.name) + "." + std::to_string(i));
  cats_ = {
      {"screens", screens},
      {"buttons", buttons},
      {"drawing modes", {"points", "linear", "min/max"}},
      {"sweep modes", {"NONE", "NORM", "SING"}},
      {"trigger sources", {"Sync A", "Sync B", "Digital"}},
      {"analog trigger modes", {"Rise", "Fall", "IN Win", "OUT Win"}},
      {"digital trigger modes", {"Cond", "Diff", "C or D", "C and D"}},
      {"panels",
       {"measurement panel", "trigger info strip", "colour picker", "zero correction panel"}},
      {"run/hold", {"HOLD", "RUN"}},
      {"time bases", numbered(21)},
      {"magnified", {"x1", "125ns", "50ns", "25ns"}},
      {"V/div A", numbered(12)},
      {"V/div B", numbered(12)},
      {"coupling A", {"off", "AC", "DC"}},
      {"coupling B", {"off", "AC", "DC"}},
      {"measurement sets", {"set 1", "set 2"}},
  };
}

void Coverage::mark(int cat, int value) {
  // Out-of-range values are dropped silently: a time base of 21 has no label among 0 to 20 and
  // sets nothing. The 1ull keeps shifts above 31 valid.
  if (value >= 0 && value < cats_[cat].total()) cats_[cat].seen |= 1ull << value;
}

void Coverage::sample(uint32_t clip_ids, void (*key_handler)(void)) {
  for (size_t i = 0; i < kMenus.size(); ++i)
    if (kMenus[i].menu == pMenu) mark(kScreens, static_cast<int>(i));
  // Bit 7, after the seven menus; the menu pMenu points at is marked in the same sample.
  if (key_handler == Change_Trig_X_Y_onMainMenu) mark(kScreens, static_cast<int>(kMenus.size()));

  // Offset of a menu's first button, advanced past menus that don't match too. With MaxButton 8 in
  // the first menu, the second starts at bit 9. This relies on MaxButton staying as it was when
  // the labels were built.
  int base = 0;
  for (const auto& m : kMenus) {
    if (m.menu == pMenu)
      for (int i = 0; i <= m.menu->MaxButton; ++i)
        if (m.menu->Buttons[i] == btn) mark(kButtons, base + i);
    base += m.menu->MaxButton + 1;
  }

  mark(kDrawing, InterpolationMODE);
  mark(kSweepMode, gOSC_MODE.oscSync);
  mark(kSource, gOSC_MODE.oscSYNC_Sourse);
  // The same mode number means different things by source: mode 2 is "C or D" for source 2 and "IN
  // Win" otherwise.
  mark(gOSC_MODE.oscSYNC_Sourse == 2 ? kDigitalTrig : kAnalogTrig, gOSC_MODE.oscSyncMode);
  if (gOSC_MODE.autoMeasurments == 1) mark(kPanels, 0);
  // Bit 0 is the measurement panel, so table entries shift by one: clip 5, at index 1, sets bit 2.
  for (size_t i = 0; i < kPanelClips.size(); ++i)
    if (clip_ids & (1u << kPanelClips[i].first)) mark(kPanels, static_cast<int>(i + 1));
  mark(kRunHold, gOSC_MODE.Condition);
  mark(kTimeBase, sweep_indx);
  mark(kMagnified, Swip_Scale == 1 ? 0 : Swip_Scale == 2 ? 1 : Swip_Scale == 5 ? 2 : 3);
  mark(kVdivA, INFO_A.Div);
  mark(kVdivB, INFO_B.Div);
  mark(kCouplingA, gChannel_A.INDX);
  mark(kCouplingB, gChannel_B.INDX);
  // The set counts only while measurements are switched on.
  if (gOSC_MODE.autoMeasurments == 1)
    mark(kMeasSet, MeasurmentsFunc == All_Measurments_Menu_2 ? 1 : 0);
}

std::string Coverage::brief() const {
  std::string s;
  for (const auto& c : cats_) {
    if (!s.empty()) s += ", ";
    s += c.name + " " + std::to_string(c.reached()) + "/" + std::to_string(c.total());
  }
  return s;
}

std::string Coverage::report() const {
  std::string s;
  for (const auto& c : cats_) {
    s += "  " + c.name + ": " + std::to_string(c.reached()) + "/" + std::to_string(c.total());
    std::string missing;
    // Labels "group.n" (the buttons) are told per group.
    std::string group;
    int in_group = 0, reached_in_group = 0;
    // Ends the current group's tally, such as "main 3/9", and resets the counters. The zero check
    // covers the first label, when no group is open yet, and categories without dotted labels.
    auto close_group = [&] {
      if (in_group == 0) return;
      missing += (missing.empty() ? "" : ", ") + group + " " + std::to_string(reached_in_group) +
                 "/" + std::to_string(in_group);
      in_group = reached_in_group = 0;
    };
    for (int i = 0; i < c.total(); ++i) {
      const bool seen = (c.seen & (1ull << i)) != 0;
      const auto dot = c.labels[i].find('.');
      if (dot != std::string::npos) {
        const std::string g = c.labels[i].substr(0, dot);
        if (g != group) {
          close_group();
          group = g;
        }
        ++in_group;
        reached_in_group += seen ? 1 : 0;
      } else if (!seen) {
        missing += (missing.empty() ? "" : ", ") + c.labels[i];
      }
    }
    // The last group has no following label to close it.
    close_group();
    if (!missing.empty())
      s += c.labels[0].find('.') != std::string::npos ? " (" + missing + ")"
                                                      : " (not reached: " + missing + ")";
    s += "\n";
  }
  return s;
}

std::string Coverage::bits() const {
  std::string s;
  char buf[96];
  for (const auto& c : cats_) {
    // With bits 0 and 2 of eight screens seen, this gives "screens=5/8".
    std::snprintf(buf, sizeof buf, "%s%s=%llu/%d", s.empty() ? "" : ";", c.name.c_str(),
                  static_cast<unsigned long long>(c.seen), c.total());
    s += buf;
  }
  return s;
}

bool Coverage::complete() const {
  for (const auto& c : cats_)
    if (c.reached() != c.total()) return false;
  return true;
}

}  // namespace soak
