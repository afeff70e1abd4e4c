// The host link's data requests on the flash image, in virtual time: for
// 1,024 and 4,096 samples at the fastest time base, the time from the end of
// the request's last byte to the end of the data frame's last byte, against
// the frame's own time on the line (its bytes at ten bits each). The scope is
// put into PC mode and set up over the link as the PC program does, then each
// request follows the last reply 1-2 ms after it, or a further pause later.
//
//   zelvik3_bench_host_link [Zelvik3.elf] [--json FILE]
//       (default image: $ZELVIK3_IMAGE, else the target build's)
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_image.h"
#include "bench_json.h"
#include "elf_image.h"
#include "expect.h"
#include "image_runner.h"
#include "link_frame.h"
#include "model_hooks.h"
#include "board/scope_board.h"
#include "script.h"
#include "temp_dir.h"
#include "timeline.h"

namespace {

struct Case {
  const char* key;
  uint32_t samples;
  const char* gap;  // the PC's further pause between a reply and the next request
};
const Case kCases[] = {
    {"1k", 1024, "0ms"},
    {"1k_after_20ms", 1024, "20ms"},
    {"4k", 4096, "0ms"},
};
constexpr int kRequests = 6;  // the first is left out: it follows the set-up
constexpr double kGoal = 0.95;

std::string send(const std::vector<uint8_t>& frame) {
  std::string s = "send";
  char b[4];
  for (uint8_t v : frame) {
    std::snprintf(b, sizeof b, " %02X", v);
    s += b;
  }
  return s + "\n";
}

struct Byte {
  bool tx;
  board::Time begin, end;
  uint8_t value;
};

struct Result {
  bool ok = false;
  double request_to_last_ms = 0, frame_ms = 0;
  int replies = 0;
};

Result run_case(const emu::ElfImage& image, const std::string& seed, const Case& c) {
  Result r;
  board::ScopeBoard board;
  sim::ModelHooks hooks(board);
  sim::Timeline timeline(board, hooks, std::filesystem::temp_directory_path().string());
  std::string error;
  auto runner = emu::ImageRunner::create(board, image, error);
  if (!runner) {
    std::printf("  %s\n", error.c_str());
    return r;
  }
  board.set_end_handler([&](int, const std::string&) { runner->stop(); });
  board.set_complaint_handler([&](const std::string& m) {
    std::printf("  a device model complained: %s\n", m.c_str());
  });
  std::vector<Byte> bytes;
  board.usart1().set_frame_observer([&](bool tx, board::Time begin, double bit, uint8_t v) {
    bytes.push_back({tx, begin, begin + static_cast<board::Time>(10 * bit + 0.5), v});
  });
  const uint32_t field = c.samples << 6;
  const auto request = link_frame(0x30, {static_cast<uint8_t>(field >> 16),
                                         static_cast<uint8_t>(field >> 8),
                                         static_cast<uint8_t>(field), 0});
  // The frame's bytes: header 3, size and channel 4, the samples, the CRC.
  const double frame_bytes = 3 + 4 + c.samples + 1;
  const double reply_ms = frame_bytes * 10 / 921600.0 * 1e3;
  char wait[64];
  // The frame and 3 ms: the next request comes 1-2 ms after the reply.
  std::snprintf(wait, sizeof wait, "wait %dms\n", static_cast<int>(reply_ms + 3.5));
  std::string script = "wait 7s\n" + send(link_frame(0x81, {0x5A, 0xA5})) + "wait 300ms\n" +
                       send(link_frame(0x25, {0})) + "wait 30ms\n";
  for (int i = 0; i < kRequests; ++i) {
    script += send(request) + wait;
    if (std::string(c.gap) != "0ms") script += std::string("wait ") + c.gap + "\n";
  }
  script += "wait 20ms\n";
  sim::ParsedScript parsed = sim::parse_script(script);
  if (parsed.error) {
    std::printf("  bad script: %s\n", parsed.error->describe().c_str());
    return r;
  }
  if (std::string e = hooks.open_eeprom_image(seed); !e.empty()) {
    std::printf("  %s\n", e.c_str());
    return r;
  }
  timeline.schedule(std::move(parsed.commands), true);
  runner->run();

  // Each request's last byte received, then the last byte sent before the
  // next request begins (the data frame's CRC).
  std::vector<size_t> request_ends;
  for (size_t i = 0; i + request.size() <= bytes.size(); ++i) {
    bool match = true;
    for (size_t k = 0; k < request.size() && match; ++k)
      match = !bytes[i + k].tx && bytes[i + k].value == request[k];
    if (match) request_ends.push_back(i + request.size() - 1);
  }
  double sum = 0;
  for (size_t n = 1; n < request_ends.size(); ++n) {
    const board::Time asked = bytes[request_ends[n]].end;
    const board::Time next =
        n + 1 < request_ends.size() ? bytes[request_ends[n + 1] - request.size() + 1].begin
                                    : board.clock().now();
    board::Time last = 0;
    size_t sent = 0;
    for (const Byte& b : bytes)
      if (b.tx && b.begin >= asked && b.begin < next) last = b.end, ++sent;
    // The data frame follows the request's own reply.
    if (sent < static_cast<size_t>(frame_bytes)) {
      std::printf("  request %zu: %zu bytes sent, %g at least expected\n", n, sent, frame_bytes);
      return r;
    }
    sum += static_cast<double>(last - asked) / board::kUnitsPerSecond * 1e3;
    ++r.replies;
  }
  r.ok = r.replies == kRequests - 1;
  r.request_to_last_ms = r.replies ? sum / r.replies : 0;
  r.frame_ms = reply_ms;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path, json_path;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--json" && i + 1 < argc)
      json_path = argv[++i];
    else
      path = a;
  }
  const auto image = bench::load_image("zelvik3_bench_host_link", path);
  if (!image) return 1;
  auto record = bench::calibrated_record("zelvik3_bench_host_link");
  if (!record) return 1;
  std::vector<uint8_t>& calibrated = *record;
  std::string dir = support::temp_template("zelvik3-host-link-bench");
  if (mkdtemp(dir.data()) == nullptr) {
    std::fprintf(stderr, "zelvik3_bench_host_link: cannot make a temporary folder %s\n",
                 dir.c_str());
    return 1;
  }
  const std::string seed = dir + "/calibrated.eeprom";
  {
    calibrated.resize(board::Eeprom::kSize, 0xFF);
    std::ofstream out(seed, std::ios::binary);
    out.write(reinterpret_cast<const char*>(calibrated.data()),
              static_cast<std::streamsize>(calibrated.size()));
  }
  std::printf("image: %s\n", path.c_str());
  bool ok = true;
  std::string json = "{\"bench\": \"host_link\", \"cases\": [";
  for (const Case& c : kCases) {
    const Result r = run_case(*image, seed, c);
    const double share = r.request_to_last_ms > 0 ? r.frame_ms / r.request_to_last_ms : 0;
    std::printf("%-14s %5u samples, pause %-4s: request to last byte %6.2f ms, frame %6.2f ms, "
                "%5.1f %% of the line rate (%d replies): %s\n",
                c.key, c.samples, c.gap, r.request_to_last_ms, r.frame_ms, 100 * share, r.replies,
                !r.ok ? "FAILED" : share >= kGoal ? "met" : "MISSED");
    ok = ok && r.ok;
    json += std::string(&c == kCases ? "" : ", ") + "{\"case\": " + bench::json_text(c.key) +
            ", \"request_to_last_ms\": " + bench::json_number(r.request_to_last_ms, 3) +
            ", \"frame_ms\": " + bench::json_number(r.frame_ms, 3) +
            ", \"share\": " + bench::json_number(share, 4) + "}";
  }
  std::filesystem::remove_all(dir);
  json += "]}\n";
  if (!json_path.empty()) std::ofstream(json_path) << json;
  return ok ? 0 : 1;
}
