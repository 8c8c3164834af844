// The terminal display driven in-process on a pseudo-terminal: the test holds the master side,
// reads what the display writes into the model terminal and types keys.

#include "platform/terminal/terminal_display.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "machine/fatal_error.h"
#include "platform/signals.h"
#include "tests/terminal/model_terminal.h"
#include "tests/terminal/screen_fixtures.h"

namespace platform::terminal {
namespace {

using namespace std::chrono_literals;
using terminal_test::ModelTerminal;

// A pseudo-terminal whose master side a reader thread drains into a buffer (unless paused).
class Pty {
 public:
  explicit Pty(int columns = 80, int rows = 50) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
      throw std::runtime_error("openpty");
    reader_ = std::thread([this] { Read(); });
  }
  ~Pty() {
    done_ = true;
    reader_.join();
    close(slave_);
    close(master_);
  }

  int slave() const { return slave_; }
  void Pause(bool paused) { paused_ = paused; }
  void Type(std::string_view keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  void Resize(int columns, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    ioctl(master_, TIOCSWINSZ, &size);
  }
  std::string output() const {
    std::lock_guard lock(mutex_);
    return output_;
  }
  // Waits (five seconds at most) until the output so far satisfies `done`.
  bool WaitFor(const std::function<bool(const std::string&)>& done) const {
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
      if (done(output())) return true;
    }
    return false;
  }
  bool WaitForText(std::string_view text) const {
    return WaitFor([text](const std::string& out) { return out.find(text) != std::string::npos; });
  }
  // Waits until nothing new has come for a while.
  void WaitForQuiet() const {
    std::size_t seen = output().size();
    for (int calm = 0; calm < 10; std::this_thread::sleep_for(20ms)) {
      const std::size_t now = output().size();
      calm = now == seen ? calm + 1 : 0;
      seen = now;
    }
  }

 private:
  void Read() {
    char buffer[4096];
    while (!done_) {
      if (paused_) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      pollfd in{master_, POLLIN, 0};
      if (poll(&in, 1, 10) <= 0) continue;
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) continue;
      std::lock_guard lock(mutex_);
      output_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  int master_ = -1;
  int slave_ = -1;
  std::atomic<bool> done_ = false;
  std::atomic<bool> paused_ = false;
  mutable std::mutex mutex_;
  std::string output_;
  std::thread reader_;
};

TerminalOptions OnPty(const Pty& pty, Calm calm = Calm::Off) {
  TerminalOptions options;
  options.calm = calm;
  options.color_depth = ColorDepth::TrueColor;
  options.charset = Charset::Utf8;
  options.input_fd = pty.slave();
  options.output_fd = pty.slave();
  return options;
}

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc);
}

std::string Compare(const std::string& output, const machine::CellBytes& cells,
                    ModelTerminal& terminal) {
  terminal.Feed(output);
  return terminal_test::CompareWithCells(terminal, cells, BlinkPhase::Shown, ColorDepth::TrueColor,
                                         Charset::Utf8);
}

TEST(TerminalDisplay, TakesTheTerminalOverAndGivesItBackAsFound) {
  Pty pty;
  termios before{};
  tcgetattr(pty.slave(), &before);
  const int flags_before = fcntl(pty.slave(), F_GETFL);
  StopSignal stop;
  machine::TextScreen screen;
  TerminalDisplay display(screen, stop, OnPty(pty));
  screen.SetDevice(&display);
  display.Open();
  screen.SetTextMode(machine::kScreenColumns, machine::kScreenRows);

  termios during{};
  tcgetattr(pty.slave(), &during);
  EXPECT_EQ(during.c_lflag & (ECHO | ICANON), 0u);
  EXPECT_NE(during.c_lflag & ISIG, 0u) << "Ctrl-C and Ctrl-Z must still raise signals";

  screen.MoveCursor(24, 34);
  screen.PrintText(terminal_test::kGreeting, machine::Newline::No);
  ASSERT_TRUE(pty.WaitForText("HELLO WORLD !!!"));
  {
    ModelTerminal terminal(80, 50);
    terminal.Feed(pty.output());
    EXPECT_TRUE(terminal.alternate_screen());
    EXPECT_FALSE(terminal.cursor_visible());
    EXPECT_FALSE(terminal.auto_wrap());
  }
  // Written just before the end: the final frame must still carry it.
  screen.SetColour(14, 1);
  screen.MoveCursor(50, 66);
  screen.PrintText(terminal_test::kGreeting, machine::Newline::No);
  display.ShowFinalFrame();
  pty.WaitForQuiet();

  ModelTerminal terminal(80, 50);
  EXPECT_EQ(Compare(pty.output(), screen.Cells(), terminal), "");
  EXPECT_FALSE(terminal.alternate_screen());
  EXPECT_TRUE(terminal.cursor_visible());
  EXPECT_TRUE(terminal.auto_wrap());
  EXPECT_FALSE(terminal.synchronized());
  EXPECT_TRUE(terminal.oddities().empty()) << terminal.oddities().front();
  termios after{};
  tcgetattr(pty.slave(), &after);
  EXPECT_TRUE(SameSettings(before, after));
  EXPECT_EQ(fcntl(pty.slave(), F_GETFL), flags_before);
  const DisplayCounters stats = display.counters();
  EXPECT_GE(stats.frames_drawn, 2u);
  EXPECT_GE(pty.output().size(), stats.bytes_sent);  // the pty adds a CR to each line feed
}

