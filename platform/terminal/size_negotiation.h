#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/terminal/frame_renderer.h"

namespace platform::terminal {

// Whether keys can be read from the user: standard input is a terminal.
enum class Keyboard : uint8_t { Absent, Present };

// Whether the terminal is asked to take the size the show needs (CSI 8 t). Withheld where the
// request is known to lie: the terminal reports the new size but keeps its window as it was.
enum class ResizeRequest : uint8_t { Send, Withhold };

// How long a terminal asked to grow gets to do so; those that can, do it within a few
// milliseconds and say so with SIGWINCH.
inline constexpr std::chrono::milliseconds kGrowWait{250};

// What is known when the terminal's size is checked against the size the show needs.
struct SizeFacts {
  TerminalSize size{};  // what the terminal holds now
  TerminalSize needed{};
  // The most cells the terminal's window can take on its screen, where it said (CSI 19 t): a
  // request beyond would push the window off the screen.
  std::optional<TerminalSize> screen{};
  // Once the terminal has been asked to grow (it is asked once): until when it may take.
  std::optional<std::chrono::steady_clock::time_point> grow_deadline{};
  std::chrono::steady_clock::time_point now{};
  Keyboard keyboard = Keyboard::Absent;
  ResizeRequest resize = ResizeRequest::Send;
};

enum class SizeDecision : uint8_t {
  Fits,         // show the screen
  AskToGrow,    // send the resize request, wait kGrowWait for the terminal to grow
  KeepWaiting,  // asked, and the terminal still has time
  Prompt,       // ask the user to make it larger or the font smaller (or give up with q)
  Fail,         // too small, and no one to ask: the error names both sizes
};

constexpr SizeDecision DecideSize(const SizeFacts& facts) {
  const bool usable = Usable(facts.size);
  if (usable && facts.size.Holds(facts.needed.columns, facts.needed.rows)) {
    return SizeDecision::Fits;
  }
  const bool fits_on_screen =
      !facts.screen || facts.screen->Holds(facts.needed.columns, facts.needed.rows);
  // Many terminals refuse; asking costs a quarter of a second at most. A size unknown or
  // unusable is not the window's: the user is told how to set it.
  if (usable && fits_on_screen && facts.resize == ResizeRequest::Send) {
    if (!facts.grow_deadline) return SizeDecision::AskToGrow;
    if (facts.now < *facts.grow_deadline) return SizeDecision::KeepWaiting;
  }
  return facts.keyboard == Keyboard::Present ? SizeDecision::Prompt : SizeDecision::Fail;
}

// "80 x 24"
std::string SizeText(TerminalSize size);

// The words of the prompt for a terminal of `size`, "press q to quit" first: a terminal too
// small is asked to grow, one whose size is unknown (0 x 0) or unusable is told how to set it
// (stty rows 50 cols 80).
std::vector<std::string> PromptLines(TerminalSize size, TerminalSize needed);

// The screen that asks the user for a larger terminal: the prompt at the top of a cleared
// terminal of `size` (the clearing is the terminal's own erase, whatever its size), wrapped at
// word boundaries one column short of its width (at 80 columns where the size is unknown, at
// most 80 where it is unusable), as many rows as it has, in one synchronized frame.
std::string PromptScreen(TerminalSize size, TerminalSize needed);

// Why SetTextMode(80, 50) failed, after its name: ": the terminal has 80 x 24 cells". The whole
// message fits in 80 columns.
std::string TooSmallText(TerminalSize size);

}  // namespace platform::terminal
