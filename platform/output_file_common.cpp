// What the output file is on every system: its life, its failures' words, giving up, and a whole
// file of bytes. Creating, syncing and renaming are the system's (output_file.cpp for POSIX,
// output_file_win.cpp for Windows).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/output_file.h"
#include "platform/signals.h"

namespace platform {

OutputFile::OutputFile(std::string path) : path_(std::move(path)), is_stdout_(path_ == "-") {}

OutputFile::~OutputFile() {
  Discard();
}

Error OutputFile::Failure(int error_number) const {
  const std::string name = is_stdout_ ? std::string("standard output") : path_;
  // A stream's error flag can outlive the errno of the write that set it.
  return Error{"cannot write " + name + ": " +
               std::strerror(error_number != 0 ? error_number : EIO)};
}

void OutputFile::Discard() {
  if (stream_ != nullptr && !is_stdout_) std::fclose(stream_);
  stream_ = nullptr;
  if (!temp_path_.empty()) {
    std::remove(temp_path_.c_str());
    ForgetTemporary();
    temp_path_.clear();
  }
}

void OutputFile::ForgetTemporary() {
  if (removed_on_abrupt_end_) SignalHandling::Forget(temp_path_.c_str());
  removed_on_abrupt_end_ = false;
}

Result<> WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes) {
  OutputFile file(path);
  PLATFORM_TRY(file.Open());
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.stream()) != bytes.size()) {
    const int error_number = errno;
    file.Discard();
    return Error{"cannot write " + path + ": " + std::strerror(error_number)};
  }
  return file.Commit();
}

}  // namespace platform
