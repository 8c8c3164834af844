/*
 * Checks how a terminal's size is judged and what the user is told when it will not do. DecideSize
 * takes the size, the deadline, the time and the keyboard as plain values, so its tests open no
 * terminal and wait for nothing. The prompt's bytes are fed to a ModelTerminal and read back with
 * Row, so the checks are on the picture a user would see and not on the escape sequences alone.
 * The tests share no state: each builds its own inputs.
 */
#include "platform/terminal/size_negotiation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/terminal/model_terminal.h"

namespace platform::terminal {
namespace {

using namespace std::chrono_literals;
using terminal_test::ModelTerminal;

// A size that fits wins over everything else, even after the wait is over. A small one is first
// asked to grow, then waited for, and only when the wait ends does the keyboard choose between
// Prompt and Fail.
TEST(SizeNegotiation, DecidesFromTheSizeTheAskTheTimeAndTheKeyboard) {
  // A made-up time keeps the results independent of the real clock; the ten seconds leave room for
  // deadlines before it.
  const auto now = std::chrono::steady_clock::time_point{} + 10s;
  constexpr TerminalSize kNeeded{80, 50};
  struct Case {
    const char* name;
    TerminalSize size;
    // No value means that no request to grow has been made yet; a value is the moment the wait for
    // it ends.
    std::optional<std::chrono::steady_clock::time_point> grow_deadline;
    Keyboard keyboard;
    SizeDecision decision;
  };
  // The wait is over at the deadline itself: now + 1ms still waits, now prompts. Both dimensions
  // must suffice, so 200 columns do not make up for 24 rows.
  const Case cases[] = {
      {"exact fit", {80, 50}, std::nullopt, Keyboard::Absent, SizeDecision::Fits},
      {"larger, while waiting", {120, 60}, now + 100ms, Keyboard::Present, SizeDecision::Fits},
      {"grew after the wait", {80, 50}, now - 1s, Keyboard::Absent, SizeDecision::Fits},
      {"small, never asked", {80, 24}, std::nullopt, Keyboard::Present, SizeDecision::AskToGrow},
      {"small, no keys, never asked",
       {80, 24},
       std::nullopt,
       Keyboard::Absent,
       SizeDecision::AskToGrow},
      {"one row short", {80, 49}, now + 1ms, Keyboard::Present, SizeDecision::KeepWaiting},
      {"one column short", {79, 50}, now + 250ms, Keyboard::Absent, SizeDecision::KeepWaiting},
      {"wait over at the deadline", {80, 24}, now, Keyboard::Present, SizeDecision::Prompt},
      {"wait over, keys", {200, 24}, now - 1ms, Keyboard::Present, SizeDecision::Prompt},
      {"wait over, no keys", {80, 24}, now, Keyboard::Absent, SizeDecision::Fail},
      {"no size known, no keys", {0, 0}, now - 1s, Keyboard::Absent, SizeDecision::Fail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecideSize({.size = c.size,
                          .needed = kNeeded,
                          .grow_deadline = c.grow_deadline,
                          .now = now,
                          .keyboard = c.keyboard}),
              c.decision);
  }
}

// No deadline is given here, which for 80 x 24 would otherwise mean AskToGrow.
TEST(SizeNegotiation, WhereTheResizeRequestIsWithheldTheUserIsAskedAtOnce) {
  const auto now = std::chrono::steady_clock::time_point{} + 10s;
  const auto decide = [now](TerminalSize size, Keyboard keyboard) {
    return DecideSize({.size = size,
                       .needed = {80, 50},
                       .now = now,
                       .keyboard = keyboard,
                       .resize = ResizeRequest::Withhold});
  };
  EXPECT_EQ(decide({80, 24}, Keyboard::Present), SizeDecision::Prompt);
  EXPECT_EQ(decide({80, 24}, Keyboard::Absent), SizeDecision::Fail);
  EXPECT_EQ(decide({100, 60}, Keyboard::Absent), SizeDecision::Fits);
}

// Reads a row, counted from 1, without its trailing blanks, so expected texts need no padding and
// a blank row gives an empty string.
std::string Row(const ModelTerminal& terminal, int row) {
  std::string text;
  for (int column = 1; column <= terminal.columns(); ++column) {
    text += static_cast<char>(terminal.at(row, column).glyph);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// "textshow: press q to quit." comes first, so it is there in a terminal of two rows; the rest is
// broken at spaces, never mid-word, one column short of the edge.
TEST(SizeNegotiation, PromptIsWrappedAtWordsWithTheWayOutFirst) {
  struct Case {
    TerminalSize size;
    // Only the rows listed are compared; a closing empty string checks that the text ends there.
    std::vector<std::string> rows;  // what the first rows show
  };
  // At 30 columns a line holds 29: "The terminal has 30 x 3" takes 23, and " cells;" would make it
  // 30, so that word moves down. Text beyond the last row is dropped.
  const Case cases[] = {
      {{80, 24},
       {"textshow: press q to quit.",
        "The terminal has 80 x 24 cells; the show needs 80 x 50. Make the window larger",
        "or the font smaller.", ""}},
      {{40, 10},
       {"textshow: press q to quit.", "The terminal has 40 x 10 cells; the",
        "show needs 80 x 50. Make the window", "larger or the font smaller.", ""}},
      {{30, 3},
       {"textshow: press q to quit.", "The terminal has 30 x 3", "cells; the show needs 80 x"}},
      {{12, 2}, {"textshow:", "press q to"}},
      // Words longer than a line are cut; nothing at all fits in one column.
      {{6, 3}, {"texts", "how:", "press"}},
      {{1, 1}, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(SizeText(c.size));
    ModelTerminal terminal(c.size.columns, c.size.rows);
    terminal.Feed("x");  // cleared by the prompt
    terminal.Feed(PromptScreen(c.size, {80, 50}));
    for (std::size_t row = 1; row <= c.rows.size(); ++row) {
      EXPECT_EQ(Row(terminal, static_cast<int>(row)), c.rows[row - 1]) << "row " << row;
    }
    // A character too many in a row, or a line feed in the last one, would show up here.
    EXPECT_EQ(terminal.wraps() + terminal.scrolls(), 0);
    EXPECT_FALSE(terminal.synchronized());
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(terminal.oddities().empty()) << terminal.oddities().front();
  }
}

// A size never set (0 x 0) or beyond any screen is not something a larger window mends: the
// prompt says how to set it, laid out for 80 columns, and costs the same few hundred bytes at
// 65535 x 65535, the rest of the terminal cleared by its own erase.
TEST(SizeNegotiation, PromptForAnUnknownOrUnusableSizeSaysHowToSetIt) {
  // One zero dimension is enough to make a size unknown, and 1001 columns are one more than the
  // largest size accepted below.
  for (const TerminalSize size : {TerminalSize{0, 0}, TerminalSize{80, 0},
                                  TerminalSize{65535, 65535}, TerminalSize{1001, 50}}) {
    SCOPED_TRACE(SizeText(size));
    const std::vector<std::string> lines = PromptLines(size, {80, 50});
    // Stops the test before front() could be called on an empty list.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "textshow: press q to quit.");
    std::string all;
    for (const std::string& line : lines) {
      EXPECT_LE(line.size(), 79u) << line;
      // The line feeds between lines make the search below fail if the command were broken across
      // two of them.
      all += line + "\n";
    }
    EXPECT_NE(all.find("stty rows 50 cols 80"), std::string::npos) << all;
    const std::string screen = PromptScreen(size, {80, 50});
    EXPECT_LT(screen.size(), 400u);
    EXPECT_NE(screen.find("\x1b[2J"), std::string::npos);
    // Drawn where it can be seen: the first rows of an 80-column terminal.
    ModelTerminal terminal(80, 50);
    terminal.Feed(screen);
    EXPECT_EQ(Row(terminal, 1), "textshow: press q to quit.");
    EXPECT_EQ(terminal.wraps() + terminal.scrolls(), 0);
  }
  // The second line gives the reason: an unknown size is called so, while an unusable one is
  // quoted.
  EXPECT_NE(PromptLines({0, 0}, {80, 50})[1].find("not known"), std::string::npos);
  EXPECT_NE(PromptLines({65535, 65535}, {80, 50})[1].find("65535 x 65535"), std::string::npos);
}

// 65535 x 65535 exceeds 80 x 50 in both dimensions and still must not count as fitting; 1000 x
// 1000 does.
TEST(SizeNegotiation, UnknownAndUnusableSizesAreNeverDrawnNorAskedToGrow) {
  const auto now = std::chrono::steady_clock::time_point{} + 10s;
  const auto decide = [now](TerminalSize size, Keyboard keyboard,
                            std::optional<TerminalSize> screen = std::nullopt) {
    return DecideSize(
        {.size = size, .needed = {80, 50}, .screen = screen, .now = now, .keyboard = keyboard});
  };
  EXPECT_EQ(decide({0, 0}, Keyboard::Present), SizeDecision::Prompt);
  EXPECT_EQ(decide({0, 0}, Keyboard::Absent), SizeDecision::Fail);
  EXPECT_EQ(decide({65535, 65535}, Keyboard::Present), SizeDecision::Prompt);
  EXPECT_EQ(decide({1001, 60}, Keyboard::Absent), SizeDecision::Fail);
  EXPECT_EQ(decide({1000, 1000}, Keyboard::Absent), SizeDecision::Fits);
  // A screen that cannot hold the window the show needs: no request, the prompt at once.
  EXPECT_EQ(decide({80, 24}, Keyboard::Present, TerminalSize{120, 40}), SizeDecision::Prompt);
  // 200 x 60 holds 80 x 50, so asking makes sense; the 120 x 40 above is ten rows short.
  EXPECT_EQ(decide({80, 24}, Keyboard::Present, TerminalSize{200, 60}), SizeDecision::AskToGrow);
}

TEST(SizeNegotiation, TheErrorNamesTheSizeFoundAndFitsInEightyColumns) {
  EXPECT_EQ(TooSmallText({60, 20}), ": the terminal has 60 x 20 cells");
  for (const TerminalSize size :
       {TerminalSize{999, 999}, TerminalSize{65535, 65535}, TerminalSize{0, 0}}) {
    // The first part takes 44 columns, which leaves 36 for the reason; the one for 65535 x 65535
    // takes 33, 77 in all.
    const std::string message =
        std::string("Illegal function call in SetTextMode(80, 50)") + TooSmallText(size);
    EXPECT_LE(message.size(), 80u) << message;
  }
  EXPECT_EQ(TooSmallText({0, 0}), ": the terminal's size is unknown");
  EXPECT_EQ(TooSmallText({65535, 65535}), ": 65535 x 65535 is no usable size");
}

}  // namespace
}  // namespace platform::terminal
