/*
 * Checks a terminal recording by playing it back: each line from CastWriter is parsed, its JSON
 * escapes are undone, and the bytes go to a model terminal whose screen is compared with the cells
 * that were written. Begin comes first, then frames in rising order, then End, all through one
 * writer and one terminal. A separate test covers string escaping.
 */
#include "platform/terminal/cast_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/terminal/model_terminal.h"
#include "tests/terminal/screen_fixtures.h"

namespace platform::terminal {
namespace {

// The time stays as text, so that the comparison covers its six decimals too.
struct Event {
  std::string time;
  std::string bytes;
};

// Reads one event line, [time, "o", "..."], undoing the JSON escapes; fails the test on
// anything else.
Event ParseEvent(const std::string& line) {
  Event event;
  const std::size_t comma = line.find(',');
  EXPECT_TRUE(line.starts_with('[') && comma != std::string::npos) << line;
  event.time = line.substr(1, comma - 1);
  const std::string lead = ", \"o\", \"";
  EXPECT_EQ(line.compare(comma, lead.size(), lead), 0) << line;
  EXPECT_TRUE(line.ends_with("\"]\n")) << line;
  // The 3 takes off the closing quote, the bracket and the newline.
  const std::string body = line.substr(comma + lead.size(), line.size() - comma - lead.size() - 3);
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    // A quote seen here would be unescaped, because escaped ones are consumed together with their
    // backslash below.
    EXPECT_TRUE(c != '"' && static_cast<uint8_t>(c) >= 0x20 && c != 0x7F) << "raw byte in " << line;
    if (c != '\\') {
      event.bytes += c;
      continue;
    }
    const char escaped = body.at(++i);
    if (escaped == 'u') {
      // Four hex digits make one byte: 001b becomes 0x1B. The loop's own step then passes the last
      // character of the escape.
      event.bytes += static_cast<char>(std::stoi(body.substr(i + 1, 4), nullptr, 16));
      i += 4;
    } else {
      EXPECT_TRUE(escaped == '"' || escaped == '\\') << line;
      event.bytes += escaped;
    }
  }
  return event;
}

// Splits the text and keeps each newline, which ParseEvent expects. The last line must end in one
// too, since the next start is taken from the newline found.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end + 1 - at));
    at = end + 1;
  }
  return lines;
}

// The recording played into a terminal shows each frame's screen, at the clock's times.
TEST(CastWriter, EventsReplayTheScreensAtTheClocksTimes) {
  CastWriter writer({.depth = ColorDepth::Palette256});
  const std::vector<std::string> begin = Lines(writer.Begin());
  ASSERT_EQ(begin.size(), 2u);
  EXPECT_EQ(begin[0],
            "{\"version\": 2, \"width\": 80, \"height\": 50, \"title\": \"textshow\", \"env\": "
            "{\"TERM\": \"xterm-256color\"}}\n");
  // Kept across all frames, so an event may carry only what changed since the one before.
  terminal_test::ModelTerminal terminal(80, 50);
  terminal.Feed(ParseEvent(begin[1]).bytes);

  const machine::CellBytes screens[] = {terminal_test::GreetingScreen(60, 1),
                                        terminal_test::ColourBandScreen(2),
                                        terminal_test::MixedScreen(3)};
  // Frames count sixtieths of a second: 2 / 60 is 0.033333, 90 / 60 is 1.5, and 3480 at the end is
  // 58.
  const int64_t frames[] = {0, 2, 90};
  const char* times[] = {"0.000000", "0.033333", "1.500000"};
  for (std::size_t i = 0; i < std::size(screens); ++i) {
    const std::string line = writer.Frame(frames[i], screens[i]);
    const Event event = ParseEvent(line);
    EXPECT_EQ(event.time, times[i]);
    terminal.Feed(event.bytes);
    EXPECT_EQ(terminal_test::CompareWithCells(terminal, screens[i], BlinkPhase::Shown,
                                              ColorDepth::Palette256, Charset::Utf8),
              "")
        << "frame " << frames[i];
  }
  // One clock frame in two is drawn; a frame with no change is no event.
  EXPECT_EQ(writer.Frame(91, terminal_test::BlankScreen()), "");
  // Frame 92 is due to be drawn but repeats the screen of frame 90. An empty result also shows
  // that the blank screen passed at 91 was not remembered as the last one drawn.
  EXPECT_EQ(writer.Frame(92, screens[2]), "");
  const Event end = ParseEvent(writer.End(3480));
  EXPECT_EQ(end.time, "58.000000");
  terminal.Feed(end.bytes);
  EXPECT_TRUE(terminal.cursor_visible());
  EXPECT_TRUE(terminal.auto_wrap());
  // The message is built only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(terminal.oddities().empty()) << terminal.oddities().front();
}

TEST(CastWriter, JsonStringsEscapeWhatJsonForbids) {
  std::string out;
  CastWriter::AppendJsonString(out, std::string("a\"b\\c\x1b[0m\x07\n\x7f\xe2\x96\x88", 16));
  EXPECT_EQ(out, "a\\\"b\\\\c\\u001b[0m\\u0007\\u000a\\u007f\xe2\x96\x88\\u0000");
}

}  // namespace
}  // namespace platform::terminal
