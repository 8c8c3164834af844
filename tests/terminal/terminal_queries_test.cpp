#include "platform/terminal/terminal_queries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal/key_decoder.h"

namespace platform::terminal {
namespace {

// The answers as they arrive on the terminal's input, through the key decoder as the display
// reads them.
TerminalAnswers Answer(const std::string& input) {
  KeyDecoder decoder;
  TerminalAnswers answers;
  for (const char byte : input) {
    EXPECT_EQ(decoder.Feed(static_cast<uint8_t>(byte)), Key::None);
    if (!decoder.reply().empty()) static_cast<void>(answers.Take(decoder.reply()));
  }
  return answers;
}

std::string PaletteAnswers(int entries) {
  std::string input;
  for (int entry = 0; entry < entries; ++entry) {
    input += "\x1b]4;" + std::to_string(entry) +
             ";rgb:" + (entry == 3 ? "cdcd/cdcd/0000" : "0000/0000/eeee") + "\x1b\\";
  }
  return input;
}

// What xterm answers to the questions: its name, the 24-bit colour given back, its palette,
// the screen's size, mouse tracking left on by a program before, and the device attributes.
TEST(TerminalAnswers, ReadsWhatACapableTerminalSays) {
  const TerminalAnswers answers =
      Answer("\x1bP>|XTerm(388)\x1b\\\x1bP1$r0;38:2::1:2:3m\x1b\\\x1bP0+r524742\x1b\\" +
             PaletteAnswers(16) + "\x1b]4;3;rgb:aaaa/5555/0101\x1b\\" +
             "\x1b[9;67;240t\x1b[?1000;1$y\x1b[?1006;2$y\x1b[?1004;0$y" +
             "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28;29c");
  EXPECT_TRUE(answers.complete());
  EXPECT_TRUE(answers.true_color());
  ASSERT_TRUE(answers.palette_read());
  EXPECT_TRUE(answers.palette_takes_changes());
  // The entry as first read, not as the check changed it.
  EXPECT_EQ(answers.palette()[3], "rgb:cdcd/cdcd/0000");
  EXPECT_EQ(answers.name(), "XTerm(388)");
  ASSERT_TRUE(answers.screen_cells());
  EXPECT_EQ(*answers.screen_cells(), (TerminalSize{240, 67}));
  EXPECT_EQ(answers.ReportingOnBytes(), "\x1b[?1000h");
  // The palette goes back exactly as read, entry by entry, one OSC 4 each (st takes only the
  // first entry of one that names several).
  const std::string restore = RestorePaletteBytes(answers);
  EXPECT_TRUE(restore.starts_with("\x1b]4;0;rgb:0000/0000/eeee\x1b\\\x1b]4;1;")) << restore;
  EXPECT_NE(restore.find("\x1b]4;3;rgb:cdcd/cdcd/0000\x1b\\\x1b]4;4;"), std::string::npos)
      << restore;
  EXPECT_TRUE(restore.ends_with("\x1b]4;15;rgb:0000/0000/eeee\x1b\\")) << restore;
}

// What the other terminals of Debian answer to the same questions, as they answered them under
// Xvfb: none says it renders 24-bit colour (mlterm gives the colour back from its 256-colour
// cube, zutty refuses the DECRQSS, neither knows RGB nor Tc), and each reads its palette back,
// st and urxvt ending each entry with BEL (urxvt with the byte that ended the question: a lone
// ESC to ST, so the questions end with BEL), mlterm and zutty with ST. The checked entry read
// again comes back changed from all but zutty, which keeps its own.
TEST(TerminalAnswers, ReadsThePaletteOfEachTerminalInItsOwnForm) {
  const auto palette = [](std::string_view blue, std::string_view end, std::string_view check) {
    std::string input;
    for (int entry = 0; entry < 16; ++entry) {
      input += "\x1b]4;" + std::to_string(entry) +
               ";rgb:" + (entry == 4 ? std::string(blue) : std::string("cdcd/cdcd/0000")) +
               std::string(end);
    }
    return input + "\x1b]4;3;rgb:" + std::string(check) + std::string(end);
  };
  struct Case {
    const char* terminal;
    std::string input;
    std::string_view entry_4;
    bool takes_changes;
  };
  const Case cases[] = {
      {"st", palette("0000/0000/eeee", "\x07", "aaaa/5555/0101") + "\x1b[?6c", "rgb:0000/0000/eeee",
       true},
      {"urxvt", palette("0000/0000/cdcd", "\x07", "aaaa/5555/0101") + "\x1b[9;24;80t\x1b[?1;2c",
       "rgb:0000/0000/cdcd", true},
      {"mlterm",
       "\x1bP1$r0;38;5;16m\x1b\\\x1bP0+r\x1b\\\x1bP0+r\x1b\\" +
           palette("0000/0000/eeee", "\x1b\\", "aaaa/5555/0101") +
           "\x1b[9;40;102t\x1b[?63;1;2;3;4;6;7;15;18;22;29c",
       "rgb:0000/0000/eeee", true},
      {"zutty",
       "\x1bP0$r\x1b\\" + palette("0000/0000/eeee", "\x1b\\", "cdcd/cdcd/0000") +
           "\x1b[?64;1;9;15;21;22c",
       "rgb:0000/0000/eeee", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.terminal);
    const TerminalAnswers answers = Answer(c.input);
    EXPECT_TRUE(answers.complete());
    EXPECT_FALSE(answers.true_color());
    ASSERT_TRUE(answers.palette_read());
    EXPECT_EQ(answers.palette()[4], c.entry_4);
    EXPECT_EQ(answers.palette()[3], "rgb:cdcd/cdcd/0000");
    EXPECT_EQ(answers.palette_takes_changes(), c.takes_changes);
    EXPECT_EQ(answers.sgr_report_refused(), std::string_view(c.terminal) == "zutty");
    // Where the show's palette is not used, the entry goes back as first read.
    EXPECT_EQ(CheckedEntryRestoreBytes(answers), "\x1b]4;3;rgb:cdcd/cdcd/0000\x1b\\");
  }
  // The questions as urxvt would answer them: every palette question ends with BEL.
  const std::string probe = ProbeBytes();
  for (int entry = 0; entry < 16; ++entry) {
    const std::string question = "\x1b]4;" + std::to_string(entry) + ";?";
    const std::size_t at = probe.find(question);
    ASSERT_NE(at, std::string::npos) << question;
    EXPECT_EQ(probe[at + question.size()], '\a') << question;
  }
}

TEST(TerminalAnswers, TrueColourOnlyWhereTheColourCameBackExactly) {
  struct Case {
    const char* name;
    std::string input;
    bool true_color;
  };
  const Case cases[] = {
      {"DECRQSS, semicolons", "\x1bP1$r38;2;1;2;3m\x1b\\", true},
      {"DECRQSS, a colour space named", "\x1bP1$r0;38:2:0:1:2:3m\x1b\\", true},
      {"DECRQSS, approximated", "\x1bP1$r0;38;5;16m\x1b\\", false},
      {"DECRQSS, another colour", "\x1bP1$r38;2;0;0;0m\x1b\\", false},
      {"DECRQSS refused", "\x1bP0$r\x1b\\", false},
      {"XTGETTCAP Tc", "\x1bP1+r5463\x1b\\", true},
      {"XTGETTCAP RGB with a value", "\x1bP1+r524742=38\x1b\\", true},
      {"XTGETTCAP, not known", "\x1bP0+r524742\x1b\\", false},
      {"nothing but the device attributes", "\x1b[?62;22c", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Answer(c.input).true_color(), c.true_color) << c.name;
  }
}

// A palette is used only where all of it can be given back; anything but a plain colour is
// never sent back to the terminal.
TEST(TerminalAnswers, APaletteNotReadWholeIsResetToTheTerminalsOwn) {
  const std::vector<std::string> partial = {
      PaletteAnswers(15),
      PaletteAnswers(15) + "\x1b]4;15;?\x1b\\",
      PaletteAnswers(15) + "\x1b]4;16;rgb:00/00/00\x1b\\",
      PaletteAnswers(15) + "\x1b]4;15;#ffffff\x1b\\",
      PaletteAnswers(15) + "\x1b]4;15;rgb:fffff/0/0\x1b\\",
      PaletteAnswers(15) + "\x1b]4;15;rgb:00/00/00;2;rgb:00/00/00\x07",
  };
  for (const std::string& input : partial) {
    const TerminalAnswers answers = Answer(input);
    EXPECT_FALSE(answers.palette_read());
    EXPECT_EQ(RestorePaletteBytes(answers), "\x1b]104\x1b\\");
  }
}

// The change is known only from the checked entry's second answer, in whatever precision the
// terminal keeps it; an entry that was never read is given back as the terminal's default.
TEST(TerminalAnswers, ThePaletteTakesChangesOnlyWhereTheCheckedEntryCameBackAsSet) {
  struct Case {
    const char* name;
    std::string input;
    bool takes_changes;
  };
  const Case cases[] = {
      {"16 bits a channel", PaletteAnswers(16) + "\x1b]4;3;rgb:aaaa/5555/0101\x07", true},
      {"8 bits, as it was set", PaletteAnswers(16) + "\x1b]4;3;rgb:aa/55/01\x07", true},
      {"12 bits, upper case", PaletteAnswers(16) + "\x1b]4;3;rgb:AAA/555/010\x07", true},
      {"the show's brown, not the checked colour",
       PaletteAnswers(16) + "\x1b]4;3;rgb:aaaa/5555/0000\x07", false},
      {"4 bits cannot hold it", PaletteAnswers(16) + "\x1b]4;3;rgb:a/5/0\x07", false},
      {"read once only", PaletteAnswers(16), false},
      {"another entry read again", PaletteAnswers(16) + "\x1b]4;2;rgb:aaaa/5555/0101\x07", false},
      {"not a colour", PaletteAnswers(16) + "\x1b]4;3;#aa5501\x07", false},
  };
  for (const Case& c : cases) {
    const TerminalAnswers answers = Answer(c.input);
    EXPECT_EQ(answers.palette_takes_changes(), c.takes_changes) << c.name;
    EXPECT_EQ(answers.palette()[3], "rgb:cdcd/cdcd/0000") << c.name;
  }
  EXPECT_EQ(CheckedEntryRestoreBytes(Answer(PaletteAnswers(3))), "\x1b]104;3\x1b\\");
}

TEST(TerminalAnswers, OnlyTheStatusAnswerCountsForTheFrames) {
  TerminalAnswers answers;
  EXPECT_TRUE(answers.Take("[0n"));
  EXPECT_FALSE(answers.Take("[?1;2c"));
  EXPECT_FALSE(answers.Take("[3n"));
  EXPECT_FALSE(answers.Take("]4;1;rgb:00/00/00"));
}

TEST(TerminalAnswers, TheTitleIsChangedOnlyWhereTheTerminalKeepsATitleStack) {
  EXPECT_TRUE(Answer("\x1bP>|XTerm(388)\x1b\\").title_stack());
  EXPECT_TRUE(Answer("\x1bP>|kitty(0.26.5)\x1b\\").title_stack());
  EXPECT_TRUE(Answer("\x1bP>|tmux 3.3a\x1b\\").title_stack());
  EXPECT_FALSE(Answer("\x1bP>|SomeTerm 1.0\x1b\\").title_stack());
  EXPECT_FALSE(Answer("\x1b[?62;22c").title_stack());
}

// The palette set is the show's sixteen colours, each at the entry its short code names:
// brown (display colour 6) is what SGR 33 shows, light blue (9) what SGR 94 shows.
TEST(TerminalPalette, SetsTheEntriesTheShortCodesName) {
  // One OSC 4 an entry: st takes only the first entry of one that names several.
  const std::string set = SetPaletteBytes();
  EXPECT_TRUE(set.starts_with("\x1b]4;0;rgb:00/00/00\x1b\\\x1b]4;4;rgb:00/00/aa\x1b\\")) << set;
  EXPECT_NE(set.find("\x1b]4;3;rgb:aa/55/00\x1b\\"), std::string::npos) << set;
  EXPECT_NE(set.find("\x1b]4;12;rgb:55/55/ff\x1b\\"), std::string::npos) << set;
  EXPECT_TRUE(set.ends_with("\x1b]4;15;rgb:ff/ff/ff\x1b\\")) << set;
  std::size_t entries = 0;
  for (std::size_t at = 0; (at = set.find("\x1b]4;", at)) != std::string::npos; ++at) ++entries;
  EXPECT_EQ(entries, 16U);
  std::string sgr;
  AppendColorSgr(sgr, 6, 9, ColorDepth::Basic16);
  EXPECT_EQ(sgr, "\x1b[33;104m");
}

TEST(TerminalQueries, EveryQuestionEndsWithTheDeviceAttributesAndReadsAsNoKey) {
  const std::string probe = ProbeBytes();
  EXPECT_TRUE(probe.ends_with("\x1b[c"));
  // The SGR set for DECRQSS is reset before anything is drawn.
  EXPECT_NE(probe.find("\x1bP$qm\x1b\\\x1b[0m"), std::string::npos);
  // The checked entry is changed after all 16 are read and read again in the same round.
  const std::size_t change = probe.find("\x1b]4;3;rgb:aa/55/01\a\x1b]4;3;?\a");
  ASSERT_NE(change, std::string::npos) << probe;
  EXPECT_GT(change, probe.find("\x1b]4;15;?\a"));
  EXPECT_EQ(ReportingOffBytes().find("h"), std::string::npos);
  EXPECT_NE(ReportingOffBytes().find("\x1b[?1000l"), std::string::npos);
}

}  // namespace
}  // namespace platform::terminal
