#include "app/simulated_run.h"

#include <iostream>

#include "app/trace_writer.h"
#include "music/music_sequencer.h"
#include "platform/fatal_error.h"
#include "platform/simulated_clock.h"
#include "platform/text_screen.h"
#include "platform/tone_fan_out.h"
#include "platform/tone_player.h"
#include "show/show.h"

namespace app {

int RunSimulatedTrace(std::FILE* out, platform::ToneListener* also_hears) {
  platform::SimulatedClock clock;
  platform::TonePlayer player(clock);
  platform::TextScreen screen;
  music::MusicSequencer music(player, clock);
  TraceWriter trace(out, screen);
  platform::ToneFanOut listeners;
  listeners.Add(&trace);
  if (also_hears != nullptr) listeners.Add(also_hears);
  player.SetListener(&listeners);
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
