// Must link: the firmware formats numbers with the C library and uses single-precision
// square root and sine.
#include <cmath>
#include <cstdio>
#include <cstring>

char text[48];
volatile int number = 42;
volatile float angle = 0.5f;

// Linked beside the whole image, kept by the linker as an extra root.
extern "C" void zelvik3_probe(void) {
  std::sprintf(text, "%d %hd %d.%d 0x%02X", number, static_cast<short>(number), number, number,
               static_cast<unsigned>(number));
  text[0] = static_cast<char>(std::strlen(text) + std::sqrt(angle) + std::sin(angle));
}
