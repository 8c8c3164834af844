#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace platform {

// Libraries under SDL (ALSA, Wayland) print their own complaints to standard error when a
// device or a display server is missing, though SDL then reports the failure itself. While one
// of these lives, standard error goes nowhere, so the user sees the one line we print instead.
class QuietStderr {
 public:
  QuietStderr() {
    saved_fd_ = ::dup(STDERR_FILENO);
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_fd_ >= 0 && null_fd >= 0) ::dup2(null_fd, STDERR_FILENO);
    if (null_fd >= 0) ::close(null_fd);
  }
  ~QuietStderr() {
    if (saved_fd_ < 0) return;
    ::dup2(saved_fd_, STDERR_FILENO);
    ::close(saved_fd_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_fd_ = -1;
};

}  // namespace platform
