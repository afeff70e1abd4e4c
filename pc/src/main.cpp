/*
 * Passes the arguments after the program name to run_cli, frees the drawing caches once it
 * returns, then exits with its status.
 */
#include <iostream>
#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define STDERR_FILENO 2
#else
#include <unistd.h>
#endif

#include "cli.hpp"
#include "plot.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const int status = zelvik3::pc::run_cli(args, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
  zelvik3::pc::release_plot_caches();
  return status;
}
