#include "platform/terminal/frame_flow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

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

// A link of a rate and a round trip: each frame goes through once the ones before it have,
// and its answer comes half the round trip after it reached the viewer.
struct ModelLink {
  double bytes_per_second;
  std::chrono::microseconds round_trip;
  Time free_at{};
  std::vector<Time> answers{};  // on their way back

  // When the viewer has the frame.
  Time Arrives(Time sent, std::size_t bytes) {
    free_at = std::max(sent, free_at) +
              std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::duration<double>(static_cast<double>(bytes) / bytes_per_second));
    return free_at + round_trip / 2;
  }
};

struct FlowFigures {
  std::chrono::microseconds worst_lag{};
  std::size_t budget_bytes = 0;
  std::size_t most_unanswered = 0;
};

// Frames of the colour band (20 kB whole) at up to 30 a second through `link` for `run_for`,
// each as large as the budget lets it be.
FlowFigures Drive(FrameFlow& flow, ModelLink& link, Time& now, std::chrono::milliseconds run_for) {
  constexpr std::size_t kWholeBandFrame = 20'000;
  FlowFigures figures;
  std::vector<Time>& answers = link.answers;
  Time next_frame = now;
  for (const Time end = now + run_for; now < end; now += 1ms) {
    std::erase_if(answers, [&](Time at) {
      if (at > now) return false;
      flow.Answered(at);
      return true;
    });
    if (now < next_frame || !flow.MayDraw(now)) continue;
    next_frame = now + 33ms;
    const std::size_t bytes = std::min(kWholeBandFrame, flow.budget_bytes());
    EXPECT_TRUE(flow.Sent(now, bytes));
    const Time arrives = link.Arrives(now, bytes);
    figures.worst_lag = std::max(
        figures.worst_lag, std::chrono::duration_cast<std::chrono::microseconds>(arrives - now));
    answers.push_back(arrives + link.round_trip / 2);
  }
  figures.budget_bytes = flow.budget_bytes();
  figures.most_unanswered = flow.most_unanswered();
  return figures;
}

// The answers size the updates to the link: about kUpdateTime of its rate each, so every one
// reaches the viewer within the bound however slow the link; on a fast one, whole frames.
TEST(FrameFlow, TheBudgetFollowsTheLinksRate) {
  struct Case {
    double bytes_per_second;
    std::chrono::microseconds round_trip;
    std::size_t least_budget;
    std::size_t most_budget;
    // A round trip longer than an update's time on the link: three on the way fill it.
    std::size_t most_unanswered;
  };
  const Case cases[] = {
      {20'000, 200ms, 1'000, 3'000, 3},
      {125'000, 200ms, 8'000, 16'000, 3},
      {2'000'000, 40ms, 20'000, kWholeFrame, 2},  // 10 ms a frame: whole
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes_per_second);
    FrameFlow flow;
    flow.Heard(c.round_trip);
    EXPECT_EQ(flow.budget_bytes(), FrameFlow::kFirstBudgetBytes) << "a distant terminal";
    ModelLink link{c.bytes_per_second, c.round_trip};
    Time now = kStart;
    const FlowFigures f = Drive(flow, link, now, 5s);
    EXPECT_GE(f.budget_bytes, c.least_budget);
    EXPECT_LE(f.budget_bytes, c.most_budget);
    EXPECT_LE(f.worst_lag, 450ms);
    EXPECT_EQ(f.most_unanswered, c.most_unanswered);
    // The link speeds up (the viewer's other download ended): whole frames again within a
    // second, two on the way at most.
    link.bytes_per_second = 10'000'000;
    link.round_trip = 1ms;
    const FlowFigures fast = Drive(flow, link, now, 1s);
    EXPECT_GE(fast.budget_bytes, 20'000u);
    EXPECT_EQ(fast.most_unanswered, FrameFlow::kMostUnanswered);
  }
  // A near terminal and a silent one have no budget at all.
  FrameFlow near;
  near.Heard(1ms);
  EXPECT_EQ(near.budget_bytes(), kWholeFrame);
  FrameFlow silent(FrameFlow::Mode::Silent);
  silent.Heard(200ms);
  EXPECT_EQ(silent.budget_bytes(), kWholeFrame);
}

}  // namespace
}  // namespace platform::terminal
