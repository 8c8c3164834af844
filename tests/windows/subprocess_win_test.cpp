// The child program on Windows (the recording's ffmpeg): its one command line, its status, its
// last words and a child that stops reading. The children here are wine's and Windows' own
// cmd.exe.
#include <windows.h>

#include <gtest/gtest.h>
#include <shellapi.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/subprocess.h"

namespace app {
namespace {

std::vector<std::wstring> SplitAsTheRuntimeDoes(const std::wstring& command_line) {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(command_line.c_str(), &count);
  std::vector<std::wstring> split(args, args + count);
  LocalFree(args);
  return split;
}

// Paths with spaces, quotes and backslashes (a folder's trailing one before the closing quote
// is the classic fault) come back as the list they were.
TEST(SubprocessWin, EachArgumentComesBackWhole) {
  const std::vector<std::vector<std::string>> cases = {
      {"C:\\ffmpeg\\bin\\ffmpeg.exe", "-i", "Z:\\rec\\show.wav"},
      {"C:\\Program Files\\ffmpeg.exe", "C:\\My Recordings\\", "a\\\\b", ""},
      {"prog", "say \"hi\"", "\\\"", "tab\there", "trailing\\\\"},
  };
  for (const std::vector<std::string>& argv : cases) {
    const std::vector<std::wstring> split = SplitAsTheRuntimeDoes(CommandLineOf(argv));
    ASSERT_EQ(split.size(), argv.size()) << argv[1];
    for (std::size_t i = 0; i < argv.size(); ++i) {
      EXPECT_EQ(split[i], std::wstring(argv[i].begin(), argv[i].end())) << i;
    }
  }
}

std::string Cmd() {
  const std::optional<std::string> cmd = FindOnPath("cmd");
  return cmd ? *cmd : std::string();
}

TEST(SubprocessWin, TheStatusAndTheLastLineOfItsErrors) {
  ASSERT_FALSE(Cmd().empty()) << "cmd.exe is not on PATH";
  Subprocess child;
  const platform::Result<> started =
      child.Start({Cmd(), "/c", "echo first 1>&2 & echo the last words 1>&2 & exit 3"});
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(child.Finish(), 3);
  EXPECT_EQ(child.LastErrorLine(), "the last words");
}

// An encoder that dies: the writes say so instead of blocking.
TEST(SubprocessWin, WritesToAChildThatEndedFail) {
  Subprocess child;
  ASSERT_TRUE(child.Start({Cmd(), "/c", "exit 0"}));
  const std::vector<uint8_t> chunk(1 << 16, 'x');
  bool failed = false;
  for (int i = 0; i < 1000 && !failed; ++i) failed = !child.Write(chunk);
  EXPECT_TRUE(failed);
  EXPECT_EQ(child.Finish(), 0);
}

// A stop while it runs (Ctrl-C during the video) ends the child and is thrown.
TEST(SubprocessWin, AStopEndsTheChild) {
  Subprocess child;
  ASSERT_TRUE(child.Start({Cmd(), "/c", "ping -n 30 127.0.0.1 >NUL"}));
  platform::StopSignal stop;
  stop.Request(130);
  EXPECT_THROW(static_cast<void>(child.Finish(&stop)), platform::StopRequested);
}

// An encoder that reads nothing (here one that never looks at its input) does not hold a stop
// back: the write that waits for room gives up once the stop is asked, and the child is ended.
TEST(SubprocessWin, AStopEndsAWriteThatWaitsForRoom) {
  Subprocess child;
  ASSERT_TRUE(child.Start({Cmd(), "/c", "ping -n 30 127.0.0.1 >NUL"}));
  platform::StopSignal stop;
  std::thread asker([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.Request(130);
  });
  // Far more than the pipe holds.
  const std::vector<uint8_t> frames(16 << 20, 'x');
  EXPECT_FALSE(child.Write(frames, &stop));
  asker.join();
  EXPECT_THROW(static_cast<void>(child.Finish(&stop)), platform::StopRequested);
}

TEST(SubprocessWin, AProgramThatIsNotThereIsOneLine) {
  Subprocess child;
  const platform::Result<> started = child.Start({"C:\\nowhere\\ffmpeg.exe", "-version"});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message.rfind("C:\\nowhere\\ffmpeg.exe: ", 0), 0u)
      << started.error().message;
  EXPECT_EQ(started.error().message.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace app
