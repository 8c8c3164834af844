#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

namespace platform {

// Libraries under SDL (ALSA, Wayland) print their own complaints to standard error when a
// device or a display server is missing, though SDL then reports the failure itself. While one
// of these lives, standard error goes nowhere, so the user sees the one line we print instead.
// End gives standard error back early, from any thread, once: a sound device that is still
// opening when the program needs to speak must not keep it.
class QuietStderr {
 public:
  QuietStderr() {
    const int saved_fd = ::dup(STDERR_FILENO);
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_fd >= 0 && null_fd >= 0) ::dup2(null_fd, STDERR_FILENO);
    if (null_fd >= 0) ::close(null_fd);
    saved_fd_.store(saved_fd);
  }
  ~QuietStderr() { End(); }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

  void End() {
    const int saved_fd = saved_fd_.exchange(-1);
    if (saved_fd < 0) return;
    ::dup2(saved_fd, STDERR_FILENO);
    ::close(saved_fd);
  }

 private:
  std::atomic<int> saved_fd_ = -1;
};

}  // namespace platform
