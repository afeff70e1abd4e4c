// Must not link: the device has no heap.
#include <cstdlib>

void* volatile kept;

int main(void) {
  kept = std::malloc(16);
  kept = new int(3);
  for (;;) {
  }
}
