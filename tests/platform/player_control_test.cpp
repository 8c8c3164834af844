#include "platform/player_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace platform {
namespace {

TEST(PlayerControl, KeysPauseAndPostWhatTheRunOffers) {
  struct Case {
    PlayerKey key;
    PlayerCommand exact;  // what a steady run takes from the key
    PlayerCommand live;   // and a live one
  };
  const Case cases[] = {
      {PlayerKey::Restart, PlayerCommand::Restart, PlayerCommand::Restart},
      {PlayerKey::NextAct, PlayerCommand::NextAct, PlayerCommand::None},
      {PlayerKey::PreviousAct, PlayerCommand::PreviousAct, PlayerCommand::None},
      {PlayerKey::StepBack, PlayerCommand::StepBack, PlayerCommand::None},
      {PlayerKey::StepForward, PlayerCommand::StepForward, PlayerCommand::None},
      {PlayerKey::None, PlayerCommand::None, PlayerCommand::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.key));
    PlayerControl steady(Seeking::Exact);
    PlayerControl live(Seeking::RestartOnly);
    steady.Press(c.key);
    live.Press(c.key);
    EXPECT_EQ(steady.TakeCommand().value_or(PlayerRequest{}).command, c.exact);
    EXPECT_EQ(live.TakeCommand().value_or(PlayerRequest{}).command, c.live);
    EXPECT_FALSE(steady.command_pending()) << "a command is taken once";
    EXPECT_FALSE(steady.paused());
  }

  PlayerControl control(Seeking::RestartOnly);
  control.Press(PlayerKey::Pause);
  EXPECT_TRUE(control.paused()) << "both paces pause";
  control.Press(PlayerKey::Pause);
  EXPECT_FALSE(control.paused());
  control.Set(PlayState::Paused);
  control.Set(PlayState::Paused);
  EXPECT_TRUE(control.paused());
  EXPECT_FALSE(control.command_pending()) << "a pause is no command";
}

TEST(PlayerControl, ANewerCommandReplacesOneNotYetTakenAndSeeksCarryTheirInstant) {
  PlayerControl control(Seeking::Exact);
  EXPECT_TRUE(control.Post({PlayerCommand::NextAct}));
  EXPECT_TRUE(control.Post({PlayerCommand::SeekTo, 3 * 1'193'182}));
  EXPECT_EQ(control.TakeCommand(), (PlayerRequest{PlayerCommand::SeekTo, 3 * 1'193'182}));
  EXPECT_EQ(control.TakeCommand(), std::nullopt);
  // Before the start is the start.
  EXPECT_TRUE(control.Post({PlayerCommand::SeekTo, -5}));
  EXPECT_EQ(control.TakeCommand(), (PlayerRequest{PlayerCommand::SeekTo, 0}));
  EXPECT_FALSE(control.Post({PlayerCommand::None}));
  PlayerControl live(Seeking::RestartOnly);
  EXPECT_FALSE(live.Post({PlayerCommand::SeekTo, 1}));
  EXPECT_FALSE(live.command_pending());
}

// The show thread writes between HideFrames and ShowFrames what no display may see: here
// 0xFF in every cell, then the next shown picture (all cells one value). A display thread
// copying all along must only ever get a whole shown picture, never a mix nor a hidden write.
TEST(PlayerControl, ADisplayNeverCopiesAWriteMadeWhileTheFramesAreHidden) {
  PlayerControl control(Seeking::Exact);
  machine::TextScreen screen;
  constexpr int kPictures = 300;
  std::atomic<bool> done = false;
  std::atomic<int> copies = 0;
  std::atomic<int> refused = 0;
  std::atomic<int> bad = 0;
  std::thread display([&] {
    machine::CellBytes cells{};
    while (!done.load()) {
      if (!CopyCellsToShow(screen, &control, cells)) {
        refused.fetch_add(1);
        continue;
      }
      copies.fetch_add(1);
      const bool whole = std::all_of(cells.begin(), cells.end(),
                                     [&cells](uint8_t byte) { return byte == cells[0]; });
      if (!whole || cells[0] == 0xFF) bad.fetch_add(1);
    }
  });
  for (int picture = 1; picture <= kPictures; ++picture) {
    control.HideFrames();
    for (int offset = 0; offset < machine::kCellBytes; ++offset) screen.WriteCellByte(offset, 0xFF);
    for (int offset = 0; offset < machine::kCellBytes; ++offset) {
      screen.WriteCellByte(offset, picture % 200);
    }
    control.ShowFrames();
    // Shown for a moment, as between two jumps.
    const int seen = copies.load();
    while (copies.load() == seen && !done.load()) std::this_thread::yield();
  }
  done.store(true);
  display.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GE(copies.load(), kPictures);
  EXPECT_FALSE(control.frames_hidden());
}

}  // namespace
}  // namespace platform
