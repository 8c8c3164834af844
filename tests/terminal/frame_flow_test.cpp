#include "platform/terminal/frame_flow.h"

#include <gtest/gtest.h>

namespace platform::terminal {
namespace {

using namespace std::chrono_literals;
using Time = FrameFlow::Time;

constexpr Time kStart = Time{} + 100s;

// A terminal that answers: two frames on the way at most; the third waits for an answer,
// however long the link takes to give it.
TEST(FrameFlow, AtMostTwoFramesGoUnanswered) {
  FrameFlow flow;
  Time now = kStart;
  for (int frame = 0; frame < 2; ++frame) {
    ASSERT_TRUE(flow.MayDraw(now));
    EXPECT_TRUE(flow.Sent(now)) << "the status request follows every frame";
    now += 16ms;
  }
  EXPECT_FALSE(flow.MayDraw(now));
  flow.Answered(now + 200ms);
  EXPECT_EQ(flow.mode(), FrameFlow::Mode::Answering);
  EXPECT_EQ(flow.longest_round_trip(), 232ms);  // the first frame, sent at kStart
  EXPECT_TRUE(flow.MayDraw(now + 200ms));
  ASSERT_TRUE(flow.Sent(now + 200ms));
  // Answered, a terminal is waited for longer than a silent one: a slow link, not silence.
  EXPECT_FALSE(flow.MayDraw(now + 2s));
  // An answer lost for good holds the show for kLostAnswer at most.
  EXPECT_TRUE(flow.MayDraw(now + FrameFlow::kLostAnswer + 1ms));
  EXPECT_EQ(flow.unanswered(), 1u);
  // Answers to frames given up as lost change nothing.
  flow.Answered(now + 4s);
  flow.Answered(now + 4s);
  flow.Answered(now + 4s);
  EXPECT_EQ(flow.unanswered(), 0u);
}

// A terminal that never answers is waited for once, kSilence, then only the pty's own queue
// holds frames back.
TEST(FrameFlow, ATerminalThatNeverAnswersFallsBackToThePtysQueue) {
  FrameFlow flow;
  ASSERT_TRUE(flow.Sent(kStart));
  ASSERT_TRUE(flow.Sent(kStart + 16ms));
  EXPECT_FALSE(flow.MayDraw(kStart + 500ms));
  EXPECT_TRUE(flow.MayDraw(kStart + FrameFlow::kSilence));
  EXPECT_EQ(flow.mode(), FrameFlow::Mode::Silent);
  EXPECT_FALSE(flow.Sent(kStart + 1s)) << "no more requests to a terminal that does not answer";
  EXPECT_TRUE(flow.MayDraw(kStart + 1s, FrameFlow::kMostQueuedBytes));
  EXPECT_FALSE(flow.MayDraw(kStart + 1s, FrameFlow::kMostQueuedBytes + 1));
  // A late answer does not make it wait again.
  flow.Answered(kStart + 2s);
  EXPECT_EQ(flow.mode(), FrameFlow::Mode::Silent);
  // Nothing to listen with (no keyboard): silent from the start.
  FrameFlow deaf(FrameFlow::Mode::Silent);
  EXPECT_FALSE(deaf.Sent(kStart));
  EXPECT_TRUE(deaf.MayDraw(kStart));
}

// Taken over again after Ctrl-Z: the requests before may never be answered; the terminal is
// given the benefit of a new start.
TEST(FrameFlow, RestartForgetsTheRequestsOnTheWay) {
  FrameFlow flow;
  flow.Answered(kStart);
  ASSERT_TRUE(flow.Sent(kStart));
  ASSERT_TRUE(flow.Sent(kStart));
  ASSERT_FALSE(flow.MayDraw(kStart + 1ms));
  flow.Restart();
  EXPECT_EQ(flow.mode(), FrameFlow::Mode::Unknown);
  EXPECT_TRUE(flow.MayDraw(kStart + 1ms));
}

}  // namespace
}  // namespace platform::terminal
