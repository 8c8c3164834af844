#include "platform/terminal/charset.h"

namespace platform::terminal {

Charset ChooseCharset(std::string_view codeset) {
  // Compare letters and digits only, ignoring case: "UTF-8", "utf8", "Utf-8".
  std::string_view target = "utf8";
  std::size_t matched = 0;
  for (const char c : codeset) {
    if (c == '-' || c == '_') continue;
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    if (matched == target.size() || lower != target[matched]) return Charset::Ascii;
    ++matched;
  }
  return matched == target.size() ? Charset::Utf8 : Charset::Ascii;
}

}  // namespace platform::terminal
