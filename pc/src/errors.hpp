// Failures the program reports, each with its own exit status.
#pragma once

#include <stdexcept>
#include <string>

namespace zelvik3::pc {

enum class ExitStatus : int {
  ok = 0,
  failure = 1,    // local trouble: an output file, the state file
  usage = 2,      // bad command line
  port = 3,       // the port is missing, busy, not a serial port or went away
  timeout = 4,    // the scope did not answer in time
  bad_reply = 5,  // the scope's answer was damaged or not the expected one
  refused = 6,    // the scope answered with an error reply
};

class PcError : public std::runtime_error {
 public:
  PcError(ExitStatus status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  ExitStatus status() const { return status_; }

 private:
  ExitStatus status_;
};

}  // namespace zelvik3::pc
