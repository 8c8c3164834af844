#pragma once

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/result.h"

namespace app {

// Finds a program on PATH, as a shell would, without running a shell.
std::optional<std::string> FindOnPath(const std::string& name);

// A child program started with an argument list (never through a shell, so a path given on the
// command line is only ever a path), its standard input a pipe we write to.
class Subprocess {
 public:
  Subprocess() = default;
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  // Starts argv[0] (a full path) with its standard output and error on /dev/null.
  [[nodiscard]] platform::Result<> Start(const std::vector<std::string>& argv);
  // Writes to its standard input; false once it has stopped reading.
  [[nodiscard]] bool Write(std::span<const uint8_t> bytes);
  // Closes its input and waits; the exit status, or -1 when it died of a signal.
  [[nodiscard]] int Finish();

 private:
  pid_t pid_ = -1;
  int input_fd_ = -1;
};

}  // namespace app
