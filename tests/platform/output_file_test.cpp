#include "platform/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class OutputFileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  std::vector<std::string> Listing() const { return scratch_.Listing(); }
  static Result<> WriteText(OutputFile& file, const std::string& text) {
    PLATFORM_TRY(file.Open());
    std::fputs(text.c_str(), file.stream());
    return file.Commit();
  }

  test_support::ScratchDir scratch_{"output-file-test"};
  const fs::path& dir_ = scratch_.path();
};

TEST_F(OutputFileTest, TheFinalNameHoldsNothingUntilTheWholeFileIsCommitted) {
  Write(Path("trace"), "the old run\n");
  OutputFile file(Path("trace"));
  ASSERT_TRUE(file.Open());
  std::fputs("half of a new run", file.stream());
  std::fflush(file.stream());
  // Written beside, under a name of its own.
  EXPECT_EQ(Read(Path("trace")), "the old run\n");
  EXPECT_EQ(Listing().size(), 2u);
  EXPECT_NE(file.writing_path(), Path("trace"));
  EXPECT_EQ(fs::path(file.writing_path()).parent_path(), dir_);
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(Read(Path("trace")), "half of a new run");
  EXPECT_EQ(Listing(), std::vector<std::string>{"trace"});
}

TEST_F(OutputFileTest, AFileGivenUpOnLeavesWhatWasThere) {
  Write(Path("show.wav"), "before");
  {
    OutputFile file(Path("show.wav"));
    ASSERT_TRUE(file.Open());
    std::fputs("interrupted", file.stream());
    // Not committed: the run failed or was stopped.
  }
  EXPECT_EQ(Read(Path("show.wav")), "before");
  EXPECT_EQ(Listing(), std::vector<std::string>{"show.wav"});
}

TEST_F(OutputFileTest, TwoWritersOfOneNameNeverShareATemporaryFile) {
  OutputFile first(Path("act1.png"));
  OutputFile second(Path("act1.png"));
  ASSERT_TRUE(first.Open());
  ASSERT_TRUE(second.Open());
  EXPECT_NE(first.writing_path(), second.writing_path());
  std::fputs("first", first.stream());
  std::fputs("second", second.stream());
  ASSERT_TRUE(first.Commit());
  ASSERT_TRUE(second.Commit());
  EXPECT_EQ(Read(Path("act1.png")), "second");
  EXPECT_EQ(Listing(), std::vector<std::string>{"act1.png"});
}

TEST_F(OutputFileTest, AReplacedFileKeepsItsPermissionsAndALinkKeepsPointing) {
  Write(Path("private"), "old");
  fs::permissions(Path("private"), fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
  fs::create_symlink(Path("private"), Path("link"));
  OutputFile file(Path("link"));
  ASSERT_TRUE(WriteText(file, "new"));
  EXPECT_TRUE(fs::is_symlink(Path("link")));
  EXPECT_EQ(Read(Path("private")), "new");
  EXPECT_EQ(fs::status(Path("private")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(OutputFileTest, WhatIsNotARegularFileIsWrittenInPlace) {
  OutputFile device("/dev/null");
  ASSERT_TRUE(WriteText(device, "nothing"));
  struct stat null_device {};
  ASSERT_EQ(::stat("/dev/null", &null_device), 0);
  EXPECT_TRUE(S_ISCHR(null_device.st_mode)) << "/dev/null must stay a device";
}

TEST_F(OutputFileTest, AWritableFileInADirectoryThatIsNotIsRewrittenInPlace) {
  Write(Path("trace"), "old");
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
  if (::geteuid() != 0) {
    OutputFile file(Path("trace"));
    ASSERT_TRUE(WriteText(file, "new"));
  } else {
    // Root writes any directory: the writer runs as nobody, who owns the directory and the
    // file but may not write the directory.
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(::chown(dir_.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(Path("trace").c_str(), kNobody, kNobody), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
      OutputFile file(Path("trace"));
      ::_exit(WriteText(file, "new") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(Read(Path("trace")), "new");
  EXPECT_EQ(Listing(), std::vector<std::string>{"trace"});
}

TEST_F(OutputFileTest, FailuresNameThePathAndTheSystemsReason) {
  fs::create_directory(dir_ / "taken");
  struct Case {
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Path("missing/trace"),
       "cannot write " + Path("missing/trace") + ": No such file or directory"},
      {Path("taken"), "cannot write " + Path("taken") + ": Is a directory"},
  };
  for (const Case& c : cases) {
    OutputFile file(c.path);
    Result<> written = file.Open();
    if (written) written = file.Commit();
    ASSERT_FALSE(written) << c.path;
    EXPECT_EQ(written.error().message, c.error);
  }
  EXPECT_EQ(Listing(), std::vector<std::string>{"taken"});
}

TEST_F(OutputFileTest, AFullDiskIsReportedAtCommitAndLeavesNoFile) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  // /dev/full is written in place (a device), and every write to it fails as on a full disk.
  OutputFile file("/dev/full");
  ASSERT_TRUE(file.Open());
  std::fputs("more than fits", file.stream());
  const Result<> committed = file.Commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().message, "cannot write /dev/full: No space left on device");
}

TEST_F(OutputFileTest, WholeFilesOfBytes) {
  const std::vector<uint8_t> bytes = {0x89, 'P', 'N', 'G', 0, 255};
  ASSERT_TRUE(WriteWholeFile(Path("act1.png"), bytes));
  const std::string read = Read(Path("act1.png"));
  EXPECT_EQ(std::vector<uint8_t>(read.begin(), read.end()), bytes);
  EXPECT_EQ(Listing(), std::vector<std::string>{"act1.png"});
}

}  // namespace
}  // namespace platform
