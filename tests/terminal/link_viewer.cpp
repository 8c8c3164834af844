// A viewer at the end of a link, for the tests that run an ssh client (or the program) through
// one: runs COMMAND in a new 80 x 50 pty as its controlling terminal, answers what a terminal
// answers (ViewerAnswers), and says what arrived and when.
//
//   link_viewer ENDED_FILE COMMAND [ARG]...
//
// ENDED_FILE, read once COMMAND has ended, holds the moment the show ended (the restore written,
// the program gone) in nanoseconds of the real-time clock, as `date +%s%N` writes it. Printed:
// "updates N bytes B restore_after_end_ms R last_after_end_ms L longest_gap_ms G", the gap being
// the longest time between two updates' ends. The status is COMMAND's.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "tests/terminal/viewer_answers.h"

namespace {

using RealClock = std::chrono::system_clock;

long long Milliseconds(RealClock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: link_viewer ENDED_FILE COMMAND [ARG]...\n");
    return 2;
  }
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 50;
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    std::perror("link_viewer: openpty");
    return 1;
  }
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    for (const int fd : {0, 1, 2}) dup2(slave, fd);
    close(master);
    close(slave);
    setenv("TERM", "xterm-256color", 1);
    unsetenv("COLORTERM");
    setenv("LANG", "C.UTF-8", 1);
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  close(slave);

  terminal_test::ViewerAnswers viewer;
  std::string tail;
  unsigned long long updates = 0;
  unsigned long long bytes = 0;
  std::optional<RealClock::time_point> last_update;
  std::optional<RealClock::time_point> restored_at;
  std::optional<RealClock::time_point> last_byte;
  RealClock::duration longest_gap{};
  while (true) {
    pollfd in{master, POLLIN, 0};
    if (poll(&in, 1, 1000) < 0 && errno != EINTR) break;
    char buffer[65536];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;  // EIO: the command and everything it started have closed the pty
    const auto now = RealClock::now();
    last_byte = now;
    bytes += static_cast<unsigned long long>(n);
    for (ssize_t i = 0; i < n; ++i) {
      tail = (tail + buffer[i]).substr(tail.size() >= 8 ? 1 : 0);
      if (tail == "\x1b[?2026l") {
        // The gaps while the show draws: from the first update to the terminal given back.
        if (last_update && !restored_at) longest_gap = std::max(longest_gap, now - *last_update);
        last_update = now;
        ++updates;
      }
      if (tail.ends_with("\x1b[?1049l")) restored_at = now;
    }
    const std::string answer = viewer.Answer(std::string_view(buffer, static_cast<std::size_t>(n)));
    if (!answer.empty()) {
      [[maybe_unused]] const ssize_t written = write(master, answer.data(), answer.size());
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

  long long ended_ns = 0;
  std::ifstream(argv[1]) >> ended_ns;
  if (ended_ns <= 0 || !restored_at || !last_byte) {
    std::fprintf(
        stderr, "link_viewer: %s\n",
        ended_ns <= 0 ? "the show's end was not written" : "the terminal was not given back");
    std::printf("updates %llu bytes %llu\n", updates, bytes);
    return exit_status != 0 ? exit_status : 1;
  }
  const RealClock::time_point ended{
      std::chrono::duration_cast<RealClock::duration>(std::chrono::nanoseconds(ended_ns))};
  std::printf(
      "updates %llu bytes %llu restore_after_end_ms %lld last_after_end_ms %lld "
      "longest_gap_ms %lld\n",
      updates, bytes, Milliseconds(*restored_at - ended), Milliseconds(*last_byte - ended),
      Milliseconds(longest_gap));
  return exit_status;
}
