// Files the programs write for their user: never a folder, device or FIFO,
// never over what a symbolic link points to by accident, never half written.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace board {

struct OutputTarget {
  std::string path;   // the file that is written: `name`, or the file its link points to
  std::string error;  // empty when `name` can be written
};

// Where writing `name` lands. A regular file, or a new one in a folder that
// takes files; a symbolic link is written through (its target is replaced,
// the link stays) as editors do, provided that target is a regular file.
OutputTarget resolve_output(const std::string& name);

// Whether a new file can be made in the folder `name` lies in (tries one):
// "" or the reason.
std::string check_folder_writable(const std::string& name);

// Which file a name is: its device and inode when it exists, else its
// absolute name; two names of one file give one identity.
std::string file_identity(const std::string& name);

struct NamedFile {
  std::string option;  // "--trace"
  std::string name;
  bool output;
};
// "" or the first output that is also another input or output, in words.
std::string check_distinct(const std::vector<NamedFile>& files);

// Writes `data` into a new file beside `path` (a name no one else can hold),
// flushes it to the disk and renames it over `path`; an existing file keeps
// its permissions. "" or the reason; on failure `path` is as it was.
std::string replace_file(const std::string& path, std::string_view data);

// The same for a writer that opens the file by name itself: `write` gets a
// name in a private folder beside `path` and returns "" or the reason.
std::string replace_file_with(const std::string& path,
                              const std::function<std::string(const std::string& name)>& write);

}  // namespace board
