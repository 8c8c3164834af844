#include "platform/terminal/size_negotiation.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/terminal/model_terminal.h"

namespace platform::terminal {
namespace {

using namespace std::chrono_literals;
using terminal_test::ModelTerminal;

TEST(SizeNegotiation, DecidesFromTheSizeTheAskTheTimeAndTheKeyboard) {
  const auto now = std::chrono::steady_clock::time_point{} + 10s;
  constexpr TerminalSize kNeeded{80, 50};
  struct Case {
    const char* name;
    TerminalSize size;
    std::optional<std::chrono::steady_clock::time_point> grow_deadline;
    Keyboard keyboard;
    SizeDecision decision;
  };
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

std::string Row(const ModelTerminal& terminal, int row) {
  std::string text;
  for (int column = 1; column <= terminal.columns(); ++column) {
    text += static_cast<char>(terminal.at(row, column).glyph);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

TEST(SizeNegotiation, PromptNamesBothSizesAndFitsInAnyTerminal) {
  struct Case {
    TerminalSize size;
    std::string rows[4];  // what each of the first four rows shows
  };
  const Case cases[] = {
      {{80, 24},
       {"The terminal has 80 x 24 cells;", "the show needs 80 x 50.",
        "Make the window larger or the font smaller,", "or press q to quit."}},
      // Cut one column short of the edge, where a wrap could start.
      {{20, 10},
       {"The terminal has 20", "the show needs 80 x", "Make the window lar",
        "or press q to quit."}},
      // Only the rows there are.
      {{40, 2}, {"The terminal has 40 x 2 cells;", "the show needs 80 x 50.", "", ""}},
      {{1, 1}, {"", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(SizeText(c.size));
    ModelTerminal terminal(c.size.columns, c.size.rows);
    terminal.Feed("x");  // cleared by the prompt
    terminal.Feed(PromptScreen(c.size, {80, 50}));
    for (int row = 1; row <= std::min(4, c.size.rows); ++row) {
      EXPECT_EQ(Row(terminal, row), c.rows[row - 1]) << "row " << row;
    }
    EXPECT_EQ(terminal.wraps() + terminal.scrolls(), 0);
    EXPECT_FALSE(terminal.synchronized());
    EXPECT_TRUE(terminal.oddities().empty()) << terminal.oddities().front();
  }
}

TEST(SizeNegotiation, TheErrorNamesTheSizeFoundAndFitsInEightyColumns) {
  EXPECT_EQ(TooSmallText({60, 20}), ": the terminal has 60 x 20 cells");
  const std::string longest =
      std::string("Illegal function call in SetTextMode(80, 50)") + TooSmallText({999, 999});
  EXPECT_LE(longest.size(), 80u) << longest;
}

}  // namespace
}  // namespace platform::terminal
