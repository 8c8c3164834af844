#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "app/backends.h"
#include "app/messages.h"
#include "app/options.h"
#include "app/run.h"

#ifndef SHOW_FAILURE_HOOKS
#define SHOW_FAILURE_HOOKS 0
#endif

namespace {

// Before anything opens a file: a closed standard descriptor would be the number the next file
// gets, and the messages meant for standard error would land in the middle of the trace.
// Whether standard output was closed.
#ifdef _WIN32
// Windows gives a program no descriptor it did not inherit, so none can be taken by mistake;
// a closed standard output is one without a handle.
bool OpenClosedStandardDescriptors() {
  return _get_osfhandle(_fileno(stdout)) == -1;
}
#else
bool OpenClosedStandardDescriptors() {
  bool stdout_closed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) stdout_closed = true;
    // The lowest free number: this one, since those below it are open.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) close(opened);
  }
  return stdout_closed;
}
#endif

// --help and --version: text that did not reach its reader (a full disk, a closed pipe) is a
// failure like any other write.
int Print(const std::string& text) {
#ifdef SIGPIPE
  // A closed pipe is told by the write's EPIPE rather than by the signal's silent end.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    const int error = errno != 0 ? errno : EIO;
    app::Complain(std::string("cannot write standard output: ") + std::strerror(error));
    return 1;
  }
  return 0;
}

// The program's body runs on a thread of its own with a stack of known size, whatever
// `ulimit -s` gave the main thread: libtinfo alone puts some 40 kB on the stack reading the
// terminal's entry, which a 100 kB limit cannot hold. Every thread started from here on gets
// that size too (glibc otherwise sizes them by the same limit). On Windows every thread gets the
// size the program's header reserves (the toolchain file links it with 8 MB).
#if !defined(__EMSCRIPTEN__) && !defined(_WIN32)
constexpr std::size_t kStackBytes = std::size_t{8} << 20;

void RaiseDefaultStackSize() {
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) != 0) return;
  std::size_t stack_bytes = 0;
  if (pthread_attr_getstacksize(&attr, &stack_bytes) == 0 && stack_bytes < kStackBytes &&
      pthread_attr_setstacksize(&attr, kStackBytes) == 0) {
    static_cast<void>(pthread_setattr_default_np(&attr));
  }
  pthread_attr_destroy(&attr);
}
#endif

int RunOnShowThread(const app::Options& options) {
#ifdef __EMSCRIPTEN__
  // Under Node there is one thread, and its stack is the module's own.
  return app::Run(options);
#else
#ifndef _WIN32
  RaiseDefaultStackSize();
#endif
  int code = 0;
  try {
    std::thread show([&options, &code] { code = app::Run(options); });
    show.join();
  } catch (const std::system_error&) {
    // No thread to be had (a process limit): the main thread runs it, and the first thread the
    // display needs fails with the reason.
    return app::Run(options);
  }
  return code;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const bool stdout_closed = OpenClosedStandardDescriptors();
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const platform::Result<app::Options> parsed = app::ParseOptions(
      args, SHOW_FAILURE_HOOKS ? app::FailureHooks::Accepted : app::FailureHooks::Refused);
  if (!parsed) {
    app::Complain(parsed.error().message);
    return 2;
  }
  const app::Options& options = parsed.value();
  // Text for a closed standard output would go nowhere, unheard: a failed write like any other.
  if (stdout_closed && (options.help || options.version || options.trace_path == "-")) {
    app::Complain(std::string("cannot write standard output: ") + std::strerror(EBADF));
    return options.trace_path == "-" && !options.help && !options.version ? 2 : 1;
  }
  if (options.help) return Print(app::HelpText());
  if (options.version) return Print(std::string(app::kProgramName) + ' ' + SHOW_VERSION + '\n');
  // A show on a display this build does not have is an impossible command line, told before
  // anything opens.
  if (options.pace != app::Pace::Simulated && !app::HasDisplay(options.screen)) {
    app::Complain(std::string("this build has no ") +
                  (options.screen == app::Screen::Window ? "window" : "terminal") +
                  " display: it plays only --trace FILE");
    return 2;
  }
  return RunOnShowThread(options);
}
