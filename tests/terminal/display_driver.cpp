// Runs the terminal display on its own for the pty and tmux tests: fills the text screen with a
// fixture and shows it until q, Escape or a signal ends it, or until a set time.
//
//   terminal_display_driver [--calm] [--animate] [--stuck] [--pid-file FILE]
//                           [--end-after-ms N] [--fatal-after-ms N] [--crash-after-ms N]
//
// Ends like the show: the status of the stop (0 for q, 128 + n for signal n), 255 after a fatal
// error (its message on standard error once the terminal is back), 0 at the set end. The
// display's counters go to standard error at the end. --stuck never looks at the stop request,
// like a show caught in a loop: only a second signal ends it.

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "machine/fatal_error.h"
#include "machine/text_screen.h"
#include "platform/signals.h"
#include "platform/stop_signal.h"
#include "platform/terminal/terminal_display.h"
#include "tests/terminal/screen_fixtures.h"

namespace {

using platform::terminal::TerminalDisplay;

struct DriverOptions {
  platform::terminal::Calm calm = platform::terminal::Calm::Off;
  bool animate = false;
  bool stuck = false;
  std::string pid_file;
  long end_after_ms = -1;
  long fatal_after_ms = -1;
  long crash_after_ms = -1;
};

int Usage(std::string_view bad) {
  std::cerr << "terminal_display_driver: unknown option " << bad << '\n';
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  DriverOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--calm") {
      options.calm = platform::terminal::Calm::On;
    } else if (arg == "--animate") {
      options.animate = true;
    } else if (arg == "--stuck") {
      options.stuck = true;
    } else if (arg == "--pid-file" && has_value) {
      options.pid_file = argv[++i];
    } else if (arg == "--end-after-ms" && has_value) {
      options.end_after_ms = std::stol(argv[++i]);
    } else if (arg == "--fatal-after-ms" && has_value) {
      options.fatal_after_ms = std::stol(argv[++i]);
    } else if (arg == "--crash-after-ms" && has_value) {
      options.crash_after_ms = std::stol(argv[++i]);
    } else {
      return Usage(arg);
    }
  }
  if (!options.pid_file.empty()) std::ofstream(options.pid_file) << getpid() << '\n';

  platform::StopSignal stop;
  // As the program does: the signals stop the show, and every way out gives the terminal back.
  platform::SignalHandling signals(stop);
  machine::TextScreen screen;
  platform::terminal::TerminalOptions display_options;
  display_options.calm = options.calm;
  TerminalDisplay display(screen, stop, display_options);
  screen.SetDevice(&display);

  const auto report = [&display]() {
    const auto stats = display.counters();
    std::cerr << "frames_drawn=" << stats.frames_drawn << " frames_skipped=" << stats.frames_skipped
              << " bytes_sent=" << stats.bytes_sent << '\n';
  };
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed_ms = [start]() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
  };
  try {
    display.Open();
    screen.SetTextMode(machine::kScreenColumns, machine::kScreenRows);
    terminal_test::DrawDriverFixture(screen);
    for (int step = 0;; ++step) {
      if (const auto status = stop.requested(); status && !options.stuck) {
        throw platform::StopRequested{*status};
      }
      if (options.end_after_ms >= 0 && elapsed_ms() >= options.end_after_ms) break;
      if (options.fatal_after_ms >= 0 && elapsed_ms() >= options.fatal_after_ms) {
        throw machine::FatalError(machine::kIllegalFunctionCall, "the driver's own test");
      }
      if (options.crash_after_ms >= 0 && elapsed_ms() >= options.crash_after_ms) std::abort();
      if (options.animate) {
        // One cell stepping through the sixteen colours, as the cycling blocks do.
        screen.WriteCellByte(machine::CellOffset(49, 80), terminal_test::kFullBlock);
        screen.WriteCellByte(machine::CellOffset(49, 80) + 1, step % 16);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    display.ShowFinalFrame();
    report();
    return 0;
  } catch (const platform::StopRequested& request) {
    display.Restore();
    report();
    return request.exit_status;
  } catch (const machine::FatalError& error) {
    if (screen.in_text_mode() && display.CanWaitForKey()) {
      screen.SetColour(15, 4);
      screen.MoveCursor(25, 1);
      screen.PrintText(error.Describe(), machine::Newline::Yes);
      screen.PrintText("Hit any key to return to system", machine::Newline::Yes);
      display.WaitForKey();
    }
    display.Restore();
    std::cerr << error.Describe() << '\n';
    report();
    return 255;
  }
}
