// The terminal display in a real terminal: the display driver runs in a tmux pane, the test
// types into it, signals it, resizes it and reads the pane's screen and modes.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "machine/text_screen.h"
#include "tests/terminal/screen_fixtures.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A file that doesn't exist yet reads as an empty string, because the stream fails to open and
// nothing is copied. The polling methods of Pane count on this while the script has yet to write
// its files.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// For one shell word. The text must hold no single quote of its own, since that would end the
// quoting early.
std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

// Runs a command; its standard output.
std::string Capture(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // Waits for the command to finish, so its effects are in place when Capture returns. The exit
  // status is dropped; a failure shows only in the text.
  pclose(pipe);
  return out;
}

// One tmux server of its own with one pane running `script` under sh, in a work folder.
class Pane {
 public:
  // The script goes through a file, so its own quotes and line breaks need no escaping on the tmux
  // command line. The empty configuration file keeps the user's tmux settings out, and -d starts
  // the session without attaching a terminal.
  Pane(int columns, int rows, const std::string& script) {
    static int count = 0;
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The process number keeps test processes running side by side apart, and the counter keeps
    // the panes of one process apart: the second pane of process 4711 gets "show-terminal-4711-2".
    socket_ = "show-terminal-" + std::to_string(getpid()) + "-" + std::to_string(++count);
    dir_ = fs::path(::testing::TempDir()) / socket_;
    fs::create_directories(dir_);
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before tmux starts sh on it.
    std::ofstream(dir_ / "run.sh") << script;
    Tmux("-f /dev/null new-session -d -x " + std::to_string(columns) + " -y " +
         std::to_string(rows) + " -s show " + Quoted("sh " + (dir_ / "run.sh").string()));
  }
  ~Pane() {
    // The driver's script ends in a long sleep, so the server has to be ended explicitly, and
    // before its work folder goes.
    Tmux("kill-server");
    fs::remove_all(dir_);
  }

