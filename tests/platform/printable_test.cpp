#include "platform/printable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

TEST(Printable, ControlCharactersAreShownEscapedAndTextPassesAsItIs) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"show.trace", "show.trace"},
      // What would retitle the window and clear the screen.
      {"/x/\x1b]2;owned\a\x1b[2J", "/x/\\e]2;owned\\x07\\e[2J"},
      {"a\nb\tc\rd\x7f", "a\\nb\\tc\\rd\\x7f"},
#ifdef _WIN32
      // The folders' separator, in every path the user gives.
      {"C:\\rec\\show.wav", "C:\\rec\\show.wav"},
      {"C:\\rec\x1b[2J\\show.wav", "C:\\rec\\e[2J\\show.wav"},
#else
      {"back\\slash", "back\\\\slash"},
#endif
      // UTF-8 names stay readable: two, three and four bytes.
      {"caf\xc3\xa9 \xe2\x96\x88 \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe2\x96\x88 \xf0\x9f\x8e\xb5"},
      // C1 controls, which some terminals obey as ESC [: raw (CSI) and as UTF-8 (U+009B).
      {"\x9b"
       "2J",
       "\\x9b2J"},
      {"\xc2\x9b"
       "2J",
       "\\xc2\\x9b2J"},
      // Not UTF-8: a cut sequence, an overlong form, a surrogate, beyond U+10FFFF.
      {"\xe2\x96", "\\xe2\\x96"},
      {"\xc0\xaf", "\\xc0\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(Printable(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace platform
