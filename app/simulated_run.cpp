#include "app/simulated_run.h"

#include <iostream>

#include "app/trace_writer.h"
#include "music/music_sequencer.h"
#include "platform/fatal_error.h"
#include "platform/simulated_clock.h"
#include "platform/text_screen.h"
#include "platform/tone_player.h"
#include "show/show.h"

namespace app {

int RunSimulatedTrace(std::FILE* out) {
  platform::SimulatedClock clock;
  platform::TonePlayer player(clock);
  platform::TextScreen screen;
  music::MusicSequencer music(player, clock);
  TraceWriter trace(out, screen);
  player.SetListener(&trace);
  show::Show show(screen, music, clock, &trace);
  int code = 0;
  try {
    code = show.RunShow();
  } catch (const platform::FatalError& error) {
    std::cerr << '\n' << error.Describe() << '\n';
    code = 255;
  }
  trace.Exit(code);
  return code;
}

}  // namespace app
