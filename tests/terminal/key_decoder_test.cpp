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

// What a terminal sends that is not a key is read whole and means nothing, whatever bytes it
// carries: a click at column 49 of an X10 report carries 'Q', one at column 16 a space. The
// key after it still counts.
TEST(KeyDecoder, MouseFocusPasteAndAnswersAreNeverKeys) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"X10 mouse, column 49 ('Q')", "\x1b[M Q!"},
      {"X10 mouse, column 16 (space)", "\x1b[M\x20\x30\x21"},
      {"X10 mouse, raw bytes that look like ESC and q", "\x1b[M\x1bqq"},
      {"SGR mouse press", "\x1b[<0;49;10M"},
      {"SGR mouse release", "\x1b[<0;16;3m"},
      {"urxvt mouse", "\x1b[32;49;10M"},
      {"focus in", "\x1b[I"},
      {"focus out", "\x1b[O"},
      {"bracketed paste", "\x1b[200~q p n \x1b[A.\x1b\x1b[201~"},
      {"device attributes", "\x1b[?64;1;2;6;22c"},
      {"status report", "\x1b[0n"},
      {"screen size in cells", "\x1b[9;50;80t"},
      {"mode report", "\x1b[?1000;2$y"},
      {"version, ST", "\x1bP>|xterm(388)\x1b\\"},
      {"palette entry, BEL", "\x1b]4;1;rgb:cdcd/0000/0000\x07"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(c.bytes), std::vector<Key>{}) << c.name;
    EXPECT_EQ(Decode(c.bytes + "q"), std::vector<Key>{Key::Quit}) << c.name;
  }
}

std::vector<std::string> Replies(const std::string& bytes) {
  KeyDecoder decoder;
  std::vector<std::string> replies;
  for (const char byte : bytes) {
    static_cast<void>(decoder.Feed(static_cast<uint8_t>(byte)));
    if (!decoder.reply().empty()) replies.emplace_back(decoder.reply());
  }
  return replies;
}

TEST(KeyDecoder, KeepsTheTerminalsAnswersWholeAndNothingElse) {
  EXPECT_EQ(Replies("q\x1bP>|xterm(388)\x1b\\\x1b[?1;2c\x1b]4;3;rgb:cd/cd/00\x07\x1b[0n"),
            (std::vector<std::string>{"P>|xterm(388)", "[?1;2c", "]4;3;rgb:cd/cd/00", "[0n"}));
  // Keys, mouse and paste leave no answer behind.
  EXPECT_EQ(Replies("\x1b[C\x1b[<0;1;1M\x1b[200~\x1b[0n\x1b[201~"), std::vector<std::string>{});
  // An answer longer than any asked for is read through and dropped, and what follows counts.
  EXPECT_EQ(Replies("\x1bP" + std::string(1000, 'x') + "\x1b\\\x1b[0n"),
            std::vector<std::string>{"[0n"});
  // A string cut off by a new sequence does not swallow it.
  EXPECT_EQ(Replies("\x1b]4;1;rgb:\x1b[0n"), std::vector<std::string>{"[0n"});
}

// Alt+] or Alt+P sends what begins a control string; the keys after the Escape wait work.
TEST(KeyDecoder, AControlStringLeftOpenEndsAfterTheEscapeWait) {
  KeyDecoder decoder;
  for (const char byte : std::string("\x1b]")) static_cast<void>(decoder.Feed(byte));
  ASSERT_TRUE(decoder.waiting_for_more());
  EXPECT_EQ(decoder.Timeout(), Key::None);
  EXPECT_EQ(decoder.Feed('q'), Key::Quit);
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
