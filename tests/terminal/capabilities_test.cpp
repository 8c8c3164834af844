/*
 * Checks how colour depth, charset, the resize request and the permission to draw are settled,
 * first from facts about the environment and then from a terminal's own replies. The table tests
 * fill a TerminalFacts by hand and pass it to ChooseForTerminal, so the machine they run on does
 * not matter. Tests that call ReadTerminalFacts first set the process environment through
 * ScopedEnvironment, which holds for one block. The last test feeds reply strings to
 * TerminalAnswers and gives the result to ChooseColorPlan, with the user's choice and the
 * environment's depth.
 */
#include "platform/terminal/capabilities.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::terminal {
namespace {

// What terminfo answers for the entries the table uses, as Debian 12's ncurses-base,
// ncurses-term and kitty-terminfo have them.
constexpr TerminfoAnswers kXterm{.found = true, .colors = 8, .rgb = false};
constexpr TerminfoAnswers kXterm256{.found = true, .colors = 256, .rgb = false};
constexpr TerminfoAnswers kXtermDirect{.found = true, .colors = 1 << 24, .rgb = true};
// Differs from kXterm256 in `rgb` alone, so the kitty row, which has no COLORTERM, can reach true
// colour only through that flag.
constexpr TerminfoAnswers kKitty{.found = true, .colors = 256, .rgb = true};  // Tc
constexpr TerminfoAnswers kMlterm{.found = true, .colors = 8, .rgb = false};
// An entry that is found but gives no colour count, which is not the same as no entry; the vt100
// row still expects 16 colours.
constexpr TerminfoAnswers kVt100{.found = true, .colors = -1, .rgb = false};
// The default answers stand for a TERM without an entry and for a build without terminfo.
constexpr TerminfoAnswers kUnknown{};

// One environment a user may start the show from, and what the terminal display chooses there.
struct Environment {
  // Goes to SCOPED_TRACE, so that a failure names its row.
  const char* what;
  // In this and the next two fields an empty string stands for a variable that is not set.
  const char* term;
  const char* colorterm;
  const char* konsole_version;
  TerminfoAnswers terminfo;
  const char* lang;
  std::optional<std::string> locale_codeset;  // nothing: the locale is not installed
  // Nothing when the user made no choice. A value wins in both directions: it raises plain xterm
  // to true colour and lowers a COLORTERM terminal to 16.
  std::optional<ColorDepth> colors_chosen;
  // The rows give depth, charset and resize request; `can_draw` is left at its default here and
  // has a test of its own.
  TerminalChoices expected;
};

TEST(TerminalChoices, FromTheEnvironmentTerminfoAndTheUser) {
  constexpr auto kTrue = ColorDepth::TrueColor;
  constexpr auto k256 = ColorDepth::Palette256;
  constexpr auto k16 = ColorDepth::Basic16;
  constexpr auto kUtf8 = Charset::Utf8;
  constexpr auto kAscii = Charset::Ascii;
  constexpr auto kSend = ResizeRequest::Send;
  constexpr auto kWithhold = ResizeRequest::Withhold;
  const std::string utf8 = "UTF-8";
  const std::string ascii = "ANSI_X3.4-1968";
  // Neighbouring rows differ in few fields, so that each shows which fact decides. With no
  // COLORTERM and no `rgb`, the count from terminfo sets the depth: 256 gives Palette256, while
  // mlterm's 8 gives Basic16. Without an entry the name is used, so foo-256color still gets
  // Palette256.
  const std::vector<Environment> cases = {
      {"VTE, with COLORTERM",
       "xterm-256color",
       "truecolor",
       "",
       kXterm256,
       "C.UTF-8",
       utf8,
       std::nullopt,
       {kTrue, kUtf8, kSend}},
      {"COLORTERM=24bit, any case",
       "xterm",
       "24BIT",
       "",
       kXterm,
       "C.UTF-8",
       utf8,
       std::nullopt,
       {kTrue, kUtf8, kSend}},
      {"kitty after sudo: no COLORTERM, terminfo's Tc",
       "xterm-kitty",
       "",
       "",
       kKitty,
       "C.UTF-8",
       utf8,
       std::nullopt,
       {kTrue, kUtf8, kSend}},
      {"xterm-direct: RGB and 2^24 colours",
       "xterm-direct",
       "",
       "",
       kXtermDirect,
       "C.UTF-8",
       utf8,
       std::nullopt,
       {kTrue, kUtf8, kSend}},
      {"xterm's own TERM: eight colours, no COLORTERM",
       "xterm",
       "",
       "",
       kXterm,
       "C.UTF-8",
       utf8,
       std::nullopt,
       {k16, kUtf8, kSend}},
      {"xterm told so by the user",
       "xterm",
       "",
       "",
       kXterm,
       "C.UTF-8",
       utf8,
       kTrue,
       {kTrue, kUtf8, kSend}},
      {"a 256-colour terminal over ssh",
       "xterm-256color",
       "",
       "",
       kXterm256,
       "en_US.UTF-8",
       utf8,
       std::nullopt,
       {k256, kUtf8, kSend}},
      {"the user asks for fewer than COLORTERM offers",
       "xterm-256color",
       "truecolor",
       "",
       kXterm256,
       "C.UTF-8",
       utf8,
       k16,
       {k16, kUtf8, kSend}},
      {"mlterm: 24-bit, but terminfo says eight",
       "mlterm",
       "",
       "",
       kMlterm,
       "C.UTF-8",
       utf8,
       std::nullopt,
       {k16, kUtf8, kSend}},
      {"a TERM terminfo does not know, named 256color",
       "foo-256color",
       "",
       "",
       kUnknown,
       "C.UTF-8",
       utf8,
       std::nullopt,
       {k256, kUtf8, kSend}},
      {"no TERM at all", "", "", "", kUnknown, "C.UTF-8", utf8, std::nullopt, {k16, kUtf8, kSend}},
      {"no colours in terminfo",
       "vt100",
       "",
       "",
       kVt100,
       "C",
       ascii,
       std::nullopt,
       {k16, kAscii, kSend}},
      {"konsole: the resize request withheld",
       "xterm-256color",
       "truecolor",
       "221203",
       kXterm256,
       "C.UTF-8",
       utf8,
       std::nullopt,
       {kTrue, kUtf8, kWithhold}},
      {"LANG=C",
       "xterm-256color",
       "",
       "",
       kXterm256,
       "C",
       ascii,
       std::nullopt,
       {k256, kAscii, kSend}},
      {"a UTF-8 locale named but not installed",
       "xterm-256color",
       "",
       "",
       kXterm256,
       "en_US.UTF-8",
       std::nullopt,
       std::nullopt,
       {k256, kUtf8, kSend}},
      {"utf8 spelt small, not installed",
       "xterm-256color",
       "",
       "",
       kXterm256,
       "de_DE.utf8@euro",
       std::nullopt,
       std::nullopt,
       {k256, kUtf8, kSend}},
      {"a Latin-1 locale named but not installed",
       "xterm-256color",
       "",
       "",
       kXterm256,
       "de_DE.ISO-8859-1",
       std::nullopt,
       std::nullopt,
       {k256, kAscii, kSend}},
      {"no codeset in the name, not installed",
       "xterm-256color",
       "",
       "",
       kXterm256,
       "en_US",
       std::nullopt,
       std::nullopt,
       {k256, kAscii, kSend}},
  };
  for (const Environment& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh facts for each row. LC_ALL and LC_CTYPE are not filled in, so `lang` is the only
    // locale name the choice can fall back on.
    TerminalFacts facts;
    facts.term = c.term;
    facts.colorterm = c.colorterm;
    facts.konsole_version = c.konsole_version;
    facts.terminfo = c.terminfo;
    facts.lang = c.lang;
    // A codeset here comes from a loaded locale. With nothing, the codeset is sought in the name,
    // where de_DE.utf8@euro must count as UTF-8 despite its spelling and its modifier, and en_US,
    // naming none, gives Ascii.
    facts.locale_codeset = c.locale_codeset;
    facts.colors_chosen = c.colors_chosen;
    EXPECT_EQ(ChooseForTerminal(facts), c.expected);
  }
}

// `locale_codeset` is never set here, so the charset has to come from the names. The first name
// that is not empty decides alone, even if it names no UTF-8 and a later one does.
TEST(TerminalChoices, UnloadedLocaleNamesAreReadInTheirOrderOfPrecedence) {
  struct Case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    Charset charset;
  };
  const Case cases[] = {
      {"", "", "en_US.UTF-8", Charset::Utf8},
      {"", "fr_FR.UTF-8", "C", Charset::Utf8},                  // LC_CTYPE before LANG
      {"", "POSIX", "en_US.UTF-8", Charset::Ascii},             // LC_CTYPE set: LANG is not read
      {"en_GB.ISO-8859-1", "en_US.UTF-8", "", Charset::Ascii},  // LC_ALL before both
      {"ja_JP.UTF-8", "", "", Charset::Utf8},
      {"", "", "", Charset::Ascii},
  };
  for (const Case& c : cases) {
    TerminalFacts facts;
    facts.lc_all = c.lc_all;
    facts.lc_ctype = c.lc_ctype;
    facts.lang = c.lang;
    EXPECT_EQ(ChooseForTerminal(facts).charset, c.charset)
        << "LC_ALL=" << c.lc_all << " LC_CTYPE=" << c.lc_ctype << " LANG=" << c.lang;
  }
}

