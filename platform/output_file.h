#pragma once

#include <cstdio>
#include <string>

namespace platform {

// A file written under a temporary name beside its final one and renamed into place only when
// complete, so a failed run never leaves half a file. "-" is standard output. A path that
// names something other than a regular file (/dev/null, a pipe, a terminal) is written
// directly: renaming over it would replace the device with a file. A symbolic link is
// followed, so the link stays and its target is replaced.
class OutputFile {
 public:
  explicit OutputFile(std::string path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens the temporary file; on failure returns false and sets error().
  bool Open();
  std::FILE* stream() const { return stream_; }
  // Closes and renames into place; on failure removes the temporary file.
  bool Commit();
  const std::string& error() const { return error_; }

 private:
  const std::string& final_path() const { return final_path_.empty() ? path_ : final_path_; }

  std::string path_;
  std::string final_path_;
  std::string temp_path_;
  std::FILE* stream_ = nullptr;
  bool is_stdout_ = false;
  bool is_direct_ = false;
  std::string error_;
};

}  // namespace platform
