#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "platform/result.h"

namespace platform {

// The one way the program writes a file: whole or not at all. The bytes go to a temporary file
// of a unique name beside the final one (the same directory, so the rename stays on one file
// system), are flushed to the disk and only then renamed into place, so a failed or
// interrupted run never leaves half a file under the final name nor clobbers what was there.
// A file that is replaced keeps its permissions.
//
// Where renaming cannot work the file is written in place: "-" is standard output; a path that
// names something other than a regular file (/dev/null, a pipe, a terminal) is written
// directly, since a rename would replace the device with a file; an existing file in a
// directory the program may not write. A symbolic link is followed, so the link stays and its
// target is replaced. A signal that ends the program at once (a crash, a second Ctrl-C) removes
// the temporary file from its handler.
class OutputFile {
 public:
  explicit OutputFile(std::string path);
  // Removes the temporary file unless committed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file (or opens the target, where it is written in place).
  [[nodiscard]] Result<> Open();
  // Where the bytes go, once open.
  std::FILE* stream() const { return stream_; }
  // The temporary file's name, for a file that another program writes (ffmpeg): it writes
  // there, and Commit puts the result in place.
  const std::string& writing_path() const { return temp_path_.empty() ? path_ : temp_path_; }
  // Flushes, syncs and renames into place; on failure removes the temporary file. The error
  // names the path and the system's reason.
  [[nodiscard]] Result<> Commit();
  // Gives up: the temporary file goes, the final one is left as it was.
  void Discard();

  const std::string& path() const { return path_; }

 private:
  [[nodiscard]] Error Failure(int error_number) const;
  [[nodiscard]] Result<> OpenInPlace();
  void ForgetTemporary();

  std::string path_;
  std::string final_path_;  // the link's target when path_ is a link
  std::string temp_path_;
  std::FILE* stream_ = nullptr;
  bool is_stdout_ = false;
  bool in_place_ = false;
  bool keep_mode_ = false;
  mode_t mode_ = 0;
  bool removed_on_abrupt_end_ = false;  // the signal handling knows temp_path_
};

// Writes `bytes` as the whole of the file at `path`, through an OutputFile.
[[nodiscard]] Result<> WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace platform
