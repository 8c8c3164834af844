#include "platform/signals.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <stdexcept>

#include "detail/files_being_written.h"

namespace platform {
namespace {

// Signals whose default action ends the process quietly: they stop the show as SIGTERM does.
constexpr std::array kStopSignals = {
    SIGINT,    SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
// Signals that the program's own writes bring on, beside a write that fails.
constexpr std::array kWriteSignals = {SIGPIPE, SIGXFSZ};
// Signals after which the program cannot be trusted to go on.
constexpr std::array kCrashSignals = {SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,
                                      SIGABRT, SIGQUIT, SIGTRAP, SIGSYS};
constexpr std::array kDisplaySignals = {SIGTSTP, SIGCONT, SIGWINCH};
constexpr int kSignalSlots = 65;

// The handlers' state: the stop to raise, the display to give back and the actions the handlers
// replaced, to put back when they go (the files to remove are signals_files.cpp's).
std::atomic<StopSignal*> g_stop = nullptr;
std::atomic<const DisplayRescue*> g_rescue = nullptr;
std::array<struct sigaction, kSignalSlots> g_previous{};
std::array<bool, kSignalSlots> g_installed{};

static_assert(std::atomic<StopSignal*>::is_always_lock_free);
static_assert(std::atomic<const DisplayRescue*>::is_always_lock_free);

void GiveBackDisplay() {
  if (const DisplayRescue* rescue = g_rescue.load(); rescue != nullptr && rescue->give_back) {
    rescue->give_back(rescue->context);
  }
}

void WakeDisplay(SignalEvent event) {
  if (const DisplayRescue* rescue = g_rescue.load(); rescue != nullptr && rescue->wake) {
    rescue->wake(rescue->context, event);
  }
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

void EndNow(int signal_number) {
  GiveBackDisplay();
  RemoveFilesBeingWritten();
  ReRaiseWithDefault(signal_number);
}

void RequestStop(StopSignal& stop, int signal_number) {
  stop.Request(128 + signal_number);
  WakeDisplay(SignalEvent::Stop);
}

extern "C" void OnStopSignal(int signal_number) {
  const int saved_errno = errno;
  StopSignal* stop = g_stop.load();
  if (stop == nullptr || stop->requested()) {
    // Asked twice: the show may be stuck, so leave now.
    EndNow(signal_number);
  } else {
    RequestStop(*stop, signal_number);
  }
  errno = saved_errno;
}

extern "C" void OnWriteSignal(int signal_number) {
  const int saved_errno = errno;
  // The write that raised it fails too; the stop, once asked, is under way.
  if (StopSignal* stop = g_stop.load(); stop != nullptr) {
    if (!stop->requested()) RequestStop(*stop, signal_number);
  } else {
    EndNow(signal_number);
  }
  errno = saved_errno;
}

extern "C" void OnCrashSignal(int signal_number) {
  EndNow(signal_number);
}

extern "C" void OnDisplaySignal(int signal_number) {
  const int saved_errno = errno;
  WakeDisplay(signal_number == SIGTSTP   ? SignalEvent::Suspend
              : signal_number == SIGCONT ? SignalEvent::Continue
                                         : SignalEvent::Resize);
  errno = saved_errno;
}

std::size_t Slot(int signal_number) {
  return static_cast<std::size_t>(signal_number);
}

bool IgnoredNow(int signal_number) {
  struct sigaction now {};
  return sigaction(signal_number, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 &&
         now.sa_handler == SIG_IGN;
}

// The handler, unless the signal was ignored when the program started: whoever ignored it
// (nohup, a shell's trap, a background job's SIGINT) meant it to stay ignored.
void Install(int signal_number, void (*handler)(int)) {
  if (signal_number <= 0 || signal_number >= kSignalSlots || IgnoredNow(signal_number)) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Restarted calls keep the show thread's sleeps and reads going through a resize.
  action.sa_flags = SA_RESTART;
  if (sigaction(signal_number, &action, &g_previous[Slot(signal_number)]) == 0) {
    g_installed[Slot(signal_number)] = true;
  }
}

void PutBack(int signal_number) {
  if (signal_number <= 0 || signal_number >= kSignalSlots) return;
  if (!g_installed[Slot(signal_number)]) return;
  sigaction(signal_number, &g_previous[Slot(signal_number)], nullptr);
  g_installed[Slot(signal_number)] = false;
}

// Every signal the handling takes, in one list for installing and putting back.
template <typename F>
void ForEachHandled(F&& f) {
  for (const int s : kStopSignals) f(s, OnStopSignal);
#if defined(SIGRTMIN) && !defined(__EMSCRIPTEN__)
  // Their range is the C library's to say (glibc keeps the first few for itself).
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) f(s, OnStopSignal);
#endif
  for (const int s : kWriteSignals) f(s, OnWriteSignal);
  for (const int s : kCrashSignals) f(s, OnCrashSignal);
}

}  // namespace

SignalHandling::SignalHandling(StopSignal& stop, PipeWrites pipes) {
  StopSignal* none = nullptr;
  if (!g_stop.compare_exchange_strong(none, &stop)) {
    throw std::logic_error("the program's signals are handled already");
  }
  ForEachHandled([pipes](int s, void (*handler)(int)) {
    if (s == SIGPIPE && pipes == PipeWrites::Fail) {
      Install(s, SIG_IGN);
    } else {
      Install(s, handler);
    }
  });
}

SignalHandling::~SignalHandling() {
  Detach();
  ForEachHandled([](int s, void (*)(int)) { PutBack(s); });
  g_stop.store(nullptr);
}

void SignalHandling::Attach(const DisplayRescue& rescue) {
  const DisplayRescue* none = nullptr;
  if (!g_rescue.compare_exchange_strong(none, &rescue)) {
    throw std::logic_error("another display is attached to the signals");
  }
  // Ctrl-Z ignored when the program started (no job control) stays a key that does nothing.
  for (const int s : kDisplaySignals) Install(s, OnDisplaySignal);
}

void SignalHandling::Detach() {
  if (g_rescue.load() == nullptr) return;
  for (const int s : kDisplaySignals) PutBack(s);
  g_rescue.store(nullptr);
}

void SignalHandling::StopProcessForSuspend() {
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

}  // namespace platform
