// Shows a fixture screen in the window for the tests: the first greeting "HELLO WORLD !!!" at
// row 24, column 34 in light grey on black, a coloured cell in each corner, so a misplaced or
// misscaled picture shows, and a blinking cell. Prints "shown" once the cells are on the window,
// then runs until its standard input ends ("quit") or the window asks to stop ("stop STATUS",
// exiting with the status). With --wait-key it waits for a key instead, as after a fatal error
// ("key"). With --animate whole the whole screen turns between black and white blocks every
// 40 ms, a flash far beyond the calm rule's; with --animate cell one cell changes every 10 ms.
// With --frozen-clock the blink and the calm rule see a clock that never moves. At the end it
// prints its counters: "quit D drawn S skipped L large".
//
//   window_fixture [--size WxH] [--title TITLE] [--wait-key] [--calm] [--frozen-clock]
//                  [--animate whole|cell]

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "machine/fatal_error.h"
#include "machine/text_screen.h"
#include "platform/stop_signal.h"
#include "platform/window/window_display.h"

namespace {

void DrawFixture(machine::TextScreen& screen) {
  screen.SetTextMode(80, 50);
  screen.MoveCursor(24, 34);
  screen.SetColour(7, 0);
  screen.PrintText("HELLO WORLD !!!", machine::Newline::No);
  const auto put = [&screen](int row, int column, int character, int attribute) {
    screen.WriteCellByte(machine::CellOffset(row, column), character);
    screen.WriteCellByte(machine::CellOffset(row, column) + 1, attribute);
  };
  put(1, 1, 219, 0x0C);    // light red block
  put(1, 80, 'A', 0x1E);   // yellow on blue
  put(50, 1, ' ', 0x20);   // green
  put(50, 80, 'Z', 0x4F);  // white on red
  put(2, 2, 'B', 0x8E);    // blinking yellow on black
}

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  platform::window::WindowOptions options;
  options.title = "window fixture";
  bool wait_key = false;
  std::string animate;
  const platform::SetFrameClock frozen_clock;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--size" && i + 1 < argc) {
      std::sscanf(argv[++i], "%dx%d", &options.width_px, &options.height_px);
    } else if (arg == "--title" && i + 1 < argc) {
      options.title = argv[++i];
    } else if (arg == "--wait-key") {
      wait_key = true;
    } else if (arg == "--calm") {
      options.calm = platform::Calm::On;
    } else if (arg == "--frozen-clock") {
      options.frame_clock = &frozen_clock;
    } else if (arg == "--animate" && i + 1 < argc) {
      animate = argv[++i];
    } else {
      std::fprintf(stderr, "window_fixture: unknown option %s\n", argv[i]);
      return 2;
    }
  }

  machine::TextScreen screen;
  platform::StopSignal stop;
  platform::window::WindowDisplay display(screen, stop, options);
  screen.SetDevice(&display);
  try {
    display.Open();
    DrawFixture(screen);
  } catch (const machine::FatalError& error) {
    std::fprintf(stderr, "%s\n", error.Describe().c_str());
    return 255;
  }
  display.ShowFinalFrame();
  Say("shown");

  if (wait_key) {
    display.WaitForKey();
    Say("key");
    return 0;
  }
  for (int step = 0;; ++step) {
    if (const std::optional<int> status = stop.requested()) {
      display.Restore();
      Say("stop " + std::to_string(*status));
      return *status;
    }
    if (animate == "whole" && step % 4 == 0) {
      const int colour = step / 4 % 2 == 0 ? 15 : 0;
      for (int offset = 0; offset < machine::kCellBytes; offset += 2) {
        screen.WriteCellByte(offset, 219);
        screen.WriteCellByte(offset + 1, colour);
      }
    } else if (animate == "cell") {
      screen.WriteCellByte(machine::CellOffset(1, 1) + 1, step % 16);
    }
    pollfd input{0, POLLIN, 0};
    if (::poll(&input, 1, 10) > 0) {
      char byte = 0;
      if (::read(0, &byte, 1) <= 0) break;
    }
  }
  display.Restore();
  const platform::DisplayCounters counters = display.counters();
  Say("quit " + std::to_string(counters.frames_drawn) + " drawn " +
      std::to_string(counters.frames_skipped) + " skipped " +
      std::to_string(counters.large_transitions) + " large");
  return 0;
}