TEST(TerminalDisplay, QAndALoneEscapeStopTheShowOtherKeysDoNot) {
  struct Case {
    const char* name;
    std::string keys;
    bool stops;
  };
  const Case cases[] = {
      {"q", "q", true},
      {"Q", "Q", true},
      {"Escape", "\x1b", true},
      {"arrow up", "\x1b[A", false},
      {"ctrl+up", "\x1b[1;5A", false},
      {"F1", "\x1bOP", false},
      {"Alt+q", "\x1bq", false},
      {"x", "x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    StopSignal stop;
    machine::TextScreen screen;
    TerminalDisplay display(screen, stop, OnPty(pty));
    screen.SetDevice(&display);
    display.Open();
    screen.SetTextMode(machine::kScreenColumns, machine::kScreenRows);
    pty.Type(c.keys);
    if (c.stops) {
      for (int i = 0; i < 100 && !stop.requested(); ++i) std::this_thread::sleep_for(10ms);
      EXPECT_EQ(stop.requested(), std::optional<int>(0));
    } else {
      // Longer than an Escape waits for the rest of its sequence.
      std::this_thread::sleep_for(300ms);
      EXPECT_FALSE(stop.requested().has_value());
      pty.Type("q");  // and the keys after it are read as keys again
      for (int i = 0; i < 100 && !stop.requested(); ++i) std::this_thread::sleep_for(10ms);
      EXPECT_EQ(stop.requested(), std::optional<int>(0));
    }
    display.Restore();
  }
}

TEST(TerminalDisplay, SignalsRequestAStopWithTheShellsStatus) {
  const std::pair<int, int> cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (const auto& [signal_number, status] : cases) {
    Pty pty;
    StopSignal stop;
    SignalHandling signals(stop);
    machine::TextScreen screen;
    TerminalDisplay display(screen, stop, OnPty(pty));
    display.Open();
    std::raise(signal_number);
    EXPECT_EQ(stop.requested(), std::optional<int>(status)) << signal_number;
    display.Restore();
  }
  // Given back: the signal's own action is in place again.
  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(TerminalDisplay, ATerminalThatTakesNothingNeitherHoldsTheShowNorLosesTheNewestFrame) {
  Pty pty;
  StopSignal stop;
  machine::TextScreen screen;
  TerminalDisplay display(screen, stop, OnPty(pty));
  screen.SetDevice(&display);
  display.Open();
  screen.SetTextMode(machine::kScreenColumns, machine::kScreenRows);
  pty.Pause(true);
  // Whole screens of changes while nothing is read: the pty's buffer fills at once.
  for (uint32_t frame = 0; frame < 40; ++frame) {
    const machine::CellBytes cells = terminal_test::MixedScreen(frame);
    for (int offset = 0; offset < machine::kCellBytes; offset += 2) {
      screen.WriteCellByte(offset, cells[static_cast<std::size_t>(offset)]);
      screen.WriteCellByte(offset + 1, cells[static_cast<std::size_t>(offset)] & 0x7F);
    }
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GT(display.counters().frames_skipped, 0u);
  pty.Pause(false);
  pty.WaitForQuiet();
  ModelTerminal terminal(80, 50);
  EXPECT_EQ(Compare(pty.output(), screen.Cells(), terminal), "");
  EXPECT_EQ(terminal.wraps() + terminal.scrolls(), 0);
  display.Restore();
}

TEST(TerminalDisplay, StuckTerminalStillGetsItsSettingsBack) {
  Pty pty;
  termios before{};
  tcgetattr(pty.slave(), &before);
  StopSignal stop;
  machine::TextScreen screen;
  TerminalDisplay display(screen, stop, OnPty(pty));
  screen.SetDevice(&display);
  display.Open();
  screen.SetTextMode(machine::kScreenColumns, machine::kScreenRows);
  pty.Pause(true);
  for (uint32_t frame = 0; frame < 10; ++frame) {
    const machine::CellBytes cells = terminal_test::MixedScreen(frame);
    for (int offset = 0; offset < machine::kCellBytes; ++offset) {
      screen.WriteCellByte(offset, cells[static_cast<std::size_t>(offset)]);
    }
    std::this_thread::sleep_for(20ms);
  }
  display.ShowFinalFrame();  // returns although the terminal takes nothing
  termios after{};
  tcgetattr(pty.slave(), &after);
  EXPECT_TRUE(SameSettings(before, after));
}

TEST(TerminalDisplay, CalmChangesTheDisplayAtMostThreeTimesASecond) {
  for (const Calm calm : {Calm::On, Calm::Off}) {
    Pty pty;
    StopSignal stop;
    machine::TextScreen screen;
    TerminalDisplay display(screen, stop, OnPty(pty, calm));
    screen.SetDevice(&display);
    display.Open();
    screen.SetTextMode(machine::kScreenColumns, machine::kScreenRows);
    const auto start = std::chrono::steady_clock::now();
    for (int step = 0; std::chrono::steady_clock::now() - start < 1500ms; ++step) {
      screen.WriteCellByte(machine::CellOffset(10, 10), terminal_test::kFullBlock);
      screen.WriteCellByte(machine::CellOffset(10, 10) + 1, step % 16);
      std::this_thread::sleep_for(2ms);
    }
    const uint64_t frames = display.counters().frames_drawn;
    display.Restore();
    if (calm == Calm::On) {
      EXPECT_LE(frames, 6u) << "the first frame and three a second for 1.5 s";
    } else {
      EXPECT_GE(frames, 20u) << "up to 60 a second";
    }
  }
}

TEST(TerminalDisplay, BlinkingCellsAloneKeepFramesComing) {
  for (const bool blinking : {false, true}) {
    Pty pty;
    StopSignal stop;
    machine::TextScreen screen;
    TerminalDisplay display(screen, stop, OnPty(pty));
    screen.SetDevice(&display);
    display.Open();
    screen.SetTextMode(machine::kScreenColumns, machine::kScreenRows);
    screen.SetColour(blinking ? 30 : 14, 1);
    screen.PrintText("BLINK", machine::Newline::No);
    std::this_thread::sleep_for(100ms);
    const uint64_t settled = display.counters().frames_drawn;
    std::this_thread::sleep_for(1000ms);
    const uint64_t frames = display.counters().frames_drawn - settled;
    display.Restore();
    if (blinking) {
      EXPECT_GE(frames, 3u) << "two blink cycles a second: four changes";
      EXPECT_LE(frames, 5u);
    } else {
      EXPECT_EQ(frames, 0u) << "an unchanged screen sends nothing";
    }
  }
}

TEST(TerminalDisplay, OutputThatIsNotATerminalFailsAtOnce) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  StopSignal stop;
  machine::TextScreen screen;
  TerminalOptions options;
  options.output_fd = pipe_fds[1];
  options.input_fd = pipe_fds[0];
  TerminalDisplay display(screen, stop, options);
  screen.SetDevice(&display);
  try {
    screen.SetTextMode(machine::kScreenColumns, machine::kScreenRows);
    ADD_FAILURE() << "no error";
  } catch (const machine::FatalError& error) {
    EXPECT_EQ(error.message(), machine::kIllegalFunctionCall);
    EXPECT_NE(error.where().find("not a terminal"), std::string::npos) << error.where();
  }
  display.Restore();
  close(pipe_fds[1]);
  char byte = 0;
  EXPECT_EQ(read(pipe_fds[0], &byte, 1), 0) << "nothing written to a file or pipe";
  close(pipe_fds[0]);
}

TEST(TerminalDisplay, SmallTerminalWithoutKeyboardFailsNamingTheSizes) {
  Pty pty(80, 24);
  const int no_keys = open("/dev/null", O_RDONLY);
  StopSignal stop;
  machine::TextScreen screen;
  TerminalOptions options = OnPty(pty);
  options.input_fd = no_keys;
  TerminalDisplay display(screen, stop, options);
  screen.SetDevice(&display);
  try {
    screen.SetTextMode(machine::kScreenColumns, machine::kScreenRows);
    ADD_FAILURE() << "no error";
  } catch (const machine::FatalError& error) {
    EXPECT_EQ(error.message(), machine::kIllegalFunctionCall);
    EXPECT_NE(error.where().find("80 x 24"), std::string::npos) << error.where();
    EXPECT_NE(error.where().find("80 x 50"), std::string::npos) << error.where();
  }
  EXPECT_FALSE(display.CanWaitForKey());
  display.Restore();
  pty.WaitForQuiet();
  const std::string out = pty.output();
  const std::size_t grow = out.find("\x1b[8;50;80t");
  EXPECT_NE(grow, std::string::npos) << "asked the terminal to grow";
  EXPECT_NE(out.find("\x1b[8;24;80t", grow), std::string::npos) << "and back to its size";
  close(no_keys);
}

TEST(TerminalDisplay, SmallTerminalAsksTheUserAndGoesOnOnceLarger) {
  Pty pty(80, 24);
  StopSignal stop;
  machine::TextScreen screen;
  TerminalDisplay display(screen, stop, OnPty(pty));
  screen.SetDevice(&display);
  auto entered = std::async(std::launch::async, [&] { screen.SetTextMode(80, 50); });
  ASSERT_TRUE(pty.WaitForText("The terminal has 80 x 24 cells;"));
  EXPECT_TRUE(pty.WaitForText("press q to quit"));
  pty.Resize(100, 40);  // larger, still not enough
  std::raise(SIGWINCH);
  ASSERT_TRUE(pty.WaitForText("The terminal has 100 x 40 cells;"));
  pty.Resize(80, 50);
  std::raise(SIGWINCH);
  ASSERT_EQ(entered.wait_for(5s), std::future_status::ready);
  EXPECT_NO_THROW(entered.get());
  EXPECT_TRUE(display.CanWaitForKey());
  display.Restore();
}

TEST(TerminalDisplay, GivingUpAtTheSizePromptIsAnIllegalFunctionCall) {
  for (const char* answer : {"q", "\x1b"}) {
    Pty pty(60, 20);
    StopSignal stop;
    machine::TextScreen screen;
    TerminalDisplay display(screen, stop, OnPty(pty));
    screen.SetDevice(&display);
    auto entered = std::async(std::launch::async, [&] { screen.SetTextMode(80, 50); });
    ASSERT_TRUE(pty.WaitForText("press q to quit"));
    pty.Type(answer);
    ASSERT_EQ(entered.wait_for(5s), std::future_status::ready);
    try {
      entered.get();
      ADD_FAILURE() << "no error";
    } catch (const machine::FatalError& error) {
      EXPECT_EQ(error.message(), machine::kIllegalFunctionCall);
      EXPECT_NE(error.where().find("60 x 20"), std::string::npos) << error.where();
    }
    EXPECT_FALSE(display.CanWaitForKey()) << "the key that gave up was the answer";
    EXPECT_FALSE(stop.requested().has_value());
    display.Restore();
  }
}

TEST(TerminalDisplay, WaitForKeyEndsOnAKeyOrAStop) {
  Pty pty;
  StopSignal stop;
  SignalHandling signals(stop);
  machine::TextScreen screen;
  TerminalDisplay display(screen, stop, OnPty(pty));
  screen.SetDevice(&display);
  screen.SetTextMode(machine::kScreenColumns, machine::kScreenRows);
  ASSERT_TRUE(display.CanWaitForKey());
  std::thread typist([&pty] {
    std::this_thread::sleep_for(100ms);
    pty.Type("q");
  });
  display.WaitForKey();
  typist.join();
  EXPECT_FALSE(stop.requested().has_value()) << "the awaited key is not a request to stop";
  std::thread interrupter([] {
    std::this_thread::sleep_for(100ms);
    std::raise(SIGINT);
  });
  display.WaitForKey();
  interrupter.join();
  EXPECT_EQ(stop.requested(), std::optional<int>(130));
  display.Restore();
}

}  // namespace
}  // namespace platform::terminal
