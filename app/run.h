#pragma once

#include "app/options.h"

namespace app {

// Runs the show as the options say, with the backends they choose, and returns the exit status.
int Run(const Options& options);

}  // namespace app
