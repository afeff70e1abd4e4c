// The simulator's file options against what a user's folder holds: folders,
// FIFOs, device nodes, links, inputs named again as outputs, a full disk and
// a read-only one. Each is refused with the reason or handled, and no file
// the user had is changed or lost.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../scratch_mount.h"
#include "sim_process.h"

namespace {

namespace fs = std::filesystem;
using testing_mounts::ScratchMount;

// Every entry below `dir`: its kind and what it holds or points to.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // Keyed by relative path and ordered, so two snapshots compare with == and an added, removed or
  // changed entry makes them differ.
  std::map<std::string, std::string> m;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // symlink_status does not follow links: a link is recorded as a link even if its target is
    // missing, and replacing it by a regular file shows up.
    const fs::file_status st = fs::symlink_status(e.path());
    std::string v = std::to_string(static_cast<int>(st.type()));
    // Only links and regular files get more than their kind. Reading a FIFO would block, and a
    // copy of /dev/full never comes to an end.
    if (fs::is_symlink(st)) v += " -> " + fs::read_symlink(e.path()).string();
    else if (fs::is_regular_file(st)) v += " " + scenario::read_file(e.path().string());
    m[fs::relative(e.path(), dir).string()] = v;
  }
  return m;
}

std::string calibration_bytes() {
  std::string b(4096, '\0');
  // The bytes step by 7 modulo 256, for example 252 at index 36 and 3 at index 37. As 7 is odd,
  // all 256 values occur before the pattern repeats, so blanked or shifted content does not
  // compare equal.
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 7);
  return b;
}

// "{d}" in an argument is the test's folder.
std::vector<std::string> in_dir(const std::vector<std::string>& args, const std::string& d) {
  std::vector<std::string> out;
  for (std::string a : args) {
    // Replaces every "{d}", since some messages name two paths. Each search starts again at the
    // front, so the loop ends only if `d` does not itself contain "{d}".
    for (size_t at; (at = a.find("{d}")) != std::string::npos;) a.replace(at, 3, d);
    out.push_back(a);
  }
  return out;
}

TEST(FileArguments, WhatCannotBeUsedIsRefusedAndNothingIsLost) {
  scenario::TempDir dir;
  const std::string d = dir.path().string();
  dir.write("s.scope", "wait 500ms\n");
  dir.write("cal.eeprom", calibration_bytes());
  dir.write("old.trace", "old\n");
  fs::create_directory(dir.path() / "folder");
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
  // Copies of /dev/null and /dev/full: a device node a run must not turn into a file.
  const bool nodes = ::mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
                     ::mknod(dir.file("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
  // The targets are relative, so they resolve against the folder that holds the links and not
  // against the working directory.
  fs::create_symlink("s.scope", dir.path() / "to-script");
  fs::create_symlink("old.trace", dir.path() / "to-old");
  fs::create_symlink("missing", dir.path() / "nowhere");

  struct Case {
    std::vector<std::string> args;
    std::string message;
    bool needs_nodes = false;
  };
  const std::vector<Case> cases = {
      {{"--image", "{d}/folder"}, "--image: {d}/folder is a folder"},
      {{"--image", "{d}/fifo"}, "--image: {d}/fifo is a FIFO"},
      {{"--trace", "{d}/folder"}, "--trace: {d}/folder is a folder"},
      {{"--vcd", "{d}/fifo"}, "--vcd: {d}/fifo is a FIFO"},
      {{"--trace", "{d}/null"}, "--trace: {d}/null is a device", true},
      {{"--vcd", "{d}/full"}, "--vcd: {d}/full is a device", true},
      {{"--trace", "{d}/nowhere"}, "--trace: {d}/nowhere is a symbolic link to a missing file"},
      {{"--eeprom", "{d}/cal.eeprom", "--trace", "{d}/cal.eeprom"},
       "--trace {d}/cal.eeprom is the same file as --eeprom {d}/cal.eeprom"},
      {{"--vcd", "{d}/folder/../s.scope"}, "--vcd {d}/folder/../s.scope is the same file as "
                                           "--script {d}/s.scope, which is read"},
      {{"--trace", "{d}/to-script"}, "is the same file as --script {d}/s.scope"},
      {{"--trace", "{d}/t", "--vcd", "{d}/t"}, "--vcd {d}/t is the same file as --trace {d}/t"},
      {{"--eeprom", "{d}/folder"}, "--eeprom: {d}/folder is not a regular file"},
      {{"--eeprom", "{d}/fifo"}, "--eeprom: {d}/fifo is not a regular file"},
      {{"--eeprom", "{d}/no/e.eeprom"}, "--eeprom: cannot write {d}/no/e.eeprom: folder {d}/no"},
  };
  // Taken once, after all the set-up and before the first run. Every refused run is held against
  // this same state, so damage done by one case also fails the cases after it.
  const auto before = snapshot(dir.path());
  for (const Case& c : cases) {
    if (c.needs_nodes && !nodes) continue;  // said below
    std::vector<std::string> args = {"--headless", "--script", d + "/s.scope"};
    for (const std::string& a : in_dir(c.args, d)) args.push_back(a);
    // The limit keeps a run that blocks on a FIFO from holding up the whole test.
    const auto r = scenario::run_sim(args, "", {}, std::chrono::seconds(20));
    const std::string message = in_dir({c.message}, d)[0];
    EXPECT_EQ(r.status, 2) << message << "\n" << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    // Compares the whole folder, not just the file named in the case: this also catches temporary
    // files and an output created before the refusal.
    EXPECT_EQ(snapshot(dir.path()), before) << message;
  }

  // An output through a link is written through: the link stays, its file is the trace.
  const auto r = scenario::run_sim(
      {"--headless", "--script", d + "/s.scope", "--trace", d + "/to-old"}, "", {},
      std::chrono::seconds(20));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir.path() / "to-old"));
  const std::string trace = scenario::read_file(dir.file("old.trace"));
  // The old content must be gone: the trace replaces what the file held and is not appended to it.
  EXPECT_EQ(trace.find("old\n"), std::string::npos);
  EXPECT_NE(trace.find(" lcd reg "), std::string::npos) << trace;
  // GTEST_SKIP returns from the test, so it stands last, after every check that works without
  // nodes.
  if (!nodes) GTEST_SKIP() << "mknod is not allowed here: the device-node cases did not run";
}

