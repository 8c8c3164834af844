#pragma once

// A private X server (Xvfb) for the window's tests and benchmarks, and a child process whose
// standard input and output the caller holds.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace window_test {

inline std::optional<std::string> FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

enum class ChildErrors : uint8_t { Shown, Discarded };

// A child process with pipes to its standard input and output; ended and reaped on
// destruction if it is still running.
class Child {
 public:
  // `environment` entries "NAME=value" are set in the child before exec ("NAME" unsets it).
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
             ChildErrors errors = ChildErrors::Shown, int keep_fd = -1) {
    int to_child[2] = {-1, -1}, from_child[2] = {-1, -1};
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return false;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      if (keep_fd >= 0) ::fcntl(keep_fd, F_SETFD, 0);
      if (errors == ChildErrors::Discarded) {
        const int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, 2);
      }
      for (const std::string& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
      std::vector<char*> args;
      for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_fd_ = to_child[1];
    out_fd_ = from_child[0];
    return pid_ > 0;
  }

  ~Child() {
    CloseInput();
    if (out_fd_ >= 0) ::close(out_fd_);
    if (pid_ > 0 && !exit_status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The next line of the child's output, or nothing at its end or after `timeout`.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd poll_fd{out_fd_, POLLIN, 0};
      if (::poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[256];
      const ssize_t got = ::read(out_fd_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  void CloseInput() {
    if (in_fd_ >= 0) ::close(in_fd_);
    in_fd_ = -1;
  }

  // The exit status (128 + signal for a signal), or nothing if it has not ended by `timeout`.
  std::optional<int> Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exit_status_) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      ::usleep(5000);
    }
    return exit_status_;
  }

  void Signal(int signal) {
    if (pid_ > 0 && !exit_status_) ::kill(pid_, signal);
  }

 private:
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::string buffer_;
  std::optional<int> exit_status_;
};

// Xvfb on a display number it picks itself (-displayfd), reported once it accepts clients.
class XServer {
 public:
  static constexpr int kWidthPx = 1024;
  static constexpr int kHeightPx = 768;

  // Empty when running, else why not.
  std::string Start() {
    const std::optional<std::string> xvfb = FindProgram("Xvfb");
    if (!xvfb) return "Xvfb is not installed (Debian's xvfb)";
    int ready[2] = {-1, -1};
    if (::pipe2(ready, O_CLOEXEC) != 0) return "pipe failed";
    const std::string screen = std::to_string(kWidthPx) + "x" + std::to_string(kHeightPx) + "x24";
    const bool started = server_.Start({*xvfb, "-displayfd", std::to_string(ready[1]), "-screen",
                                        "0", screen, "-nolisten", "tcp", "-noreset"},
                                       {}, ChildErrors::Discarded, ready[1]);
    ::close(ready[1]);
    std::string number;
    pollfd poll_fd{ready[0], POLLIN, 0};
    char c = 0;
    while (started && ::poll(&poll_fd, 1, 10000) > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n') {
      number += c;
    }
    ::close(ready[0]);
    if (number.empty()) return "Xvfb did not start";
    display_ = ":" + number;
    return {};
  }

  ~XServer() {
    server_.Signal(SIGTERM);
    server_.Wait(std::chrono::seconds(5));
  }

  const std::string& display() const { return display_; }

 private:
  Child server_;
  std::string display_;
};

}  // namespace window_test
