#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace app {

// Everything the program writes for the user fits in 80 columns.
inline constexpr std::size_t kLineColumns = 80;

// `line` broken at its last space within kLineColumns, again and again, each part after the
// first indented by two spaces; every part ends in a newline. A word longer than a line (a long
// file name) stays whole.
std::string FitToColumns(std::string_view line);

// "textshow: MESSAGE" on standard error, in one line: an error about what the user gave (an
// option, a file name) is one line, however long the names in it. Both show the names and the
// other programs' words in MESSAGE with their control characters escaped (platform::Printable).
void Complain(std::string_view message);
// "textshow: MESSAGE" on standard error, fitted to the columns: what the program says of its
// own accord (no sound device, and why).
void Say(std::string_view message);

}  // namespace app
