#include "platform/terminal/capabilities.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <string_view>

#if SHOW_HAVE_TERMINFO
#include <term.h>
// term.h defines its capabilities as macros with ordinary names (lines, columns, ...).
#undef lines
#undef columns
#endif

namespace platform::terminal {
namespace {

std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string{} : std::string{value};
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

ColorDepth ChooseDepth(const TerminalFacts& facts) {
  if (facts.colors_chosen) return *facts.colors_chosen;
  if (EqualsIgnoringCase(facts.colorterm, "truecolor") ||
      EqualsIgnoringCase(facts.colorterm, "24bit")) {
    return ColorDepth::TrueColor;
  }
  const TerminfoAnswers& info = facts.terminfo;
  if (info.found) {
    if (info.rgb || info.colors >= (1 << 24)) return ColorDepth::TrueColor;
    if (info.colors >= 256) return ColorDepth::Palette256;
    return ColorDepth::Basic16;
  }
  if (facts.term.find("256color") != std::string::npos) return ColorDepth::Palette256;
  return ColorDepth::Basic16;
}

// "en_US.UTF-8@euro" -> "UTF-8"; "C" -> "".
std::string_view CodesetOfName(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view rest = name.substr(dot + 1);
  return rest.substr(0, rest.find('@'));
}

Charset ChooseCharacters(const TerminalFacts& facts) {
  if (facts.locale_codeset) return ChooseCharset(*facts.locale_codeset);
  for (const std::string* name : {&facts.lc_all, &facts.lc_ctype, &facts.lang}) {
    if (!name->empty()) return ChooseCharset(CodesetOfName(*name));
  }
  return Charset::Ascii;
}

TerminfoAnswers AskTerminfo([[maybe_unused]] const std::string& term,
                            [[maybe_unused]] int output_fd) {
  TerminfoAnswers answers;
#if SHOW_HAVE_TERMINFO
  if (term.empty()) return answers;
  // With somewhere to put the error, setupterm prints nothing and never exits.
  int error = 0;
  if (setupterm(term.c_str(), output_fd, &error) != 0) return answers;  // 0: OK
  TERMINAL* const loaded = cur_term;
  answers.found = true;
  answers.colors = tigetnum(const_cast<char*>("colors"));
  // tigetflag: 1 present, 0 absent or cancelled, -1 not a flag. RGB may also be a number.
  answers.rgb = tigetflag(const_cast<char*>("RGB")) == 1 ||
                tigetflag(const_cast<char*>("Tc")) == 1 || tigetnum(const_cast<char*>("RGB")) > 0;
  char* const cup = tigetstr(const_cast<char*>("cup"));
  answers.cursor_addressing = cup != nullptr && cup != reinterpret_cast<char*>(-1);
  del_curterm(loaded);
#endif
  return answers;
}

}  // namespace

TerminalChoices ChooseForTerminal(const TerminalFacts& facts) {
  return {.depth = ChooseDepth(facts),
          .charset = ChooseCharacters(facts),
          .resize = facts.konsole_version.empty() ? ResizeRequest::Send : ResizeRequest::Withhold,
          .can_draw =
              facts.term != "dumb" && (!facts.terminfo.found || facts.terminfo.cursor_addressing)};
}

ColorPlan ChooseColorPlan(std::optional<ColorDepth> chosen_by_user, ColorDepth from_environment,
                          const TerminalAnswers& answers) {
  if (chosen_by_user) return {.depth = *chosen_by_user};
  if (answers.palette_read() && answers.palette_takes_changes()) {
    return {.depth = ColorDepth::Basic16, .show_palette = true};
  }
  if (answers.true_color()) return {.depth = ColorDepth::TrueColor};
  // A palette read back but not changed. What Debian's terminals answered under Xvfb: xterm,
  // st, urxvt and mlterm take the change (and are settled above); zutty reads its palette back
  // and keeps it, answers DECRQSS with DCS 0 $ r (no SGR), knows no XTGETTCAP or XTVERSION and
  // sets no COLORTERM, yet renders 24-bit SGR exactly (48;2;170;85;1 reads back aa5501). So
  // 24-bit colour only where both hold: the palette answered, which only a modern emulator
  // does, and DECRQSS answered as not served, which only one that parses control strings does
  // (a terminal that reports the SGR it keeps has said above whether it holds 24-bit colour).
  // Where such a terminal approximates 24-bit colour it still draws near colours, as 256 would.
  // Anything less said, and the environment decides.
  if (answers.palette_read() && answers.sgr_report_refused()) {
    return {.depth = ColorDepth::TrueColor};
  }
  return {.depth = from_environment};
}

TerminalFacts ReadTerminalFacts(int output_fd) {
  TerminalFacts facts;
  facts.term = Getenv("TERM");
  facts.colorterm = Getenv("COLORTERM");
  facts.konsole_version = Getenv("KONSOLE_VERSION");
  facts.terminfo = AskTerminfo(facts.term, output_fd);
  facts.lc_all = Getenv("LC_ALL");
  facts.lc_ctype = Getenv("LC_CTYPE");
  facts.lang = Getenv("LANG");
  // newlocale reads the same variables as setlocale(LC_CTYPE, "") would, and fails where the
  // locale they name is not installed.
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (locale != static_cast<locale_t>(nullptr)) {
    facts.locale_codeset = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
  }
  return facts;
}

}  // namespace platform::terminal
