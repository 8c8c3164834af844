#include "platform/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/signals.h"

namespace platform {

Result<> OutputFile::OpenInPlace() {
  in_place_ = true;
  stream_ = std::fopen(path_.c_str(), "wb");
  if (stream_ == nullptr) return Failure(errno);
  return {};
}

Result<> OutputFile::Open() {
  if (is_stdout_) {
    in_place_ = true;
    stream_ = stdout;
    return {};
  }
  std::string final_path = path_;
  struct stat target {};
  const bool exists = ::stat(path_.c_str(), &target) == 0;
  if (exists) {
    if (!S_ISREG(target.st_mode)) return OpenInPlace();
    // Replace what a link points to, not the link; keep the file's permissions.
    char resolved[PATH_MAX];
    if (::realpath(path_.c_str(), resolved) != nullptr) final_path = resolved;
    keep_mode_ = true;
    mode_ = target.st_mode & 07777;
  }
  // A new name of our own beside the target (O_EXCL), with the usual permissions of a new file.
  int fd = -1;
  int error_number = 0;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp_path_ =
        final_path + ".partial-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    fd = ::open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    error_number = errno;
    if (fd < 0 && error_number != EEXIST) break;
  }
  if (fd < 0) {
    temp_path_.clear();
    // A directory we may not write, holding a file we may: the file is rewritten in place.
    if (exists && (error_number == EACCES || error_number == EROFS || error_number == EPERM) &&
        ::access(path_.c_str(), W_OK) == 0) {
      keep_mode_ = false;
      return OpenInPlace();
    }
    return Failure(error_number);
  }
  final_path_ = std::move(final_path);
  // A signal that ends the program at once takes the temporary file with it.
  removed_on_abrupt_end_ = SignalHandling::RemoveOnAbruptEnd(temp_path_.c_str());
  if (keep_mode_ && ::fchmod(fd, mode_) != 0) {
    error_number = errno;
    ::close(fd);
    Discard();
    return Failure(error_number);
  }
  stream_ = fdopen(fd, "wb");
  if (stream_ == nullptr) {
    error_number = errno;
    ::close(fd);
    Discard();
    return Failure(error_number);
  }
  return {};
}

Result<> OutputFile::Commit() {
  if (stream_ == nullptr) return Failure(EBADF);
  if (is_stdout_) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) return Failure(errno);
    stream_ = nullptr;
    return {};
  }
  // Data the stream could not write shows as its error flag; the flush finds the rest.
  const bool flushed = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
  const int flush_error = errno;
  const bool synced = flushed && (in_place_ || ::fsync(fileno(stream_)) == 0);
  const int sync_error = errno;
  const bool closed = std::fclose(stream_) == 0;
  const int close_error = errno;
  stream_ = nullptr;
  if (!flushed || !synced || !closed) {
    Discard();
    return Failure(!flushed ? flush_error : !synced ? sync_error : close_error);
  }
  if (in_place_) return {};
  if (std::rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
    const int rename_error = errno;
    Discard();
    return Failure(rename_error);
  }
  ForgetTemporary();
  temp_path_.clear();
  return {};
}

}  // namespace platform
