#include "platform/terminal/terminal_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace platform::terminal {
namespace {

void Wake(int fd, char what) {
  if (fd < 0) return;
  // A full pipe already holds a wake-up; losing this one loses nothing.
  [[maybe_unused]] const ssize_t written = write(fd, &what, 1);
}

void GiveBackFromHandler(void* context) {
  RestoreTerminal(*static_cast<const SignalShared*>(context));
}

void WakeFromHandler(void* context, SignalEvent event) {
  auto& shared = *static_cast<SignalShared*>(context);
  if (event == SignalEvent::Continue) shared.continue_count.fetch_add(1);
  if (event == SignalEvent::Suspend) {
    shared.continue_count_at_suspend.store(shared.continue_count.load());
  }
  Wake(shared.wake_fd, static_cast<char>(event));
}

}  // namespace

void SignalShared::SetRestoreBytes(std::string_view bytes) {
  if (bytes.size() > kRestoreCapacity) throw std::length_error("restoring bytes too long");
  const int next = 1 - restore_index.load();
  std::memcpy(restore_bytes[static_cast<std::size_t>(next)].data(), bytes.data(), bytes.size());
  restore_length[static_cast<std::size_t>(next)] = bytes.size();
  restore_index.store(next);
}

std::string_view SignalShared::restore_view() const {
  const auto index = static_cast<std::size_t>(restore_index.load());
  return {restore_bytes[index].data(), restore_length[index]};
}

bool RestoreTerminal(const SignalShared& shared, int wait_ms) {
  if (!shared.terminal_taken.load()) return true;
  sigset_t hold;
  sigemptyset(&hold);
  sigaddset(&hold, SIGTTOU);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &hold, &before);
  const std::string_view bytes = shared.restore_view();
  std::size_t done = 0;
  // The output is non-blocking: wait for room, but never longer than asked, so a stuck
  // terminal cannot hold the process.
  constexpr int kWaitStepMs = 50;
  for (int waited_ms = 0; done < bytes.size() && waited_ms < wait_ms;) {
    const ssize_t n = write(shared.output_fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd out{shared.output_fd, POLLOUT, 0};
      poll(&out, 1, kWaitStepMs);
      waited_ms += kWaitStepMs;
    } else {
      break;
    }
  }
  // The results below are not looked at: this runs in signal handlers and on the way out,
  // where there is no one to tell and nothing else to try. Each call is made whatever the
  // others did, so that as much as can be given back is.
  if (shared.termios_fd >= 0) {
    tcsetattr(shared.termios_fd, TCSANOW, &shared.saved_termios);
    // Keys typed during the show are not meant for the shell.
    tcflush(shared.termios_fd, TCIFLUSH);
  }
  fcntl(shared.output_fd, F_SETFL, shared.saved_output_flags);
  if (shared.input_fd >= 0) fcntl(shared.input_fd, F_SETFL, shared.saved_input_flags);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return done == bytes.size();
}

DisplayRescue MakeTerminalRescue(SignalShared& shared) {
  return {.give_back = GiveBackFromHandler, .wake = WakeFromHandler, .context = &shared};
}

}  // namespace platform::terminal
