// The program's stops on Windows. The console tells of Ctrl-C, Ctrl-Break and its closing
// through a control handler, which the system runs on a thread of its own: each asks the show
// to stop with the status a shell gives the matching POSIX signal (Ctrl-C 130 as SIGINT,
// Ctrl-Break 131 as SIGQUIT, the console closing 129 as SIGHUP), and a second Ctrl-C or
// Ctrl-Break before the show has stopped ends the program at once. A crash (an exception
// nothing handled, abort, a fault the C runtime raises as a signal) gives the display back and
// removes the files being written.
#include <windows.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include "platform/signals.h"

#include "detail/files_being_written.h"

namespace platform {
namespace {

constexpr int kInterruptStatus = 130;
constexpr int kBreakStatus = 131;
constexpr int kHangupStatus = 129;
// The system ends the process 5 s after a close event whatever the handler does; the run has
// most of that to end on its own way (the display given back, the files removed).
constexpr DWORD kCloseGraceMs = 4'500;

std::atomic<StopSignal*> g_stop = nullptr;
std::atomic<const DisplayRescue*> g_rescue = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER g_previous_filter = nullptr;
// The C runtime's own signals for a crash: raised by abort and raise(), and by the runtime for
// the hardware's faults it maps (an access violation is SIGSEGV).
constexpr std::array kCrashSignals = {SIGABRT, SIGSEGV, SIGILL, SIGFPE};
std::array<void (*)(int), kCrashSignals.size()> g_previous_crash{};

void GiveBackDisplay() {
  if (const DisplayRescue* rescue = g_rescue.load(); rescue != nullptr && rescue->give_back) {
    rescue->give_back(rescue->context);
  }
}

void WakeDisplay() {
  if (const DisplayRescue* rescue = g_rescue.load(); rescue != nullptr && rescue->wake) {
    rescue->wake(rescue->context, SignalEvent::Stop);
  }
}

[[noreturn]] void EndNow(int status) {
  GiveBackDisplay();
  RemoveFilesBeingWritten();
  _exit(status);
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  StopSignal* stop = g_stop.load();
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: {
      const int status = event == CTRL_C_EVENT ? kInterruptStatus : kBreakStatus;
      // Asked twice: the show may be stuck, so leave now.
      if (stop == nullptr || stop->requested()) EndNow(status);
      stop->Request(status);
      WakeDisplay();
      return TRUE;
    }
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (stop == nullptr) EndNow(kHangupStatus);
      stop->Request(kHangupStatus);
      WakeDisplay();
      // Returning lets the system end the process at once: the run ends it sooner.
      Sleep(kCloseGraceMs);
      EndNow(kHangupStatus);
    default:
      return FALSE;
  }
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
  GiveBackDisplay();
  RemoveFilesBeingWritten();
  return g_previous_filter != nullptr ? g_previous_filter(exception) : EXCEPTION_CONTINUE_SEARCH;
}

extern "C" void OnCrashSignal(int signal_number) {
  GiveBackDisplay();
  RemoveFilesBeingWritten();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace

// There is no SIGPIPE: a write to a closed pipe fails (EPIPE, EINVAL) either way.
SignalHandling::SignalHandling(StopSignal& stop, PipeWrites) {
  StopSignal* none = nullptr;
  if (!g_stop.compare_exchange_strong(none, &stop)) {
    throw std::logic_error("the program's signals are handled already");
  }
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  g_previous_filter = SetUnhandledExceptionFilter(OnUnhandledException);
  for (std::size_t i = 0; i < kCrashSignals.size(); ++i) {
    g_previous_crash[i] = std::signal(kCrashSignals[i], OnCrashSignal);
  }
}

SignalHandling::~SignalHandling() {
  Detach();
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  SetUnhandledExceptionFilter(g_previous_filter);
  for (std::size_t i = 0; i < kCrashSignals.size(); ++i) {
    std::signal(kCrashSignals[i], g_previous_crash[i] == SIG_ERR ? SIG_DFL : g_previous_crash[i]);
  }
  g_stop.store(nullptr);
}

void SignalHandling::Attach(const DisplayRescue& rescue) {
  const DisplayRescue* none = nullptr;
  if (!g_rescue.compare_exchange_strong(none, &rescue)) {
    throw std::logic_error("another display is attached to the signals");
  }
}

void SignalHandling::Detach() {
  g_rescue.store(nullptr);
}

// No job control: nothing suspends the program from its console.
void SignalHandling::StopProcessForSuspend() {}

}  // namespace platform