  const fs::path& dir() const { return dir_; }
  // Each call names this pane's own socket, so a tmux session of the user is never touched.
  // Standard error is merged in, so a tmux failure comes back as text where the result was
  // expected.
  std::string Tmux(const std::string& arguments) const {
    return Capture(std::string(SHOW_TMUX) + " -u -L " + socket_ + " " + arguments + " 2>&1");
  }
  // One string per screen row, without its newline; index 0 is terminal row 1.
  std::vector<std::string> Screen() const {
    std::vector<std::string> lines;
    std::stringstream text(Tmux("capture-pane -p -t show"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }
  std::string ScreenWithColours() const { return Tmux("capture-pane -p -e -t show"); }
  // Alternate screen on, cursor shown, auto-wrap on: "1 0 0" while the display has the pane,
  // "0 1 1" once given back.
  std::string Modes() const {
    std::string modes =
        Tmux("display-message -p -t show '#{alternate_on} #{cursor_flag} #{wrap_flag}'");
    while (!modes.empty() && modes.back() == '\n') modes.pop_back();
    return modes;
  }
  // The shell splits `keys` into words and tmux takes each as a key name or as literal text. Text
  // with spaces therefore needs Quoted, with a key such as Enter left outside the quotes.
  void Keys(const std::string& keys) const { Tmux("send-keys -t show " + keys); }
  void Resize(int columns, int rows) const {
    Tmux("resize-window -t show -x " + std::to_string(columns) + " -y " + std::to_string(rows));
  }
  // Polls (ten seconds at most) until `done` holds.
  static bool WaitFor(const std::function<bool()>& done) {
    // The condition is tried at once and then about every 30 ms. The steady clock keeps the limit
    // independent of changes to the system time.
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(30ms)) {
      if (done()) return true;
    }
    return false;
  }
  // Row and column count from 1, as terminals do: (24, 34) compares from lines[23], byte 33.
  // Columns are counted in bytes, so whatever stands to the left must be ASCII.
  bool WaitForLine(int row, int column, const std::string& text) const {
    return WaitFor([&] {
      const auto lines = Screen();
      if (static_cast<int>(lines.size()) < row) return false;
      const std::string& line = lines[static_cast<std::size_t>(row - 1)];
      // The length test comes first because compare throws when its start lies beyond the end of
      // the line.
      return line.size() >= static_cast<std::size_t>(column - 1) + text.size() &&
             line.compare(static_cast<std::size_t>(column - 1), text.size(), text) == 0;
    });
  }
  bool WaitForText(const std::string& text) const {
    return WaitFor([&] {
      for (const auto& line : Screen()) {
        if (line.find(text) != std::string::npos) return true;
      }
      return false;
    });
  }
  // The driver's exit status, once it has ended.
  std::string Status() const {
    std::string status;
    WaitFor([&] {
      status = ReadFile(dir_ / "status");
      // The shell creates the file before echo writes to it, so only the closing newline shows
      // that the number is complete. If the wait runs out with no file, the result is empty and
      // matches no expected status.
      return !status.empty() && status.back() == '\n';
    });
    if (!status.empty()) status.pop_back();
    return status;
  }
  pid_t DriverPid() const {
    std::string pid;
    WaitFor([&] {
      pid = ReadFile(dir_ / "pid");
      return !pid.empty() && pid.back() == '\n';
    });
    return pid.empty() ? -1 : std::stoi(pid);
  }
  std::string Errors() const { return ReadFile(dir_ / "err"); }
  bool SettingsAsBefore() const {
    // Two missing files would both read as empty and compare equal, hence the test that the first
    // has content.
    return !ReadFile(dir_ / "before").empty() &&
           ReadFile(dir_ / "before") == ReadFile(dir_ / "after");
  }

 private:
  std::string socket_;
  fs::path dir_;
};

// The script a pane runs: the terminal settings before and after, the driver's status and
// errors; then it stays, so the pane can still be read.
std::string DriverScript(const std::string& driver_arguments, const std::string& input = "") {
  // No core files, as some tests kill the driver with SIGSEGV or SIGABRT. Ctrl-C reaches the whole
  // foreground process group, so sh needs a trap to survive and write the status. The trap runs a
  // no-op rather than ignoring the signal: an ignored signal would be inherited by the driver,
  // while a trapped one is reset to its default there. The cd makes the relative file names land
  // in the pane's folder.
  return "ulimit -c 0\n"
         "trap : INT\n"
         "cd \"$(dirname \"$0\")\"\n"
         "stty -g > before\n"
         "env COLORTERM=truecolor LC_ALL=C.UTF-8 " SHOW_DRIVER " --pid-file pid " +
         driver_arguments + " 2> err " + input +
         "\n"
         "echo $? > status\n"
         "stty -g > after\n"
         "sleep 600\n";
}

class TmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // CMake's find_program leaves a value ending in NOTFOUND when it finds nothing. Skipping in
    // SetUp keeps the test body from running.
    if (std::string(SHOW_TMUX).ends_with("NOTFOUND")) GTEST_SKIP() << "tmux is not installed";
  }
};

// Rows 1 to 49 as the driver's fixture puts them on an 80-column screen.
std::vector<std::string> FixtureRows() {
  machine::TextScreen screen;
  screen.SetTextMode(machine::kScreenColumns, machine::kScreenRows);
  terminal_test::DrawDriverFixture(screen);
  const machine::CellBytes cells = screen.Cells();
  std::vector<std::string> rows;
  for (int row = 1; row < machine::kScreenRows; ++row) {
    std::string text;
    for (int column = 1; column <= machine::kScreenColumns; ++column) {
      // Only the character byte of a cell is taken, not its colours. tmux returns UTF-8, so the
      // fixture's rows compare equal only where they hold ASCII.
      text += static_cast<char>(cells[static_cast<std::size_t>(machine::CellOffset(row, column))]);
    }
    rows.push_back(text);
  }
  return rows;
}

// Retries the whole comparison until every row matches in the same capture, so a half-drawn screen
// only delays the result. For a 60 x 20 pane it compares the first 60 characters of rows 1 to 20.
// Trailing spaces are cut on both sides, so a blank row matches whether or not the capture pads
// it.
bool ShowsFixture(const Pane& pane, int columns, int rows) {
  const std::vector<std::string> want = FixtureRows();
  return Pane::WaitFor([&] {
    const std::vector<std::string> got = pane.Screen();
    if (static_cast<int>(got.size()) < rows) return false;
    for (int row = 1; row <= std::min(rows, machine::kTextAreaRows); ++row) {
      std::string expected =
          want[static_cast<std::size_t>(row - 1)].substr(0, static_cast<std::size_t>(columns));
      std::string line = got[static_cast<std::size_t>(row - 1)];
      while (!expected.empty() && expected.back() == ' ') expected.pop_back();
      while (!line.empty() && line.back() == ' ') line.pop_back();
      if (line != expected) return false;
    }
    return true;
  });
}

