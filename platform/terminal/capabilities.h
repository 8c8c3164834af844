#pragma once

#include <optional>
#include <string>

#include "platform/terminal/charset.h"
#include "platform/terminal/colors.h"
#include "platform/terminal/size_negotiation.h"
#include "platform/terminal/terminal_queries.h"

namespace platform::terminal {

// What terminfo says of the terminal TERM names (ncurses' libtinfo). `found` is false where TERM
// is empty or unknown, or the build has no terminfo.
struct TerminfoAnswers {
  bool found = false;
  int colors = -1;   // the `colors` number; -1 where the entry has none
  bool rgb = false;  // the `RGB` or `Tc` capability: 24-bit colour
  // The `cup` capability: the cursor can be put anywhere (assumed until an entry says not).
  bool cursor_addressing = true;
};

// Everything the choices below are made from: the environment as found, terminfo's answers,
// whether the locale could be loaded, and what the user asked for.
struct TerminalFacts {
  std::string term;
  std::string colorterm;
  std::string konsole_version;  // set by konsole for its children
  TerminfoAnswers terminfo{};
  std::string lc_all;
  std::string lc_ctype;
  std::string lang;
  // The loaded locale's codeset (nl_langinfo(CODESET)); nothing when the locale named by the
  // variables above is not installed.
  std::optional<std::string> locale_codeset{};
  std::optional<ColorDepth> colors_chosen{};  // --colors
};

struct TerminalChoices {
  ColorDepth depth = ColorDepth::Basic16;
  Charset charset = Charset::Ascii;
  ResizeRequest resize = ResizeRequest::Send;
  // False for a terminal that cannot put the cursor where a cell is: TERM=dumb, or an entry
  // without `cup`. The show is not drawn there at all.
  bool can_draw = true;
  friend constexpr bool operator==(const TerminalChoices&, const TerminalChoices&) = default;
};

// The colour depth: the user's choice; else 24-bit where COLORTERM says "truecolor" or "24bit"
// or terminfo has RGB or Tc (or counts 2^24 colours); else 256 where terminfo counts at least
// 256, or, for a TERM terminfo does not know, where its name says "256color"; else the sixteen
// standard colours.
//
// The characters: UTF-8 where the locale's codeset is UTF-8. A locale that is named but not
// installed (common in containers) says nothing of the terminal, so then the codeset in the
// name itself decides: the first of LC_ALL, LC_CTYPE and LANG that is set, "en_US.UTF-8" giving
// UTF-8.
//
// Drawing: refused where TERM is "dumb" or terminfo knows the entry and it has no cursor
// addressing; a TERM terminfo does not know is given the benefit of the doubt.
//
// The resize request: withheld from konsole (KONSOLE_VERSION set), which reports the new size
// to the program but keeps its window as it was, so the show would run partly out of sight.
TerminalChoices ChooseForTerminal(const TerminalFacts& facts);

// How the frames tell colours once the terminal has answered the take-over's questions.
struct ColorPlan {
  ColorDepth depth = ColorDepth::Basic16;
  // The terminal's 16 palette entries are set to the show's colours for the show (and given
  // back as read): the 16-colour codes then draw the exact colours.
  bool show_palette = false;
  friend constexpr bool operator==(const ColorPlan&, const ColorPlan&) = default;
};

// The user's --colors first, as given. Else the show's palette where the terminal let all 16
// entries be read back and took the change the questions made: exact colours for 4-5 bytes a
// cell where 24-bit colour costs 19. Else 24-bit colour where the terminal said it renders it
// (xterm calls itself `xterm` and removes COLORTERM, yet renders it), or where it read its
// palette back, kept it, and refused DECRQSS (zutty). Else what the environment and terminfo
// chose.
ColorPlan ChooseColorPlan(std::optional<ColorDepth> chosen_by_user, ColorDepth from_environment,
                          const TerminalAnswers& answers);

// Reads the facts from the environment, from terminfo (setupterm on `output_fd`, printing
// nothing; a missing or unknown TERM is no error) and from the locale the environment names,
// loaded without changing the program's own.
TerminalFacts ReadTerminalFacts(int output_fd);

}  // namespace platform::terminal
