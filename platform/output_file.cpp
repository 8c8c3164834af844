#include "platform/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

OutputFile::OutputFile(std::string path) : path_(std::move(path)), is_stdout_(path_ == "-") {}

OutputFile::~OutputFile() {
  if (!is_stdout_ && stream_ != nullptr) {
    std::fclose(stream_);
    if (!is_direct_) std::remove(temp_path_.c_str());
  }
}

bool OutputFile::Open() {
  if (is_stdout_) {
    stream_ = stdout;
    return true;
  }
  struct stat target {};
  if (::stat(path_.c_str(), &target) == 0) {
    if (!S_ISREG(target.st_mode)) {
      is_direct_ = true;
      stream_ = std::fopen(path_.c_str(), "wb");
      if (stream_ == nullptr) {
        error_ = "cannot write " + path_ + ": " + std::strerror(errno);
        return false;
      }
      return true;
    }
    // Replace what a link points to, not the link.
    char resolved[PATH_MAX];
    if (::realpath(path_.c_str(), resolved) != nullptr) final_path_ = resolved;
  }
  // A new name of our own beside the target (O_EXCL), with the usual permissions of a new file.
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp_path_ =
        final_path() + ".partial-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    fd = ::open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error_ = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  stream_ = fdopen(fd, "wb");
  if (stream_ == nullptr) {
    error_ = "cannot write " + path_ + ": " + std::strerror(errno);
    ::close(fd);
    std::remove(temp_path_.c_str());
    return false;
  }
  return true;
}

bool OutputFile::Commit() {
  if (is_stdout_) {
    if (std::fflush(stdout) != 0) {
      error_ = std::string("cannot write standard output: ") + std::strerror(errno);
      return false;
    }
    return true;
  }
  if (is_direct_) {
    const bool written = std::fflush(stream_) == 0;
    const int saved = errno;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!written || !closed) {
      error_ = "cannot write " + path_ + ": " + std::strerror(written ? errno : saved);
      return false;
    }
    return true;
  }
  const bool flushed = std::fflush(stream_) == 0 && fsync(fileno(stream_)) == 0;
  const int saved = errno;
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  if (!flushed || !closed) {
    error_ = "cannot write " + path_ + ": " + std::strerror(flushed ? errno : saved);
    std::remove(temp_path_.c_str());
    return false;
  }
  if (std::rename(temp_path_.c_str(), final_path().c_str()) != 0) {
    error_ = "cannot write " + path_ + ": " + std::strerror(errno);
    std::remove(temp_path_.c_str());
    return false;
  }
  return true;
}

}  // namespace platform
