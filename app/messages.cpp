/*
 * Writes the program's messages to standard error under its name, on one line (Complain) or
 * wrapped (Say).
 */
#include "app/messages.h"

#include <iostream>

#include "app/options.h"
#include "platform/printable.h"

namespace app {

std::string FitToColumns(std::string_view line) {
  constexpr std::string_view kIndent = "  ";
  std::string out;
  std::string_view rest = line;
  std::string_view indent;
  while (indent.size() + rest.size() > kLineColumns) {
    const std::size_t room = kLineColumns - indent.size();
    // A space at index `room` itself counts, so a part can fill all 80 columns. A space at 0 would
    // give an empty part; the search then goes forward, and the long word overflows uncut.
    std::size_t cut = rest.rfind(' ', room);
    if (cut == std::string_view::npos || cut == 0) cut = rest.find(' ', room);
    if (cut == std::string_view::npos) break;
    out.append(indent).append(rest.substr(0, cut)).append("\n");
    rest = rest.substr(cut + 1);
    indent = kIndent;
  }
  out.append(indent).append(rest).append("\n");
  return out;
}

void Complain(std::string_view message) {
  std::cerr << kProgramName << ": " << platform::Printable(message) << '\n';
}

void Say(std::string_view message) {
  std::cerr << FitToColumns(std::string(kProgramName) + ": " + platform::Printable(message));
}

}  // namespace app
