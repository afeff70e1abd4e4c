/*
 * Turns the text of an expectation file into checks and judges trace lines and EEPROM bytes
 * against them. Parsing stops at the first bad line, so the error has to be looked at before the
 * checks are used. A TraceJudge takes its lines in the order they were written and keeps its place
 * across several traces; its verdict, read after the last line, gives failures as messages. The
 * helpers at the end read scene scripts and hex images with the same trimming and word splitting
 * as the checks.
 */
#include "expect.h"

#include <charconv>
#include <sstream>

namespace suite {

namespace {

// The result is a view into the caller's text, so that text must outlive it. Dropping '\r' lets
// files with CRLF line ends read the same.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    const size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    // Blanks at the end of the text leave `start` at its end, and this test keeps them from adding
    // an empty word.
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::string_view without_comment(std::string_view line) {
  const size_t hash = line.find('#');
  return trim(hash == std::string_view::npos ? line : line.substr(0, hash));
}

// "0x1f" gives 31 and "25" gives 25. A minus sign is accepted ("-1" gives -1), so callers check
// the range themselves.
std::optional<long> number(std::string_view w) {
  int base = 10;
  if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
    w.remove_prefix(2);
    base = 16;
  }
  long v = 0;
  const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v, base);
  // from_chars stops quietly at the first character that is no digit, so "12ab" is refused by the
  // `end` test; a value too large for long is refused by `ec`.
  if (ec != std::errc() || end != w.data() + w.size() || w.empty()) return std::nullopt;
  return v;
}

// The device and event words of a trace line, after its time stamp.
bool split_trace_line(std::string_view text, std::string_view& device, std::string_view& event) {
  // "2.500 beep 25" gives device "beep" and event "25". A line with a device but no second space
  // is still accepted, with an empty event.
  const size_t sp1 = text.find(' ');
  if (sp1 == std::string_view::npos) return false;
  const size_t sp2 = text.find(' ', sp1 + 1);
  device =
      text.substr(sp1 + 1, sp2 == std::string_view::npos ? std::string_view::npos : sp2 - sp1 - 1);
  event = sp2 == std::string_view::npos ? std::string_view{} : trim(text.substr(sp2 + 1));
  return true;
}

std::string hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  // The longest piece, a space and "0xff", takes six bytes with its terminator.
  char b[8];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%s0x%02x", out.empty() ? "" : " ", v);
    out += b;
  }
  return out.empty() ? "nothing" : out;
}

}  // namespace

bool LinePattern::matches(std::string_view d, std::string_view e) const {
  if (d != device) return false;
  // substr cuts at the end of a short event, so an event shorter than the prefix just compares
  // unequal.
  return prefix ? e.substr(0, event.size()) == event : e == event;
}

std::string LinePattern::describe() const {
  return "\"" + device + " " + event + (prefix ? "...\"" : "\"");
}

