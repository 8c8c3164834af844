#pragma once

#include <memory>

#include "app/live_display.h"
#include "app/options.h"
#include "app/sound_backend.h"
#include "platform/stop_signal.h"
#include "platform/text_screen.h"
#include "platform/timeline_source.h"

namespace app {

// The one place that chooses the real backends for a run.
std::unique_ptr<LiveDisplay> MakeLiveDisplay(const Options& options,
                                             const platform::TextScreen& screen,
                                             platform::StopSignal& stop);

// The live sound; nullptr when this build has none.
std::unique_ptr<SoundBackend> MakeSound(const platform::TimelineSource& timeline);

}  // namespace app
