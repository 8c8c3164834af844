#pragma once

#include <cstdio>

#include "machine/tone_player.h"

namespace app {

// The whole show on the simulated machine, headless, writing its trace to `out`. Returns the
// show's exit status: 0, or 255 after a fatal error (whose message goes to standard error).
// `also_hears`, when given, receives every music string and record beside the trace.
int RunSimulatedTrace(std::FILE* out, machine::ToneListener* also_hears = nullptr);

}  // namespace app