// Sets environment variables for one scope and puts them back after.
class ScopedEnvironment {
 public:
  // Give each name once: a second mention would save the value that the first had just set, and
  // the destructor would put that back.
  explicit ScopedEnvironment(std::initializer_list<std::pair<std::string, std::string>> values) {
    // An empty value unsets the variable.
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      // Copied into a string before the variable is changed, because the pointer from getenv may
      // not stay valid after setenv or unsetenv.
      saved_[name] = old == nullptr ? std::nullopt : std::optional<std::string>(old);
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        // The last argument makes setenv replace a value that is already there.
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      // Tests whether there was a value, not whether it was empty: a variable that had been set to
      // an empty string is set to one again, not removed.
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  // The value each variable had before, or nothing where it was not set.
  std::map<std::string, std::optional<std::string>> saved_;
};

// The facts as read from this machine: terminfo's entries (installed by scripts/setup) and the
// locales Debian always has.
TEST(TerminalFacts, ReadFromTerminfoAndTheLocaleWithoutFailing) {
  {
    // The inner braces end this environment before the next block sets its own, so the blocks do
    // not build on each other.
    ScopedEnvironment env({{"TERM", "xterm-256color"}, {"LC_ALL", "C.UTF-8"}});
    const TerminalFacts facts = ReadTerminalFacts(STDOUT_FILENO);
    // GTEST_SKIP returns from the whole test, so the blocks below run only where terminfo can be
    // read and has the xterm entry.
    if (!facts.terminfo.found) GTEST_SKIP() << "built without terminfo, or no xterm entry";
    EXPECT_EQ(facts.terminfo.colors, 256);
    EXPECT_FALSE(facts.terminfo.rgb);
    EXPECT_EQ(facts.term, "xterm-256color");
    // Fatal on failure, because the next line dereferences the optional.
    ASSERT_TRUE(facts.locale_codeset);
    EXPECT_EQ(*facts.locale_codeset, "UTF-8");
  }
  {
    ScopedEnvironment env({{"TERM", "xterm-kitty"}});
    const TerminalFacts facts = ReadTerminalFacts(STDOUT_FILENO);
    if (facts.terminfo.found) {
      EXPECT_TRUE(facts.terminfo.rgb) << "kitty's entry has Tc";
    } else {
      // Terminfo is known to work by this point, so a missing entry is a failure of the setup and
      // not a reason to skip. It is not fatal, and the remaining blocks still run.
      ADD_FAILURE() << "no xterm-kitty entry: scripts/setup installs kitty-terminfo";
    }
  }
  // A name without an entry, then no TERM at all, since ScopedEnvironment unsets a variable given
  // as empty.
  for (const char* term : {"no-such-terminal-anywhere", ""}) {
    ScopedEnvironment env({{"TERM", term}});
    const TerminalFacts facts = ReadTerminalFacts(STDOUT_FILENO);
    EXPECT_FALSE(facts.terminfo.found) << "TERM=" << term;
    EXPECT_EQ(ChooseForTerminal(facts).depth, ColorDepth::Basic16) << "TERM=" << term;
  }
  {
    // A locale that no Debian system has: not loaded, so its name decides.
    ScopedEnvironment env(
        {{"LC_ALL", ""}, {"LC_CTYPE", ""}, {"LANG", "xx_NOWHERE.UTF-8"}, {"TERM", "xterm"}});
    // LC_ALL and LC_CTYPE are unset above because either of them would outrank LANG and hide the
    // name under test.
    const TerminalFacts facts = ReadTerminalFacts(STDOUT_FILENO);
    EXPECT_FALSE(facts.locale_codeset);
    EXPECT_EQ(ChooseForTerminal(facts).charset, Charset::Utf8);
  }
}

// A terminal that cannot put the cursor where a cell is gets no escapes at all: TERM=dumb, or an
// entry terminfo knows without `cup`. One terminfo does not know is given the benefit of the
// doubt, as for its colours.
TEST(TerminalChoices, DrawnOnlyWhereTheCursorCanBePlaced) {
  struct Case {
    const char* term;
    TerminfoAnswers terminfo;
    bool can_draw;
  };
  // An entry that is found but lacks cursor addressing. The other constants leave that member at
  // its default, so "printer" is refused for this flag and not for its name.
  const TerminfoAnswers no_cup{.found = true, .colors = -1, .cursor_addressing = false};
  const Case cases[] = {
      {"dumb", no_cup, false},
      {"dumb", kUnknown, false},  // built without terminfo: the name alone
      {"printer", no_cup, false},
      {"xterm-256color", kXterm256, true},
      {"no-such-terminal", kUnknown, true},
      {"", kUnknown, true},
  };
  for (const Case& c : cases) {
    TerminalFacts facts;
    facts.term = c.term;
    facts.terminfo = c.terminfo;
    EXPECT_EQ(ChooseForTerminal(facts).can_draw, c.can_draw) << "TERM=" << c.term;
  }
  // Debian's own entries: dumb has no cup, xterm has.
  for (const auto& [term, can_draw] : {std::pair{"dumb", false}, std::pair{"xterm", true}}) {
    ScopedEnvironment env({{"TERM", term}});
    const TerminalFacts facts = ReadTerminalFacts(STDOUT_FILENO);
    // Moves on to the next name instead of skipping, so that the table checks already made still
    // count as a test that ran.
    if (!facts.terminfo.found) continue;  // built without terminfo: the cases above hold
    EXPECT_EQ(facts.terminfo.cursor_addressing, can_draw) << "TERM=" << term;
  }
}

}  // namespace
}  // namespace platform::terminal

