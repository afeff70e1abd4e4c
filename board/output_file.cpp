/*
 * Checks where a user's output would land, and puts finished files in place by renaming a
 * temporary neighbour over the target. Both replace functions look at the old file first, pass its
 * owner and mode to the new one, sync it, rename it and then sync the folder. Errors travel as
 * strings, with the empty string for success. A rename replaces a symbolic link itself, so a path
 * that may be a link has to go through resolve_output() first.
 */
#include "board/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace board {

namespace {

namespace fs = std::filesystem;

// A bare "out.txt" has no parent path; "." keeps the "/" that callers append from meaning the root
// folder.
std::string folder_of(const std::string& name) {
  const fs::path dir = fs::path(name).parent_path();
  return dir.empty() ? std::string(".") : dir.string();
}

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string errno_text(int e) { return std::strerror(e); }

// The mode a new file gets from open(2) with 0666: what the user's umask allows.
mode_t new_file_mode() {
  // umask(2) tells the old mask only by setting a new one, so it is zeroed and put straight back.
  // A mask of 022 gives 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The replacement takes over the old file's owner (where this process may
// give it away, as root may) and mode; a new file gets what open(2) with
// 0666 would give it.
int take_over(int fd, bool existed, const struct stat& old) {
  // The owner goes first because changing it can clear the set-user-ID and set-group-ID bits,
  // which fchmod() then restores. A refused fchown() is ignored, a refused fchmod() is reported.
  if (existed && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
    (void)!::fchown(fd, old.st_uid, old.st_gid);
  return ::fchmod(fd, existed ? (old.st_mode & 07777) : new_file_mode()) == 0 ? 0 : errno;
}

// The new name is an entry in the folder, so syncing the file alone does not make the rename
// durable. Failure is ignored: the file is already in place by then.
void sync_folder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

OutputTarget resolve_output(const std::string& name) {
  OutputTarget t{name, {}};
  if (name.empty()) {
    t.error = "no file name given";
    return t;
  }
  struct stat st {};
  // lstat() looks at the name itself, so a link shows up as a link. ENOENT just means a new file,
  // and then only the folder matters.
  if (::lstat(name.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      t.error = "cannot write " + name + ": " + errno_text(errno);
      return t;
    }
    t.error = check_folder_writable(name);
    return t;
  }
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    // Follows the whole chain of links, and fails when the end of it does not exist.
    const fs::path target = fs::canonical(name, ec);
    if (ec) {
      t.error = name + " is a symbolic link to a missing file";
      return t;
    }
    t.path = target.string();
    if (::stat(t.path.c_str(), &st) != 0) {
      t.error = "cannot write " + name + ": " + errno_text(errno);
      return t;
    }
    if (!S_ISREG(st.st_mode)) {
      t.error = name + " is a symbolic link to " + t.path + ", which is " + kind_of(st.st_mode);
      return t;
    }
  } else if (!S_ISREG(st.st_mode)) {
    t.error = name + " is " + kind_of(st.st_mode);
    return t;
  }
  // For a link this is the target's folder, where the temporary file will be made and renamed.
  t.error = check_folder_writable(t.path);
  return t;
}

std::string check_folder_writable(const std::string& name) {
  const std::string dir = folder_of(name);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return "cannot write " + name + ": folder " + dir + ": " +
                                            errno_text(errno);
  if (!S_ISDIR(st.st_mode)) return "cannot write " + name + ": " + dir + " is not a folder";
  // access(2) says yes to root even where the mode bits say no; a file made
  // and removed again is the answer that counts.
  std::string probe = dir + "/.zelvik3-XXXXXX";
  // mkstemp() writes the chosen name over the X's, so `probe` names the file to remove.
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return "cannot write " + name + ": folder " + dir + ": " + errno_text(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

// Device and inode make hard links and symbolic links to one file compare equal. A file that does
// not exist yet gets a normalised absolute path, so "out.txt" and "./out.txt" still match.
std::string file_identity(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) == 0)
    return "#" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(fs::absolute(name, ec), ec);
  return ec ? name : p.string();
}

std::string check_distinct(const std::vector<NamedFile>& files) {
  for (size_t i = 0; i < files.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      // Two inputs may be the same file; a pair matters only when at least one side is written.
      if (!files[i].output && !files[j].output) continue;
      if (file_identity(files[i].name) != file_identity(files[j].name)) continue;
      // When both are outputs, the later one in the list is named first.
      const NamedFile& out = files[i].output ? files[i] : files[j];
      const NamedFile& other = files[i].output ? files[j] : files[i];
      return out.option + " " + out.name + " is the same file as " + other.option + " " +
             other.name + (other.output ? "" : ", which is read") +
             "; give another name";
    }
  }
  return {};
}

std::string replace_file(const std::string& path, std::string_view data) {
  struct stat old {};
  const bool existed = ::stat(path.c_str(), &old) == 0;
  const fs::path target(path);
  // The temporary file sits in the target's own folder because rename(2) cannot cross file
  // systems.
  std::string tmp = folder_of(path) + "/." + target.filename().string() + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return "cannot write " + path + ": " + errno_text(errno);
  int err = 0;
  for (size_t done = 0; done < data.size() && err == 0;) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    // An interrupted write leaves `done` alone and is tried again; a short write moves it on by
    // what was taken.
    if (n < 0 && errno != EINTR) err = errno;
    if (n > 0) done += static_cast<size_t>(n);
  }
  if (err == 0) err = take_over(fd, existed, old);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  // Until this call the old file is untouched, and the rename swaps it in one step, so a reader
  // finds either the old content or the complete new one.
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return "cannot write " + path + ": " + errno_text(err);
  }
  sync_folder(folder_of(path));
  return {};
}

std::string replace_file_with(const std::string& path,
                              const std::function<std::string(const std::string& name)>& write) {
  struct stat old {};
  const bool existed = ::stat(path.c_str(), &old) == 0;
  const fs::path target(path);
  std::string dir = folder_of(path) + "/." + target.filename().string() + ".XXXXXX";
  // mkdtemp() makes the folder accessible to its owner only, and the file inside can keep its
  // final name.
  if (::mkdtemp(dir.data()) == nullptr) return "cannot write " + path + ": " + errno_text(errno);
  const std::string tmp = dir + "/" + target.filename().string();
  std::string error = write(tmp);
  if (error.empty()) {
    // The writer worked by name, so the file is opened again to get a descriptor for the owner,
    // mode and sync steps. A writer that reports success without making the file fails here.
    const int fd = ::open(tmp.c_str(), O_RDWR);
    int err = fd < 0 ? errno : 0;
    if (err == 0) err = take_over(fd, existed, old);
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (fd >= 0) ::close(fd);
    if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) error = "cannot write " + path + ": " + errno_text(err);
  }
  std::error_code ec;
  // Runs on success and failure alike: after the rename the folder is empty, otherwise it still
  // holds what the writer left.
  fs::remove_all(dir, ec);
  if (error.empty()) sync_folder(folder_of(path));
  return error;
}

}  // namespace board
