#pragma once

#include <cstdio>

namespace app {

// The whole show on the simulated machine, headless, writing its trace to `out`. Returns the
// show's exit status: 0, or 255 after a fatal error (whose message goes to standard error).
int RunSimulatedTrace(std::FILE* out);

}  // namespace app