TEST_F(TmuxTest, QOrEscapeEndTheShowAndTheTerminalIsAsFound) {
  for (const char* key : {"q", "Escape"}) {
    SCOPED_TRACE(key);
    Pane pane(80, 50, DriverScript(""));
    ASSERT_TRUE(pane.WaitForLine(24, 34, "HELLO WORLD !!!")) << pane.Tmux("capture-pane -p");
    EXPECT_TRUE(ShowsFixture(pane, 80, 50));
    EXPECT_EQ(pane.Modes(), "1 0 0");
    EXPECT_NE(pane.ScreenWithColours().find("38;2;170;170;170mHELLO WORLD !!!"), std::string::npos)
        << "light grey in truecolor";
    pane.Keys(key);
    // Status blocks until the driver has ended; Modes reads just once, so it has to come after.
    EXPECT_EQ(pane.Status(), "0");
    EXPECT_EQ(pane.Modes(), "0 1 1");
    EXPECT_TRUE(pane.SettingsAsBefore());
    EXPECT_NE(pane.Errors().find("frames_drawn="), std::string::npos) << pane.Errors();
  }
}

TEST_F(TmuxTest, SignalsEndItWithTheShellsStatusAndTheTerminalIsAsFound) {
  struct Case {
    const char* name;
    int signal_number;  // 0: Ctrl-C typed
    const char* status;
  };
  // A shell reports death by signal as 128 plus its number: SIGINT is 2, giving 130, and SIGTERM
  // is 15, giving 143.
  const Case cases[] = {
      {"Ctrl-C", 0, "130"},        {"SIGTERM", SIGTERM, "143"}, {"SIGHUP", SIGHUP, "129"},
      {"SIGSEGV", SIGSEGV, "139"}, {"SIGABRT", SIGABRT, "134"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pane pane(80, 50, DriverScript("--animate"));
    ASSERT_TRUE(pane.WaitForLine(24, 34, "HELLO WORLD !!!"));
    if (c.signal_number == 0) {
      pane.Keys("C-c");
    } else {
      // Sent to the driver alone, unlike a typed Ctrl-C, which the terminal delivers to sh as
      // well.
      ASSERT_EQ(kill(pane.DriverPid(), c.signal_number), 0);
    }
    EXPECT_EQ(pane.Status(), c.status);
    EXPECT_EQ(pane.Modes(), "0 1 1");
    EXPECT_TRUE(pane.SettingsAsBefore());
  }
}

TEST_F(TmuxTest, ASecondCtrlCEndsAStuckShowAtOnceAndTheTerminalIsAsFound) {
  Pane pane(80, 50, DriverScript("--stuck"));
  ASSERT_TRUE(pane.WaitForLine(24, 34, "HELLO WORLD !!!"));
  pane.Keys("C-c");
  // Time for the first Ctrl-C to take effect, so that the check below sees its outcome and the
  // second arrives as a separate one.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(pane.Modes(), "1 0 0") << "the first only asks the show to stop";
  pane.Keys("C-c");
  EXPECT_EQ(pane.Status(), "130");  // ended by SIGINT itself
  EXPECT_EQ(pane.Modes(), "0 1 1");
  EXPECT_TRUE(pane.SettingsAsBefore());
  EXPECT_EQ(pane.Errors(), "") << "no orderly end: the signal's own action";
}

TEST_F(TmuxTest, TooSmallWithoutAKeyboardFailsAtOnce) {
  // With standard input at /dev/null no key could answer the prompt about the size, so the driver
  // has to fail instead of asking.
  Pane pane(80, 24, DriverScript("", "< /dev/null"));
  EXPECT_EQ(pane.Status(), "255");
  const std::string errors = pane.Errors();
  EXPECT_NE(errors.find("Illegal function call"), std::string::npos) << errors;
  EXPECT_NE(errors.find("80 x 24"), std::string::npos) << errors;
  EXPECT_NE(errors.find("SetTextMode(80, 50)"), std::string::npos) << errors;
  EXPECT_EQ(pane.Modes(), "0 1 1");
  EXPECT_TRUE(pane.SettingsAsBefore());
}

TEST_F(TmuxTest, TooSmallAsksAndQGivesUp) {
  Pane pane(80, 24, DriverScript(""));
  ASSERT_TRUE(pane.WaitForText("The terminal has 80 x 24 cells;"));
  EXPECT_TRUE(pane.WaitForText("the show needs 80 x 50."));
  EXPECT_TRUE(pane.WaitForText("press q to quit"));
  pane.Keys("q");
  EXPECT_EQ(pane.Status(), "255");
  EXPECT_NE(pane.Errors().find("Illegal function call"), std::string::npos) << pane.Errors();
  EXPECT_EQ(pane.Modes(), "0 1 1");
  EXPECT_TRUE(pane.SettingsAsBefore());
}

TEST_F(TmuxTest, TooSmallAsksAndGoesOnOnceLarger) {
  Pane pane(80, 24, DriverScript(""));
  ASSERT_TRUE(pane.WaitForText("press q to quit"));
  // No key is sent: the new size alone has to take the driver from the prompt to the show.
  pane.Resize(80, 50);
  EXPECT_TRUE(pane.WaitForLine(24, 34, "HELLO WORLD !!!"));
  pane.Keys("q");
  EXPECT_EQ(pane.Status(), "0");
}

TEST_F(TmuxTest, MadeSmallerMidShowItKeepsWhatFitsAndRedrawsWhenLarger) {
  Pane pane(80, 50, DriverScript(""));
  ASSERT_TRUE(ShowsFixture(pane, 80, 50));
  pane.Resize(60, 20);
  EXPECT_TRUE(ShowsFixture(pane, 60, 20));
  pane.Resize(80, 50);
  EXPECT_TRUE(ShowsFixture(pane, 80, 50));
  pane.Keys("q");
  EXPECT_EQ(pane.Status(), "0");
}

TEST_F(TmuxTest, CtrlZGivesTheTerminalBackAndFgTakesItAgain) {
  // Ctrl-Z and fg need a shell with job control, so an interactive bash runs in the pane here. Its
  // fixed prompt gives the test something to wait for, and the options keep the user's startup
  // files out.
  Pane pane(80, 50, "PS1='$ ' exec bash --norc --noprofile -i\n");
  ASSERT_TRUE(pane.WaitForText("$"));
  const std::string dir = pane.dir().string();
  // exec has replaced the sh that was reading run.sh, so the file can now be given the driver's
  // script.
  std::ofstream(pane.dir() / "run.sh") << DriverScript("");
  pane.Keys(Quoted("sh " + dir + "/run.sh") + " Enter");
  ASSERT_TRUE(pane.WaitForLine(24, 34, "HELLO WORLD !!!"));
  pane.Keys("C-z");
  // Keys returns before the driver has reacted, so the modes are polled here.
  ASSERT_TRUE(Pane::WaitFor([&] { return pane.Modes() == "0 1 1"; }));
  // Run at the prompt while the job is stopped, this records the settings the suspended driver
  // left behind, to compare with those from before it started.
  pane.Keys(Quoted("stty -g > " + dir + "/suspended") + " Enter");
  ASSERT_TRUE(Pane::WaitFor([&] { return !ReadFile(pane.dir() / "suspended").empty(); }));
  EXPECT_EQ(ReadFile(pane.dir() / "suspended"), ReadFile(pane.dir() / "before"));
  pane.Keys("fg Enter");
  ASSERT_TRUE(Pane::WaitFor([&] { return pane.Modes() == "1 0 0"; }));
  EXPECT_TRUE(ShowsFixture(pane, 80, 50)) << "redrawn in full";
  pane.Keys("q");
  EXPECT_EQ(pane.Status(), "0");
  EXPECT_EQ(pane.Modes(), "0 1 1");
}

TEST_F(TmuxTest, FatalErrorWaitsForAKey) {
  Pane pane(80, 50, DriverScript("--fatal-after-ms 200"));
  ASSERT_TRUE(pane.WaitForText("Hit any key to return to system"));
  EXPECT_TRUE(pane.WaitForText("Illegal function call in the driver's own test"));
  // The key is sent only once the message is on screen, so it answers that prompt and not the
  // running show.
  pane.Keys("x");
  EXPECT_EQ(pane.Status(), "255");
  EXPECT_NE(pane.Errors().find("Illegal function call in the driver's own test"),
            std::string::npos);
  EXPECT_EQ(pane.Modes(), "0 1 1");
}

}  // namespace
