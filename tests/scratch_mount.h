// A small tmpfs over a test's folder: a disk that fills up, or one that is
// read-only (root passes every mode bit, so only the mount says no). Needs
// the right to mount; `error()` says why not, and the test skips that case.
#pragma once
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace testing_mounts {

class ScratchMount {
 public:
  enum class Kind { full, read_only };
  // `keep` is written into the mount before it fills or turns read-only.
  ScratchMount(const std::filesystem::path& dir, Kind kind, const std::string& keep_name = "",
               const std::string& keep_text = "")
      : dir_(dir) {
    std::filesystem::create_directories(dir);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) {
      error_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    if (!keep_name.empty()) std::ofstream(dir / keep_name, std::ios::binary) << keep_text;
    if (kind == Kind::full) {
      std::ofstream fill(dir / "fill", std::ios::binary);
      const std::string block(4096, 'x');
      while (fill.write(block.data(), block.size())) fill.flush();
    } else if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      error_ = std::string("cannot make the tmpfs read-only: ") + std::strerror(errno);
    }
  }
  ~ScratchMount() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace testing_mounts
