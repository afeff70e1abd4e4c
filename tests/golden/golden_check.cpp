// zelvik3-golden-check ACTUAL.png NAME: compares an image made by another test
// with tests/golden/ref/NAME.png. Exit 0 on a match, 1 otherwise, 2 for bad usage.
#include <cstdio>

#include "golden.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zelvik3-golden-check ACTUAL.png NAME\n");
    return 2;
  }
  const ::testing::AssertionResult r = golden::matches(argv[1], argv[2]);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.message());
    return 1;
  }
  return 0;
}
