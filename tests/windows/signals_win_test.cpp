// The stops on Windows: the console's control events and a crash, each in a child process of
// its own (a death test), with a file being written through an OutputFile.
#include <windows.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/output_file.h"
#include "platform/signals.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(SignalHandlingWin, OneAtATime) {
  StopSignal stop;
  SignalHandling handling(stop);
  StopSignal other;
  EXPECT_THROW(SignalHandling second(other), std::logic_error);
}

// Each death test runs in a new process of the test program, which makes the fixture anew: the
// parent's folder reaches it through the environment.
class SignalEndWin : public ::testing::Test {
 protected:
  SignalEndWin() {
    if (const char* inherited = std::getenv(kFolderVariable)) {
      dir_ = inherited;
    } else {
      dir_ =
          fs::temp_directory_path() / ("signals-win-test-" + std::to_string(GetCurrentProcessId()));
      fs::remove_all(dir_);
      fs::create_directories(dir_);
      _putenv_s(kFolderVariable, dir_.string().c_str());
      owner_ = true;
    }
    target_ = (dir_ / "show.wav").string();
    mark_ = (dir_ / "given-back").string();
    rescue_ = {.give_back = GiveBack, .wake = nullptr, .context = mark_.data()};
  }
  ~SignalEndWin() override {
    if (!owner_) return;
    _putenv_s(kFolderVariable, "");
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  static void GiveBack(void* context) {
    std::ofstream(static_cast<const char*>(context)) << "given back";
  }
  // In the child: the handling, a display to give back and a file being written.
  void Begin(OutputFile& file) {
    SignalHandling::Attach(rescue_);
    if (!file.Open()) std::_Exit(7);
    std::fputs("half a file", file.stream());
    std::fflush(file.stream());
  }
  // Waits (a second at most) for the control handler's thread to ask for the stop.
  static int StatusAfterControlEvent(const StopSignal& stop, DWORD event) {
    if (!GenerateConsoleCtrlEvent(event, 0)) return -1;
    for (int i = 0; i < 100 && !stop.requested(); ++i) Sleep(10);
    return stop.requested().value_or(0);
  }
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  static constexpr const char* kFolderVariable = "SIGNALS_WIN_TEST_DIR";
  fs::path dir_;
  bool owner_ = false;
  std::string target_;
  std::string mark_;
  DisplayRescue rescue_{};
};

// abort, raise and a real access violation: the display is given back and the file being
// written goes, whichever way the C runtime or the system ends the program.
TEST_F(SignalEndWin, ACrashGivesTheDisplayBackAndRemovesTheFileBeingWritten) {
  const auto crashed = [](int status) { return status != 0; };
  for (const int how : {0, 1, 2}) {
    SCOPED_TRACE(how);
    EXPECT_EXIT(
        {
          StopSignal stop;
          SignalHandling handling(stop);
          OutputFile file(target_);
          Begin(file);
          if (how == 0) std::abort();
          if (how == 1) std::raise(SIGSEGV);
          *static_cast<volatile int*>(nullptr) = 1;
          std::_Exit(0);
        },
        crashed, "");
    EXPECT_EQ(Listing(), std::vector<std::string>{"given-back"});
    fs::remove(mark_);
  }
}

// The console's Ctrl-C asks for the stop with 130, as SIGINT does; a second one before the show
// has stopped ends the program at once with it, the file removed.
TEST_F(SignalEndWin, CtrlCStopsWith130AndASecondEndsAtOnce) {
  EXPECT_EXIT(
      {
        // A console of the child's own, whose events reach only it.
        FreeConsole();
        if (!AllocConsole()) std::_Exit(5);
        StopSignal stop;
        SignalHandling handling(stop);
        OutputFile file(target_);
        Begin(file);
        if (StatusAfterControlEvent(stop, CTRL_C_EVENT) != 130) std::_Exit(6);
        GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        Sleep(2000);
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(130), "");
  EXPECT_EQ(Listing(), std::vector<std::string>{"given-back"});
}

}  // namespace
}  // namespace platform
