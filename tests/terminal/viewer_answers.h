#pragma once

// The far side of a pty as a viewer's terminal: shared by the tests that put the program (or
// an ssh client) in a pty and look at what arrives.

#include <map>
#include <string>
#include <string_view>

namespace terminal_test {

// What a viewer's terminal answers (xterm's answers: its name, the device attributes, the
// status request after each frame, its 16 palette entries, which take the changes they are sent
// and read back as set), for the questions it finds in what arrives.
class ViewerAnswers {
 public:
  std::string Answer(std::string_view arrived) {
    unread_ += arrived;
    return Answers(unread_, palette_);
  }

 private:
  std::string unread_;
  std::map<std::string, std::string> palette_;  // the entries set so far

  // `unread` keeps what may be the start of a question cut off by the end of what has
  // arrived so far.
  static std::string Answers(std::string& unread, std::map<std::string, std::string>& palette) {
    constexpr std::string_view kStatus = "\x1b[5n";
    constexpr std::string_view kAttributes = "\x1b[c";
    constexpr std::string_view kVersion = "\x1b[>0q";
    constexpr std::string_view kPalette = "\x1b]4;15;?";
    std::string answers;
    std::size_t at = 0;
    std::size_t keep = std::string::npos;
    while ((at = unread.find('\x1b', at)) != std::string::npos) {
      const std::string_view rest = std::string_view(unread).substr(at);
      const auto cut_off = [&rest](std::string_view question) {
        return rest.size() < question.size() && question.starts_with(rest);
      };
      if (cut_off(kStatus) || cut_off(kAttributes) || cut_off(kVersion) ||
          (rest.size() < kPalette.size() && rest.starts_with("\x1b]"))) {
        keep = at;  // looked at again with what follows
        break;
      }
      if (rest.starts_with(kStatus)) {
        answers += "\x1b[0n";
      } else if (rest.starts_with(kAttributes)) {
        answers += "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";
      } else if (rest.starts_with(kVersion)) {
        answers += "\x1bP>|XTerm(379)\x1b\\";
      } else if (rest.starts_with("\x1b]4;") && rest.find(";?") < 8) {
        const std::string entry(rest.substr(4, rest.find(";?") - 4));
        const auto set = palette.find(entry);
        answers += "\x1b]4;" + entry + ";" +
                   (set == palette.end() ? std::string("rgb:cdcd/0000/0000") : set->second) +
                   "\x1b\\";
      } else if (rest.starts_with("\x1b]4;") && rest.find(";rgb:") < 8) {
        const std::size_t colour = rest.find(";rgb:");
        const std::size_t end = rest.find_first_of("\a\x1b", colour);
        if (end == std::string_view::npos) {
          keep = at;
          break;
        }
        palette[std::string(rest.substr(4, colour - 4))] =
            std::string(rest.substr(colour + 1, end - colour - 1));
      }
      ++at;
    }
    unread = keep == std::string::npos ? std::string() : unread.substr(keep);
    return answers;
  }
};

}  // namespace terminal_test
