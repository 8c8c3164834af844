#include "platform/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::terminal {
namespace {

std::vector<Key> Decode(const std::string& bytes) {
  KeyDecoder decoder;
  std::vector<Key> keys;
  for (const char byte : bytes) {
    if (const Key key = decoder.Feed(static_cast<uint8_t>(byte)); key != Key::None) {
      keys.push_back(key);
    }
  }
  if (decoder.waiting_for_more()) {
    if (const Key key = decoder.Timeout(); key != Key::None) keys.push_back(key);
  }
  return keys;
}

// The player's keys as terminals send them: letters either case, the arrows and Home in the
// normal and the application cursor modes and with modifiers; other sequences are no key of
// the player's, and an Escape alone still quits.
TEST(KeyDecoder, ReadsThePlayersKeysInEveryFormTerminalsSend) {
  struct Case {
    const char* name;
    std::string bytes;
    Key key;
  };
  const Case cases[] = {
      {"space", " ", Key::Pause},
      {"q", "q", Key::Quit},
      {"Escape", "\x1b", Key::Quit},
      {"n", "n", Key::NextAct},
      {"N", "N", Key::NextAct},
      {"Right", "\x1b[C", Key::NextAct},
      {"Right, application mode", "\x1bOC", Key::NextAct},
      {"Ctrl+Right", "\x1b[1;5C", Key::NextAct},
      {"p", "p", Key::PreviousAct},
      {"Left", "\x1b[D", Key::PreviousAct},
      {"Left, application mode", "\x1bOD", Key::PreviousAct},
      {"r", "r", Key::Restart},
      {"R", "R", Key::Restart},
      {"Home, xterm", "\x1b[H", Key::Restart},
      {"Home, application mode", "\x1bOH", Key::Restart},
      {"Home, tmux and the console", "\x1b[1~", Key::Restart},
      {"Home, rxvt", "\x1b[7~", Key::Restart},
      {",", ",", Key::StepBack},
      {".", ".", Key::StepForward},
      {"Up", "\x1b[A", Key::Other},
      {"Page Up", "\x1b[5~", Key::Other},
      {"F6", "\x1b[17~", Key::Other},
      {"F1", "\x1bOP", Key::Other},
      {"Alt+n", "\x1bn", Key::Other},
      {"x", "x", Key::Other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(c.bytes), std::vector<Key>{c.key}) << c.name;
  }
  // Keys typed quickly arrive in one read.
  EXPECT_EQ(Decode(" \x1b[C\x1b[1~q"),
            (std::vector<Key>{Key::Pause, Key::NextAct, Key::Restart, Key::Quit}));
}

TEST(KeyDecoder, OnlyThePlayersKeysMeanSomethingToThePlayer) {
  EXPECT_EQ(PlayerKeyOf(Key::Pause), PlayerKey::Pause);
  EXPECT_EQ(PlayerKeyOf(Key::NextAct), PlayerKey::NextAct);
  EXPECT_EQ(PlayerKeyOf(Key::StepForward), PlayerKey::StepForward);
  for (const Key key : {Key::None, Key::Quit, Key::Other}) {
    EXPECT_EQ(PlayerKeyOf(key), PlayerKey::None) << static_cast<int>(key);
  }
}

}  // namespace
}  // namespace platform::terminal
