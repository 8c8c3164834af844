#include "platform/terminal/terminal_link.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::terminal {
namespace {

using namespace std::chrono_literals;
constexpr TerminalLink::Time kStart = TerminalLink::Time{} + 50s;

void AnswerPalette(TerminalLink& link) {
  for (int entry = 0; entry < 16; ++entry) {
    link.Take("]4;" + std::to_string(entry) + ";rgb:0000/0000/0000", kStart);
  }
  link.Take("]4;3;rgb:aaaa/5555/0101", kStart);  // the checked entry, changed
}

// A terminal that answers: settled by its device attributes, not by the wait; its palette
// used; frames paced by its status answers.
TEST(TerminalLink, ATerminalThatAnswersSettlesAtOnceAndPacesTheFrames) {
  TerminalLink link(Keyboard::Present, std::nullopt, ColorDepth::Palette256);
  EXPECT_EQ(link.Ask(kStart), ProbeBytes());
  EXPECT_EQ(link.Ask(kStart), "") << "asked once";
  EXPECT_FALSE(link.Settled(kStart + 100ms));
  EXPECT_EQ(link.settle_deadline(), kStart + TerminalLink::kAnswerWait);
  AnswerPalette(link);
  link.Take("[9;60;200t", kStart);
  link.Take("[?64;1;2c", kStart + 100ms);
  EXPECT_TRUE(link.Settled(kStart + 100ms));
  EXPECT_EQ(link.settle_deadline(), std::nullopt);
  EXPECT_EQ(link.plan(), (ColorPlan{.depth = ColorDepth::Basic16, .show_palette = true}));
  EXPECT_EQ(link.screen_cells(), (TerminalSize{200, 60}));

  const auto now = kStart + 200ms;
  EXPECT_EQ(link.Sent(now), kStatusRequest);
  EXPECT_EQ(link.Sent(now), kStatusRequest);
  EXPECT_FALSE(link.MayDraw(now + 500ms));
  link.Take("[0n", now + 600ms);
  EXPECT_TRUE(link.MayDraw(now + 600ms));
}

// One that says nothing, not even the device attributes: the wait ends it, the environment's
// colours stand, and no frame waits for an answer that will not come.
TEST(TerminalLink, ATerminalThatSaysNothingCostsOneWaitAndNoStall) {
  TerminalLink link(Keyboard::Present, std::nullopt, ColorDepth::Palette256);
  static_cast<void>(link.Ask(kStart));
  const auto settled = kStart + TerminalLink::kAnswerWait;
  EXPECT_TRUE(link.Settled(settled));
  EXPECT_EQ(link.plan(), ColorPlan{.depth = ColorDepth::Palette256});
  EXPECT_TRUE(link.MayDraw(settled));
  EXPECT_EQ(link.Sent(settled), "");
  EXPECT_EQ(link.Sent(settled), "");
  EXPECT_TRUE(link.MayDraw(settled + 1ms));
}

// Without a keyboard the answers could not be read: nothing is asked.
TEST(TerminalLink, WithoutAKeyboardNothingIsAsked) {
  TerminalLink link(Keyboard::Absent, ColorDepth::TrueColor, ColorDepth::Basic16);
  EXPECT_EQ(link.Ask(kStart), "");
  EXPECT_TRUE(link.Settled(kStart));
  EXPECT_EQ(link.plan(), ColorPlan{.depth = ColorDepth::TrueColor});
  EXPECT_EQ(link.Sent(kStart), "");
  EXPECT_TRUE(link.MayDraw(kStart));
}

}  // namespace
}  // namespace platform::terminal
