#include "app/signal_stop.h"

#include <csignal>

#include <array>
#include <atomic>

namespace app {
namespace {

constexpr std::array<int, 3> kStopSignals = {SIGINT, SIGTERM, SIGHUP};

// The handlers' only state: the stop signal to raise and the actions they replaced.
std::atomic<platform::StopSignal*> g_stop = nullptr;
std::array<struct sigaction, kStopSignals.size()> g_previous{};

extern "C" void OnStopSignal(int signal_number) {
  platform::StopSignal* stop = g_stop.load();
  if (stop == nullptr || stop->requested()) {
    // Asked twice, or after the show: end now.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    return;
  }
  stop->Request(128 + signal_number);
}

}  // namespace

SignalStop::SignalStop(platform::StopSignal& stop) {
  g_stop.store(&stop);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    sigaction(kStopSignals[i], &action, &g_previous[i]);
  }
}

SignalStop::~SignalStop() {
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    sigaction(kStopSignals[i], &g_previous[i], nullptr);
  }
  g_stop.store(nullptr);
}

}  // namespace app
