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

// The one piece of static state: the handlers can be handed nothing else. It points at the
// open display's SignalShared while its handlers are installed.
std::atomic<SignalShared*> g_shared = nullptr;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kWakeSignals[] = {SIGTSTP, SIGCONT, SIGWINCH};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};
constexpr int kSignalSlots = 65;
struct sigaction g_previous[kSignalSlots];

void Wake(int fd, char what) {
  if (fd < 0) return;
  // A full pipe already holds a wake-up; losing this one loses nothing.
  [[maybe_unused]] const ssize_t written = write(fd, &what, 1);
}

// Ends the process through the signal's own action, as if no handler had been there.
void ReRaiseWithDefault(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal_number);
}

void OnStopSignal(int signal_number) {
  const int saved_errno = errno;
  SignalShared* shared = g_shared.load();
  if (shared == nullptr) {
    ReRaiseWithDefault(signal_number);
  } else if (shared->stop->requested()) {
    // Asked twice: the show may be stuck, so leave now.
    RestoreTerminal(*shared);
    ReRaiseWithDefault(signal_number);
  } else {
    shared->stop->Request(128 + signal_number);
    Wake(shared->wake_fd, kWakeStop);
  }
  errno = saved_errno;
}

void OnWakeSignal(int signal_number) {
  const int saved_errno = errno;
  if (SignalShared* shared = g_shared.load()) {
    if (signal_number == SIGCONT) shared->continue_count.fetch_add(1);
    if (signal_number == SIGTSTP) {
      shared->continue_count_at_suspend.store(shared->continue_count.load());
    }
    Wake(shared->wake_fd, signal_number == SIGTSTP   ? kWakeSuspend
                          : signal_number == SIGCONT ? kWakeContinue
                                                     : kWakeResize);
  }
  errno = saved_errno;
}

void OnCrashSignal(int signal_number) {
  if (SignalShared* shared = g_shared.load()) RestoreTerminal(*shared);
  ReRaiseWithDefault(signal_number);
}

void Install(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Restarted calls keep the show thread's sleeps and reads going through a resize.
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, &g_previous[signal_number]);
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

void RestoreTerminal(const SignalShared& shared) {
  if (!shared.terminal_taken.load()) return;
  sigset_t hold;
  sigemptyset(&hold);
  sigaddset(&hold, SIGTTOU);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &hold, &before);
  const std::string_view bytes = shared.restore_view();
  std::size_t done = 0;
  // The output is non-blocking: wait for room, but never long (about a second in all) so a
  // stuck terminal cannot hold a crashing process.
  for (int waits = 0; done < bytes.size() && waits < 20;) {
    const ssize_t n = write(shared.output_fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd out{shared.output_fd, POLLOUT, 0};
      poll(&out, 1, 50);
      ++waits;
    } else {
      break;
    }
  }
  if (shared.termios_fd >= 0) {
    tcsetattr(shared.termios_fd, TCSANOW, &shared.saved_termios);
    // Keys typed during the show are not meant for the shell.
    tcflush(shared.termios_fd, TCIFLUSH);
  }
  fcntl(shared.output_fd, F_SETFL, shared.saved_output_flags);
  if (shared.input_fd >= 0) fcntl(shared.input_fd, F_SETFL, shared.saved_input_flags);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void InstallSignalHandlers(SignalShared& shared) {
  SignalShared* none = nullptr;
  if (!g_shared.compare_exchange_strong(none, &shared)) {
    throw std::logic_error("another terminal display is open");
  }
  for (const int s : kStopSignals) Install(s, OnStopSignal);
  for (const int s : kWakeSignals) Install(s, OnWakeSignal);
  for (const int s : kCrashSignals) Install(s, OnCrashSignal);
}

void RemoveSignalHandlers() {
  for (const int s : kStopSignals) sigaction(s, &g_previous[s], nullptr);
  for (const int s : kWakeSignals) sigaction(s, &g_previous[s], nullptr);
  for (const int s : kCrashSignals) sigaction(s, &g_previous[s], nullptr);
  g_shared.store(nullptr);
}

void StopProcessForSuspend() {
  struct sigaction ours {};
  struct sigaction stop_default {};
  stop_default.sa_handler = SIG_DFL;
  sigemptyset(&stop_default.sa_mask);
  sigaction(SIGTSTP, &stop_default, &ours);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, SIGTSTP);
  sigset_t before;
  pthread_sigmask(SIG_UNBLOCK, &unblock, &before);
  raise(SIGTSTP);  // stops every thread here; returns after SIGCONT
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
}

}  // namespace platform::terminal
