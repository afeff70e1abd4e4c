// Temporary files and folders of the tests and tools go under TMPDIR (as the
// test framework or the user set it), never a fixed system folder.
#pragma once
#include <cstdlib>
#include <string>

namespace support {

// "$TMPDIR/<stem>-XXXXXX" (/tmp when TMPDIR is unset or empty), a template
// for mkdtemp or mkstemp.
inline std::string temp_template(const std::string& stem) {
  const char* base = std::getenv("TMPDIR");
  std::string dir = base != nullptr && *base != '\0' ? base : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir + "/" + stem + "-XXXXXX";
}

}  // namespace support
