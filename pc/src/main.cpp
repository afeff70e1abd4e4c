#include <iostream>
#include <unistd.h>

#include "cli.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return zelvik3::pc::run_cli(args, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
}
