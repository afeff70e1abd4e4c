// What a soak run reached: screens, buttons, drawing, trigger and sweep
// modes, panels and settings, read from the firmware's own state after every
// key handler and periodically in between.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace soak {

class Coverage {
 public:
  struct Category {
    std::string name;
    std::vector<std::string> labels;  // one per value the category can take
    uint64_t seen = 0;
    int reached() const;
    int total() const { return static_cast<int>(labels.size()); }
  };

  Coverage();
  // `clip_ids`: bit n set once clip object n was seen registered;
  // `key_handler`: the firmware's active key handler (pMNU is wrapped).
  void sample(uint32_t clip_ids, void (*key_handler)(void));

  // One line: "screens 8/8, buttons 50/50, ...".
  std::string brief() const;
  // One line per category with the values not reached.
  std::string report() const;
  // "screens=BITS/TOTAL;buttons=..." with the reached values as a decimal
  // bit set, for merging the coverage of several runs.
  std::string bits() const;
  // Every category fully reached.
  bool complete() const;
  const std::vector<Category>& categories() const { return cats_; }

 private:
  void mark(int cat, int value);
  std::vector<Category> cats_;
};

// The screen the keys work on now, by the names the report uses.
std::string current_screen(void (*key_handler)(void));

}  // namespace soak
