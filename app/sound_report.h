#pragma once

#include <string>
#include <vector>

#include "platform/sound_output.h"

namespace app {

// The sound's notes as the program prints them after the show, each fitted to 80 columns:
// "textshow: no sound: ...", "textshow: sound stopped at 0:08: ...".
std::string SoundNotesText(const std::vector<std::string>& notes);

// The sound's own --stats block, printed after the act table.
std::string SoundStatsBlock(const platform::SoundStats& stats);

}  // namespace app
