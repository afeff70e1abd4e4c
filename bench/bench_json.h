// The benchmarks' data for scripts/bench-report.sh: a flat JSON object of
// named figures, written where --json FILE says.
#pragma once
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace bench {

inline std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

inline std::string json_number(double v, int decimals) {
  if (!std::isfinite(v)) return "null";
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// The value of "--json FILE" among the arguments, or "".
inline std::string json_path(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--json") == 0) return argv[i + 1];
  return "";
}

// {"bench": NAME, "figures": {KEY: VALUE, ...}}; false when it could not be written.
inline bool write_figures(const std::string& path, const char* name,
                          const std::vector<std::pair<std::string, double>>& figures) {
  if (path.empty()) return true;
  std::string json = "{\"bench\": " + json_text(name) + ", \"figures\": {";
  for (size_t i = 0; i < figures.size(); ++i)
    json += (i ? ",\n  " : "\n  ") + json_text(figures[i].first) + ": " +
            json_number(figures[i].second, 3);
  json += "\n}}\n";
  std::ofstream out(path);
  out << json;
  if (!out) std::fprintf(stderr, "%s: cannot write %s\n", name, path.c_str());
  return static_cast<bool>(out);
}

}  // namespace bench
