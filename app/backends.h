#pragma once

#include <memory>

#include "app/options.h"
#include "machine/text_screen.h"
#include "platform/display.h"
#include "platform/player_control.h"
#include "platform/sound_output.h"
#include "platform/stop_signal.h"
#include "platform/timeline_source.h"

namespace app {

// The one place that chooses the real backends for a run: the display the options ask for,
// nullptr when this build has none.
// `player` (may be null) takes the player's keys and hides the screens a jump races through.
std::unique_ptr<platform::Display> MakeDisplay(const Options& options,
                                               const machine::TextScreen& screen,
                                               platform::StopSignal& stop,
                                               platform::PlayerControl* player);

// Whether this build has the display `screen` names: the browser's build for Node has none, and
// plays the show only on the simulated machine (--trace).
bool HasDisplay(Screen screen);

// The live sound output of this build: SDL's, or none that never opens.
std::unique_ptr<platform::SoundOutput> MakeSoundOutput(const platform::TimelineSource& timeline);

}  // namespace app