ParseResult parse_expectations(std::string_view text, const std::string& file_name) {
  ParseResult r;
  int line_no = 0;
  size_t pos = 0;
  // Text ending in a newline gives one more, empty line here, which is skipped; `pos` then becomes
  // size + 1 and ends the loop.
  while (pos <= text.size() && r.error.empty()) {
    const size_t nl = text.find('\n', pos);
    const std::string_view raw =
        text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    // Counted before blank and comment lines are skipped, so messages give the line number an
    // editor shows.
    ++line_no;
    const std::string_view line = without_comment(raw);
    if (line.empty()) continue;
    const auto w = words(line);
    // Setting the error also ends the outer loop once this line is done; checks from earlier lines
    // stay in the result.
    auto fail = [&](const std::string& why) {
      r.error = file_name + " line " + std::to_string(line_no) + ": \"" + std::string(line) +
                "\": " + why;
    };
    auto pattern = [&](size_t from, LinePattern& p) {
      if (w.size() < from + 2) {
        fail("needs a device and an event");
        return false;
      }
      p.device = std::string(w[from]);
      std::string event;
      // The words are joined again with single blanks, so extra spacing in the file does not
      // matter, but the trace itself must use single blanks to match.
      for (size_t i = from + 1; i < w.size(); ++i)
        event += (i > from + 1 ? " " : "") + std::string(w[i]);
      // A blank before the dots stays in the prefix: "W 12 ..." becomes "W 12 " and does not match
      // "W 120", while "W 12..." matches both.
      if (event.size() >= 3 && event.compare(event.size() - 3, 3, "...") == 0) {
        p.prefix = true;
        event.resize(event.size() - 3);
      }
      p.event = event;
      return true;
    };
    // On a bad byte `out` keeps those read before it, so callers store it only when this returns
    // true.
    auto bytes = [&](size_t from, std::vector<uint8_t>& out) {
      if (w.size() <= from) {
        fail("needs at least one byte");
        return false;
      }
      for (size_t i = from; i < w.size(); ++i) {
        const auto v = number(w[i]);
        if (!v || *v < 0 || *v > 0xFF) {
          fail("byte \"" + std::string(w[i]) + "\" is not 0x00 to 0xFF");
          return false;
        }
        out.push_back(static_cast<uint8_t>(*v));
      }
      return true;
    };
    const std::string_view cmd = w[0];
    if (cmd == "trace") {
      LinePattern p;
      if (pattern(1, p)) r.expect.in_order.push_back(p);
    } else if (cmd == "never") {
      LinePattern p;
      if (pattern(1, p)) r.expect.never.push_back(p);
    } else if (cmd == "count") {
      const auto n = w.size() > 1 ? number(w[1]) : std::nullopt;
      LinePattern p;
      if (!n || *n < 0)
        fail("count needs a number of lines 0 or more");
      else if (pattern(2, p))
        r.expect.counts.emplace_back(static_cast<int>(*n), p);
    } else if (cmd == "eeprom") {
      const auto addr = w.size() > 1 ? number(w[1]) : std::nullopt;
      std::vector<uint8_t> b;
      if (!addr || *addr < 0 || *addr > 0xFFFF)
        fail("eeprom needs an address 0x0000 to 0xFFFF");
      else if (bytes(2, b))
        r.expect.eeprom.emplace_back(static_cast<int>(*addr), b);
    } else if (cmd == "serial") {
      std::vector<uint8_t> b;
      if (bytes(1, b)) r.expect.serial.push_back(b);
    } else if (cmd == "silent") {
      if (w.size() != 1)
        fail("silent takes nothing");
      else
        r.expect.silent = true;
    } else if (cmd == "mask") {
      int v[4];
      bool ok = w.size() == 5;
      for (int i = 0; ok && i < 4; ++i) {
        const auto n = number(w[1 + i]);
        // Even positions are X, up to 399, and odd ones Y, up to 239. The first bad number ends
        // the loop and leaves the rest of `v` unset, which is why `ok` is tested first below.
        ok = n && *n >= 0 && *n <= (i % 2 == 0 ? 399 : 239);
        if (ok) v[i] = static_cast<int>(*n);
      }
      if (!ok || v[0] > v[2] || v[1] > v[3])
        fail("mask needs X0 Y0 X1 Y1 with 0 <= X0 <= X1 <= 399, 0 <= Y0 <= Y1 <= 239");
      else
        r.expect.masks.push_back({v[0], v[1], v[2], v[3]});
    } else {
      fail("unknown check \"" + std::string(cmd) +
           "\" (trace, never, count, eeprom, serial, silent, mask)");
    }
  }
  return r;
}

// The judge keeps a reference to the expectations, so they must outlive it and stay unchanged
// while it is in use.
TraceJudge::TraceJudge(const Expectations& e) : e_(e), counted_(e.counts.size(), 0) {}

void TraceJudge::line(std::string_view text) {
  std::string_view device, event;
  if (!split_trace_line(text, device, event)) return;
  // For "tx 0x5b" the number starts at offset 3. Received bytes and other uart events are not
  // collected.
  if (device == "uart" && event.substr(0, 5) == "tx 0x") {
    if (const auto v = number(event.substr(3))) sent_.push_back(static_cast<uint8_t>(*v));
  }
  // One line moves the order on by at most one check, so two equal `trace` checks need two
  // matching lines. A line that does not match the awaited check is passed over.
  if (next_ < e_.in_order.size() && e_.in_order[next_].matches(device, event)) ++next_;
  for (size_t i = 0; i < e_.counts.size(); ++i)
    counted_[i] += e_.counts[i].second.matches(device, event);
  // Three messages are kept in total, not per pattern, so a frequent line cannot flood the report.
  for (const LinePattern& p : e_.never)
    if (p.matches(device, event) && never_seen_.size() < 3)
      never_seen_.push_back("trace: " + p.describe() +
                            " must not appear, but: " + std::string(text));
}