TEST(FileArguments, AFullOrReadOnlyDiskIsReportedAndKeepsTheImage) {
  scenario::TempDir dir;
  const std::string d = dir.path().string();
  dir.write("s.scope", "wait 500ms\n");
  const std::string cal = calibration_bytes();
  struct Case {
    ScratchMount::Kind kind;
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      // The trace fills the disk during the run; the image's replacement at its end.
      {ScratchMount::Kind::full, {"--trace", "{d}/disk/t.trace"},
       "--trace: writing {d}/disk/t.trace failed: No space left on device"},
      {ScratchMount::Kind::full, {"--eeprom", "{d}/disk/cal.eeprom"},
       "cannot write {d}/disk/cal.eeprom: No space left on device"},
      // Refused at start, before the run could save anything into it.
      {ScratchMount::Kind::read_only, {"--eeprom", "{d}/disk/cal.eeprom"},
       "--eeprom: cannot write {d}/disk/cal.eeprom: folder {d}/disk: Read-only file system"},
      {ScratchMount::Kind::read_only, {"--trace", "{d}/disk/t.trace"},
       "--trace: cannot write {d}/disk/t.trace: folder {d}/disk: Read-only file system"},
  };
  for (const Case& c : cases) {
    // A fresh disk for each case at the same path. The object is destroyed at the end of each
    // pass, before the next one is made there.
    ScratchMount disk(dir.path() / "disk", c.kind, "cal.eeprom", cal);
    if (!disk.error().empty()) GTEST_SKIP() << disk.error() << ": no full or read-only disk here";
    const std::string message = in_dir({c.message}, d)[0];
    std::vector<std::string> args = {"--headless", "--script", d + "/s.scope"};
    for (const std::string& a : in_dir(c.args, d)) args.push_back(a);
    const auto r = scenario::run_sim(args, "", {}, std::chrono::seconds(20));
    // A disk that fills up during the run gives the same status 2 as a path refused at the start.
    EXPECT_EQ(r.status, 2) << message << "\n" << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    // The image must survive whole even when its own replacement did not fit on the disk.
    EXPECT_EQ(scenario::read_file(dir.file("disk/cal.eeprom")), cal) << message;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path() / "disk"))
      left.push_back(e.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared with a fixed list.
    std::sort(left.begin(), left.end());
    // A trace cut short by the full disk stays there as t.trace. A failed image replacement may
    // leave nothing beside the old image and `fill`.
    const std::vector<std::string> only_ours =
        c.kind == ScratchMount::Kind::full && c.args[0] == "--trace"
            ? std::vector<std::string>{"cal.eeprom", "fill", "t.trace"}
            : std::vector<std::string>{"cal.eeprom", "fill"};
    // Compared for the full disk only; a read-only one cannot gain a file.
    if (c.kind == ScratchMount::Kind::full) EXPECT_EQ(left, only_ours) << "no temporary left";
  }
}

}  // namespace
