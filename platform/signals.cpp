#include "platform/signals.h"

#include <signal.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <stdexcept>

namespace platform {
namespace {

constexpr std::array kStopSignals = {SIGINT, SIGTERM, SIGHUP};
constexpr std::array kCrashSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};
constexpr std::array kDisplaySignals = {SIGTSTP, SIGCONT, SIGWINCH};
constexpr int kSignalSlots = 65;

// The handlers' only state: the stop to raise, the display to give back, and the actions the
// handlers replaced, to put back when they go.
std::atomic<StopSignal*> g_stop = nullptr;
std::atomic<const DisplayRescue*> g_rescue = nullptr;
std::array<struct sigaction, kSignalSlots> g_previous{};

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

extern "C" void OnStopSignal(int signal_number) {
  const int saved_errno = errno;
  StopSignal* stop = g_stop.load();
  if (stop == nullptr || stop->requested()) {
    // Asked twice: the show may be stuck, so leave now.
    GiveBackDisplay();
    ReRaiseWithDefault(signal_number);
  } else {
    stop->Request(128 + signal_number);
    WakeDisplay(SignalEvent::Stop);
  }
  errno = saved_errno;
}

extern "C" void OnCrashSignal(int signal_number) {
  GiveBackDisplay();
  ReRaiseWithDefault(signal_number);
}

extern "C" void OnDisplaySignal(int signal_number) {
  const int saved_errno = errno;
  WakeDisplay(signal_number == SIGTSTP   ? SignalEvent::Suspend
              : signal_number == SIGCONT ? SignalEvent::Continue
                                         : SignalEvent::Resize);
  errno = saved_errno;
}

void Install(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Restarted calls keep the show thread's sleeps and reads going through a resize.
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, &g_previous[static_cast<std::size_t>(signal_number)]);
}

void PutBack(int signal_number) {
  sigaction(signal_number, &g_previous[static_cast<std::size_t>(signal_number)], nullptr);
}

}  // namespace

SignalHandling::SignalHandling(StopSignal& stop) {
  StopSignal* none = nullptr;
  if (!g_stop.compare_exchange_strong(none, &stop)) {
    throw std::logic_error("the program's signals are handled already");
  }
  for (const int s : kStopSignals) Install(s, OnStopSignal);
  for (const int s : kCrashSignals) Install(s, OnCrashSignal);
}

SignalHandling::~SignalHandling() {
  Detach();
  for (const int s : kStopSignals) PutBack(s);
  for (const int s : kCrashSignals) PutBack(s);
  g_stop.store(nullptr);
}

void SignalHandling::Attach(const DisplayRescue& rescue) {
  const DisplayRescue* none = nullptr;
  if (!g_rescue.compare_exchange_strong(none, &rescue)) {
    throw std::logic_error("another display is attached to the signals");
  }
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
