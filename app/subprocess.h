#pragma once

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/stop_signal.h"

namespace app {

// Finds a program on PATH, as a shell would, without running a shell.
std::optional<std::string> FindOnPath(const std::string& name);

#ifdef _WIN32
// The one command line Windows hands a program for `argv`, each argument quoted so that the C
// runtime splits it back into the same list.
std::wstring CommandLineOf(const std::vector<std::string>& argv);
#endif

// A child program started with an argument list (never through a shell, so a path given on the
// command line is only ever a path), its standard input a pipe we write to.
class Subprocess {
 public:
  Subprocess() = default;
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  // Starts argv[0] (a full path) with its standard output on /dev/null and its standard error
  // kept in an unnamed temporary file, for the words of a failure. `passed` are descriptors of
  // ours the child gets as 3, 4, ... in that order, for it to open as /proc/self/fd/3: a file
  // we made, named to it by no path that anyone else could redirect. Windows hands a child no
  // descriptors: there `passed` must be empty, and files are named by their absolute paths.
  [[nodiscard]] platform::Result<> Start(const std::vector<std::string>& argv,
                                         std::span<const int> passed = {});
  // Writes to its standard input; false once it has stopped reading, or once `stop` is asked
  // while it reads nothing (a stop never waits for the child).
  [[nodiscard]] bool Write(std::span<const uint8_t> bytes,
                           const platform::StopSignal* stop = nullptr);
  // Closes its input and waits; the exit status, or -1 when it died of a signal. A stop asked
  // meanwhile (Ctrl-C, a signal) ends the child and is thrown as StopRequested.
  [[nodiscard]] int Finish(const platform::StopSignal* stop = nullptr);
  // Ends the child if it still runs (SIGTERM, and SIGKILL after 0.1 s; TerminateProcess on
  // Windows), and reaps it. On Windows the child is in a job of ours that the system ends when
  // the program ends, however it ends.
  void Kill();
  // The last line the child wrote to its standard error, once it has finished; empty if none.
  std::string LastErrorLine() const;

 private:
  // Once reaped: the signal handling is told, and the pid is no longer ours.
  void Forget();

#ifdef _WIN32
  // The process, its job, the pipe to its input (overlapped, so that a write can wait beside
  // the stop) and its standard error's file: HANDLEs.
  void* process_ = nullptr;
  void* job_ = nullptr;
  void* input_ = nullptr;
  void* error_ = nullptr;
#else
  pid_t pid_ = -1;
  pid_t registered_pid_ = -1;
  bool registered_ = false;  // the signal handling kills it on an abrupt end
  int input_fd_ = -1;
  int error_fd_ = -1;
#endif
};

}  // namespace app