std::vector<std::string> TraceJudge::verdict() const {
  std::vector<std::string> out = never_seen_;
  // Only the first unmatched check is reported: the ones after it were never tried, since each
  // waits for its predecessor.
  if (next_ < e_.in_order.size()) {
    out.push_back("trace: no " + e_.in_order[next_].describe() +
                  (next_ == 0 ? std::string(" in the trace")
                              : " after " + e_.in_order[next_ - 1].describe()));
  }
  for (size_t i = 0; i < e_.counts.size(); ++i)
    if (counted_[i] != e_.counts[i].first)
      out.push_back("trace: " + std::to_string(counted_[i]) + " line(s) " +
                    e_.counts[i].second.describe() + ", expected " +
                    std::to_string(e_.counts[i].first));
  if (e_.silent && !sent_.empty())
    out.push_back("serial: expected silence, the scope sent " + std::to_string(sent_.size()) +
                  " byte(s), first " + hex({sent_.begin(), sent_.begin() + 1}));
  // Each sequence takes its earliest match from here on, and the next search starts behind it, so
  // no sent byte serves two checks.
  size_t from = 0;
  for (const auto& want : e_.serial) {
    size_t at = from;
    bool found = false;
    for (; at + want.size() <= sent_.size(); ++at)
      if (std::equal(want.begin(), want.end(), sent_.begin() + static_cast<long>(at))) {
        found = true;
        break;
      }
    if (!found) {
      // Shows at most 24 bytes. `from` is limited to the size so that the unsigned subtraction
      // cannot wrap.
      const size_t show = std::min(sent_.size() - std::min(from, sent_.size()), size_t{24});
      out.push_back("serial: no " + hex(want) + " after byte " + std::to_string(from) +
                    " of what the scope sent; from there it sent " +
                    hex({sent_.begin() + static_cast<long>(std::min(from, sent_.size())),
                         sent_.begin() + static_cast<long>(std::min(from, sent_.size()) + show)}));
      // Later sequences are placed relative to this one's match, so without it they have no
      // starting point.
      break;
    }
    from = at + want.size();
  }
  return out;
}

// Bytes past the end of the image are left out of `got`, so a check reaching beyond it fails, and
// one wholly beyond it is shown as "nothing".
std::vector<std::string> judge_eeprom(const Expectations& e, const std::vector<uint8_t>& image) {
  std::vector<std::string> out;
  for (const auto& [addr, want] : e.eeprom) {
    std::vector<uint8_t> got;
    for (size_t i = 0; i < want.size() && addr + i < image.size(); ++i)
      got.push_back(image[addr + i]);
    if (got != want) {
      char a[16];
      std::snprintf(a, sizeof a, "0x%04x", addr);
      out.push_back(std::string("eeprom at ") + a + ": " + hex(got) + ", expected " + hex(want));
    }
  }
  return out;
}

// There is always at least one run, and a marker on the first line makes that one empty. The
// marker lines go into no run.
std::vector<std::string> split_runs(const std::string& script) {
  std::vector<std::string> runs(1);
  std::istringstream in(script);
  for (std::string line; std::getline(in, line);) {
    if (trim(line) == "# next-run")
      runs.emplace_back();
    else
      runs.back() += line + "\n";
  }
  return runs;
}

// The first tagged line wins, and later ones are ignored.
std::string eeprom_seed_name(const std::string& script) {
  std::istringstream in(script);
  for (std::string line; std::getline(in, line);) {
    const std::string_view t = trim(line);
    constexpr std::string_view kTag = "# eeprom:";
    if (t.substr(0, kTag.size()) == kTag) return std::string(trim(t.substr(kTag.size())));
  }
  return {};
}

// Bytes are appended to `out`, which is not cleared first, so pass it empty: otherwise a file
// without bytes would go unnoticed.
std::string parse_hex_image(std::string_view text, const std::string& file_name,
                            std::vector<uint8_t>& out) {
  std::istringstream in{std::string(text)};
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    for (std::string_view w : words(without_comment(line))) {
      long v = 0;
      const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v, 16);
      // Digits come without 0x here: "0x1f" stops at the x and is refused, and the length test
      // refuses "1ff".
      if (ec != std::errc() || end != w.data() + w.size() || w.size() > 2)
        return file_name + " line " + std::to_string(n) + ": \"" + std::string(w) +
               "\" is not a hex byte (00 to ff)";
      out.push_back(static_cast<uint8_t>(v));
    }
  }
  return out.empty() ? file_name + ": no bytes" : std::string();
}

std::vector<std::string> shot_names(const std::string& script) {
  std::vector<std::string> out;
  std::istringstream in(script);
  for (std::string line; std::getline(in, line);) {
    const auto w = words(without_comment(line));
    // Needs exactly two words, so a `shot` line with a further word is not listed.
    if (w.size() == 2 && w[0] == "shot") out.emplace_back(w[1]);
  }
  return out;
}

}  // namespace suite
