#pragma once

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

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
#ifdef _WIN32
    const int saved_fd = ::_dup(kStderr);
    const int null_fd = ::_open("NUL", _O_WRONLY);
#else
    const int saved_fd = ::dup(kStderr);
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
#endif
    if (saved_fd >= 0 && null_fd >= 0) Dup2(null_fd, kStderr);
    if (null_fd >= 0) Close(null_fd);
    saved_fd_.store(saved_fd);
  }
  ~QuietStderr() {
    End();
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

  void End() {
    const int saved_fd = saved_fd_.exchange(-1);
    if (saved_fd < 0) return;
    Dup2(saved_fd, kStderr);
    Close(saved_fd);
  }

 private:
  static constexpr int kStderr = 2;
#ifdef _WIN32
  static void Dup2(int from, int to) {
    ::_dup2(from, to);
  }
  static void Close(int fd) {
    ::_close(fd);
  }
#else
  static void Dup2(int from, int to) {
    ::dup2(from, to);
  }
  static void Close(int fd) {
    ::close(fd);
  }
#endif

  std::atomic<int> saved_fd_ = -1;
};

}  // namespace platform
