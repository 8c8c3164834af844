/*
 * Plays the whole show on a simulated clock, with one trace writer hearing both its tones and its
 * events, and turns a fatal error into status 255.
 */
#include "app/simulated_run.h"

#include <iostream>

#include "app/trace_writer.h"
#include "machine/fatal_error.h"
#include "machine/simulated_clock.h"
#include "machine/text_screen.h"
#include "machine/tone_fan_out.h"
#include "machine/tone_player.h"
#include "music/music_sequencer.h"
#include "show/show.h"

namespace app {

int RunSimulatedTrace(std::FILE* out, machine::ToneListener* also_hears) {
  machine::SimulatedClock clock;
  machine::TonePlayer player(clock);
  machine::TextScreen screen;
  music::MusicSequencer music(player, clock);
  TraceWriter trace(out, screen);
  machine::ToneFanOut listeners;
  listeners.Add(&trace);
  if (also_hears != nullptr) listeners.Add(also_hears);
  player.SetListener(&listeners);
  show::Show show(screen, music, clock, &trace);
  int code = 0;
  try {
    code = show.RunShow();
  } catch (const machine::FatalError& error) {
    std::cerr << '\n' << error.Describe() << '\n';
    code = 255;
  }
  // Reached after a fatal error too, so the trace ends with 255 then. A failed write is reported
  // but leaves the returned status unchanged.
  if (const platform::Result<> written = trace.Exit(code); !written) {
    std::cerr << written.error().message << '\n';
  }
  return code;
}

}  // namespace app
