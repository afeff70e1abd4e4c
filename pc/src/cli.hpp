// The command line of zelvik3-pc.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace zelvik3::pc {

// args excludes the program name. Returns the exit status.
int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            bool err_is_tty);

}  // namespace zelvik3::pc
