#include "app/subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/output_file.h"
#include "platform/signals.h"

extern char** environ;

namespace app {

std::optional<std::string> FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    if (end > start) {
      const std::string candidate = dirs.substr(start, end - start) + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

namespace {

// How often a wait for the child looks at the stop.
constexpr auto kStopCheck = std::chrono::milliseconds(20);
// How long a child has to end on SIGTERM before SIGKILL: ffmpeg ends in milliseconds, and a
// child given up on writes only into files that go with it.
constexpr int kTermChecks = 5;  // 0.1 s
// Where the descriptors handed on are kept while the child's own numbers are set up, above any
// number they could land on.
constexpr int kPassedAbove = 64;

}  // namespace

Subprocess::~Subprocess() {
  Kill();  // a child we gave up on
  if (error_fd_ >= 0) ::close(error_fd_);
}

void Subprocess::Kill() {
  if (pid_ <= 0) return;
  if (input_fd_ >= 0) {
    ::close(input_fd_);
    input_fd_ = -1;
  }
  ::kill(pid_, SIGTERM);
  int status = 0;
  for (int check = 0; check < kTermChecks; ++check) {
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_ || (done < 0 && errno != EINTR)) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(kStopCheck);
  }
  if (pid_ > 0) {
    // One that will not hear SIGTERM (a stand-in that ignores it, one stopped).
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  Forget();
}

void Subprocess::Forget() {
  if (registered_) platform::SignalHandling::ForgetChild(registered_pid_);
  registered_ = false;
  pid_ = -1;
}

platform::Result<> Subprocess::Start(const std::vector<std::string>& argv,
                                     std::span<const int> passed) {
  int pipe_fds[2] = {-1, -1};
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return platform::Error{std::string("pipe: ") + std::strerror(errno)};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // Its words go to a file of no name in the temporary directory; where none can be made,
  // nowhere.
  if (error_fd_ >= 0) ::close(error_fd_);
  const char* tmp = std::getenv("TMPDIR");
  error_fd_ =
      ::open(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (error_fd_ >= 0) {
    posix_spawn_file_actions_adddup2(&actions, error_fd_, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // Above the numbers they go to first, so that none is overwritten before it is handed on.
  std::vector<int> kept;
  for (std::size_t i = 0; i < passed.size(); ++i) {
    const int copy = ::fcntl(passed[i], F_DUPFD_CLOEXEC, kPassedAbove);
    if (copy < 0) {
      for (const int fd : kept) ::close(fd);
      ::close(pipe_fds[0]);
      ::close(pipe_fds[1]);
      posix_spawn_file_actions_destroy(&actions);
      return platform::Error{std::string("cannot hand on a file: ") + std::strerror(errno)};
    }
    kept.push_back(copy);
    posix_spawn_file_actions_adddup2(&actions, copy, STDERR_FILENO + 1 + static_cast<int>(i));
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const int error = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  for (const int fd : kept) ::close(fd);
  ::close(pipe_fds[0]);
  if (error != 0) {
    pid_ = -1;
    ::close(pipe_fds[1]);
    return platform::Error{argv[0] + ": " + std::strerror(error)};
  }
  input_fd_ = pipe_fds[1];
  // Should the program end at once (a second Ctrl-C, a crash), the child goes with it.
  registered_pid_ = pid_;
  registered_ = platform::SignalHandling::KillOnAbruptEnd(pid_);
  return {};
}

bool Subprocess::Write(std::span<const uint8_t> bytes, const platform::StopSignal* stop) {
  return input_fd_ >= 0 && platform::WriteAll(input_fd_, bytes, stop) == 0;
}

int Subprocess::Finish(const platform::StopSignal* stop) {
  if (input_fd_ >= 0) {
    ::close(input_fd_);
    input_fd_ = -1;
  }
  if (pid_ <= 0) return -1;
  int status = 0;
  if (stop != nullptr) {
    // A child that takes its time (the muxer: seconds) must not hold a Ctrl-C back.
    for (;;) {
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_ || (done < 0 && errno != EINTR)) break;
      if (const std::optional<int> stopped = stop->requested()) {
        Kill();
        throw platform::StopRequested{*stopped};
      }
      std::this_thread::sleep_for(kStopCheck);
    }
  } else {
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  Forget();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Subprocess::LastErrorLine() const {
  if (error_fd_ < 0) return {};
  // The end of what it wrote is enough for its last line.
  constexpr off_t kTailBytes = 4096;
  const off_t size = ::lseek(error_fd_, 0, SEEK_END);
  if (size <= 0) return {};
  const off_t from = size > kTailBytes ? size - kTailBytes : 0;
  std::string tail(static_cast<std::size_t>(size - from), '\0');
  const ssize_t n = ::pread(error_fd_, tail.data(), tail.size(), from);
  if (n <= 0) return {};
  tail.resize(static_cast<std::size_t>(n));
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r' || tail.back() == ' ')) {
    tail.pop_back();
  }
  const std::size_t start = tail.find_last_of("\r\n");
  return start == std::string::npos ? tail : tail.substr(start + 1);
}

}  // namespace app
