#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "platform/player_control.h"

// The page's side of the module's interface, described once: web_main.cpp exports it, and the
// build step web_page_data.cpp writes it (with the steady show's map) into show-data.js, the
// module the page's script imports it from.
namespace app::web {

// web_run_show's pace argument.
enum class PagePace : int { Steady = 0, Live = 1 };
inline constexpr std::array<std::pair<std::string_view, PagePace>, 2> kPaces = {{
    {"steady", PagePace::Steady},
    {"live", PagePace::Live},
}};

// The player's commands web_command takes, by the names the page's script uses.
inline constexpr std::array<std::pair<std::string_view, platform::PlayerCommand>, 5> kCommands = {{
    {"restart", platform::PlayerCommand::Restart},
    {"nextAct", platform::PlayerCommand::NextAct},
    {"previousAct", platform::PlayerCommand::PreviousAct},
    {"stepBack", platform::PlayerCommand::StepBack},
    {"stepForward", platform::PlayerCommand::StepForward},
}};

// web_stats' doubles, in order: turns given to the page, the longest stretch of computing
// between two turns in ms, frames drawn, tone records handed to the page.
inline constexpr std::array<std::string_view, 4> kRunStats = {"yields", "longestComputeMs",
                                                              "framesDrawn", "recordsHanded"};

// web_act_figures' doubles for each act, in order: its length in ms, the frames the canvas drew,
// how many of them were large transitions.
inline constexpr std::array<std::string_view, 3> kActFigures = {"durationMs", "framesDrawn",
                                                                "largeTransitions"};

}  // namespace app::web