namespace platform::terminal {
namespace {

// Builds the state left after the replies have arrived in the given order. They are written
// without the escape character that opens them and without their terminator: "]4;" begins a
// palette reply, "P1$r" or "P0$r" a DECRQSS answer, and "[?" the device attributes. What Take
// returns is dropped, as only the gathered state matters here.
TerminalAnswers AnswersOf(std::initializer_list<std::string_view> replies) {
  TerminalAnswers answers;
  for (const std::string_view reply : replies) static_cast<void>(answers.Take(reply));
  return answers;
}

// The 16 entries read back, then `then`: the checked entry read again, DECRQSS's answer.
TerminalAnswers PaletteRead(std::initializer_list<std::string_view> then) {
  TerminalAnswers answers;
  for (int entry = 0; entry < 16; ++entry) {
    // Each entry reads as black at first. A later reply for entry 3 therefore shows a change if it
    // is any other colour, and no change if it is black again.
    static_cast<void>(answers.Take("]4;" + std::to_string(entry) + ";rgb:00/00/00"));
  }
  for (const std::string_view reply : then) static_cast<void>(answers.Take(reply));
  return answers;
}
TerminalAnswers PaletteTaken() {
  // Entry 3 comes back as aaaa/5555/0101 after having been black, so the palette change was taken.
  // The DECRQSS answer also returns the direct colour 1:2:3, so 24-bit colour is known as well and
  // the plan has to prefer one of them.
  return PaletteRead({"]4;3;rgb:aaaa/5555/0101", "P1$r0;38:2::1:2:3m"});
}

// What the terminal answers outranks its environment, and the user outranks both.
TEST(ColorPlan, TheUserThenThePaletteThenTrueColourThenTheEnvironment) {
  struct Case {
    const char* name;
    std::optional<ColorDepth> user;
    // The depth already chosen from the environment, used when neither the user nor the replies
    // settle the matter.
    ColorDepth environment;
    TerminalAnswers answers;
    ColorPlan plan;
  };
  // A changed palette gives Basic16 with `show_palette`, even over a TrueColor environment. If
  // entry 3 stays black, a DECRQSS answer holding 38:2::1:2:3 gives TrueColor, while 38;5;16, a
  // palette index, leaves the environment's depth. A refusal, "P0$r", leads to TrueColor only
  // where the 16 entries were read back: with the palette unread the same refusal leaves
  // Palette256. Zutty's 0000/0000/0000 is the same black as 00/00/00, so four digits for two must
  // not pass for a change.
  const Case cases[] = {
      {"--colors 256 where the palette could be set",
       ColorDepth::Palette256,
       ColorDepth::TrueColor,
       PaletteTaken(),
       {.depth = ColorDepth::Palette256}},
      {"--colors 16 keeps the terminal's own palette",
       ColorDepth::Basic16,
       ColorDepth::Basic16,
       PaletteTaken(),
       {.depth = ColorDepth::Basic16}},
      {"palette read back and changed, even where 24-bit is known",
       std::nullopt,
       ColorDepth::TrueColor,
       PaletteTaken(),
       {.depth = ColorDepth::Basic16, .show_palette = true}},
      {"palette read back, its change not taken: 24-bit from DECRQSS",
       std::nullopt,
       ColorDepth::Basic16,
       PaletteRead({"]4;3;rgb:00/00/00", "P1$r0;38:2::1:2:3m"}),
       {.depth = ColorDepth::TrueColor}},
      {"zutty: palette kept, DECRQSS refused",
       std::nullopt,
       ColorDepth::Palette256,
       PaletteRead({"P0$r", "]4;3;rgb:0000/0000/0000", "[?64;1;9;15;21;22c"}),
       {.depth = ColorDepth::TrueColor}},
      {"palette kept, DECRQSS not answered",
       std::nullopt,
       ColorDepth::Palette256,
       PaletteRead({"]4;3;rgb:00/00/00", "[?62c"}),
       {.depth = ColorDepth::Palette256}},
      {"palette kept, DECRQSS giving an approximation",
       std::nullopt,
       ColorDepth::Palette256,
       PaletteRead({"]4;3;rgb:00/00/00", "P1$r0;38;5;16m"}),
       {.depth = ColorDepth::Palette256}},
      {"DECRQSS refused, palette not read",
       std::nullopt,
       ColorDepth::Palette256,
       AnswersOf({"P0$r", "[?62c"}),
       {.depth = ColorDepth::Palette256}},
      {"xterm as TERM=xterm without its palette: 24-bit from DECRQSS",
       std::nullopt,
       ColorDepth::Basic16,
       AnswersOf({"P1$r0;38:2::1:2:3m", "[?64;1c"}),
       {.depth = ColorDepth::TrueColor}},
      {"a terminal that says nothing",
       std::nullopt,
       ColorDepth::Palette256,
       AnswersOf({"[?62c"}),
       {.depth = ColorDepth::Palette256}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseColorPlan(c.user, c.environment, c.answers), c.plan) << c.name;
  }
}

}  // namespace
}  // namespace platform::terminal
