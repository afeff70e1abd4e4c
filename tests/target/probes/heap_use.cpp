// Must not link: the device has no heap.
#include <cstdlib>

void* volatile kept;

// Linked beside the whole image, kept by the linker as an extra root.
extern "C" void zelvik3_probe(void) {
  kept = std::malloc(16);
  kept = new int(3);
}
