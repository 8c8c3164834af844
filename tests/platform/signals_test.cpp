#include "platform/signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/scratch_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

struct sigaction ActionOf(int signal_number) {
  struct sigaction now {};
  sigaction(signal_number, nullptr, &now);
  return now;
}

// The signals that would end the process quietly stop the show with 128 + their number, as
// SIGTERM does; those the program's own writes bring on stop it once and change nothing when
// they come again.
TEST(SignalHandling, QuietEndsBecomeAStopWithTheSignalsStatus) {
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                      SIGXCPU, SIGPWR, SIGIO, SIGRTMIN, SIGRTMAX, SIGPIPE, SIGXFSZ}) {
    StopSignal stop;
    SignalHandling handling(stop);
    raise(s);
    EXPECT_EQ(stop.requested(), 128 + s) << strsignal(s);
  }
  for (const int s : {SIGPIPE, SIGXFSZ}) {
    StopSignal stop;
    SignalHandling handling(stop);
    raise(s);
    raise(s);  // the next write failing: still the one stop, and the process lives
    EXPECT_EQ(stop.requested(), 128 + s) << strsignal(s);
  }
}

// Whoever ignored a signal before the program started (nohup, trap '' HUP) meant it: it stays
// ignored while the handling lives and after. The others get their actions back.
TEST(SignalHandling, ASignalIgnoredAtStartStaysIgnored) {
  const struct sigaction before = ActionOf(SIGHUP);
  signal(SIGHUP, SIG_IGN);
  {
    StopSignal stop;
    SignalHandling handling(stop);
    EXPECT_EQ(ActionOf(SIGHUP).sa_handler, SIG_IGN);
    raise(SIGHUP);
    EXPECT_FALSE(stop.requested());
    EXPECT_NE(ActionOf(SIGTERM).sa_handler, SIG_DFL) << "the others are handled";
  }
  EXPECT_EQ(ActionOf(SIGHUP).sa_handler, SIG_IGN);
  EXPECT_EQ(ActionOf(SIGTERM).sa_handler, SIG_DFL);
  EXPECT_EQ(ActionOf(SIGUSR1).sa_handler, SIG_DFL);
  sigaction(SIGHUP, &before, nullptr);
}

// A recording hears of a dying encoder from its writes: SIGPIPE is ignored meanwhile.
TEST(SignalHandling, PipeWritesThatFailIgnoreSigpipe) {
  StopSignal stop;
  {
    SignalHandling handling(stop, PipeWrites::Fail);
    EXPECT_EQ(ActionOf(SIGPIPE).sa_handler, SIG_IGN);
    raise(SIGPIPE);
    EXPECT_FALSE(stop.requested());
  }
  EXPECT_EQ(ActionOf(SIGPIPE).sa_handler, SIG_DFL);
}

class SignalEnd : public ::testing::Test {
 protected:
  // A file being written under its temporary name, and the mark a display's give-back leaves.
  void SetUp() override {
    std::ofstream(partial_) << "half a file";
    mark_ = (scratch_.path() / "given-back").string();
  }
  static void GiveBack(void* context) {
    const int fd = open(static_cast<const char*>(context), O_WRONLY | O_CREAT, 0600);
    if (fd >= 0) close(fd);
  }
  // A run with a display attached and a file being written, ended by signal `s`.
  void CrashWith(int s) {
    StopSignal stop;
    SignalHandling handling(stop);
    const DisplayRescue rescue{.give_back = GiveBack, .wake = nullptr, .context = mark_.data()};
    SignalHandling::Attach(rescue);
    SignalHandling::RemoveOnAbruptEnd(partial_.c_str());
    raise(s);
  }

  test_support::ScratchDir scratch_{"signals-test"};
  const std::string partial_ = (scratch_.path() / "t.partial-1-0").string();
  std::string mark_;
};

// After a crash nothing can be trusted: the display is given back and the temporary files are
// removed from the handler, then the signal takes its own action.
TEST_F(SignalEnd, ACrashGivesTheDisplayBackAndRemovesTheFilesBeingWritten) {
  for (const int s : {SIGSEGV, SIGABRT, SIGTRAP, SIGSYS, SIGQUIT}) {
    std::ofstream(partial_) << "half a file";
    fs::remove(mark_);
    EXPECT_EXIT(CrashWith(s), ::testing::KilledBySignal(s), "") << strsignal(s);
    EXPECT_FALSE(fs::exists(partial_)) << strsignal(s);
    EXPECT_TRUE(fs::exists(mark_)) << strsignal(s);
  }
}

// A second Ctrl-C while the show has not stopped: it may be stuck, so the program leaves at
// once, the same way. The same signal at once after the first is that one relayed (timeout
// --foreground), not a second. A file forgotten (committed) is not the handler's to remove.
TEST_F(SignalEnd, ASecondStopSignalEndsAtOnce) {
  const std::string committed = (scratch_.path() / "committed").string();
  const std::string went_on = (scratch_.path() / "went-on").string();
  std::ofstream(committed) << "whole";
  EXPECT_EXIT(
      {
        StopSignal stop;
        SignalHandling handling(stop);
        SignalHandling::RemoveOnAbruptEnd(partial_.c_str());
        SignalHandling::RemoveOnAbruptEnd(committed.c_str());
        SignalHandling::Forget(committed.c_str());
        raise(SIGINT);
        if (stop.requested() != 130) _exit(3);
        raise(SIGINT);  // relayed: the stop under way goes on
        std::ofstream(went_on) << "still running";
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        raise(SIGINT);
        _exit(4);
      },
      ::testing::KilledBySignal(SIGINT), "");
  EXPECT_FALSE(fs::exists(partial_));
  EXPECT_TRUE(fs::exists(committed));
  EXPECT_TRUE(fs::exists(went_on)) << "the relayed copy ended the program";
}

}  // namespace
}  // namespace platform
