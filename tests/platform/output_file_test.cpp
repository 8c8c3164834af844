/*
 * These tests run the file writer against a real file system and then read back the contents, the
 * folder listing, the modes and the owners. The usual path is Open, which picks a temporary name
 * beside the target or a write in place, then writes through stream(), then Commit, which puts the
 * new file under its final name. An OutputFile destroyed before Commit leaves the old file alone.
 * Each test works in the fixture's scratch folder. Some need root, and act as a second user
 * through a forked child.
 */
#include "platform/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Used as both user and group id. The link test spells the same number out in its expected
// message, so the two must change together.
constexpr uid_t kNobody = 65534;

class OutputFileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // A file that can't be opened reads as an empty string, so comparing with non-empty text also
  // fails when the file is gone.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The unnamed stream is closed at the end of the statement, so the bytes are in the file before
  // the next line runs.
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  std::vector<std::string> Listing() const { return scratch_.Listing(); }
  // The result of fputs is dropped because stdio may only have buffered the text; a failed write
  // has to come out of Commit.
  static Result<> WriteText(OutputFile& file, const std::string& text) {
    PLATFORM_TRY(file.Open());
    std::fputs(text.c_str(), file.stream());
    return file.Commit();
  }

  test_support::ScratchDir scratch_{"output-file-test"};
  // A reference into scratch_, so it must stay declared below it: members are initialized in
  // declaration order.
  const fs::path& dir_ = scratch_.path();
};

TEST_F(OutputFileTest, TheFinalNameHoldsNothingUntilTheWholeFileIsCommitted) {
  Write(Path("trace"), "the old run\n");
  OutputFile file(Path("trace"));
  ASSERT_TRUE(file.Open());
  std::fputs("half of a new run", file.stream());
  // Pushes the half-written text out of the stdio buffer, so the next check is about what is on
  // disk.
  std::fflush(file.stream());
  // Written beside, under a name of its own.
  EXPECT_EQ(Read(Path("trace")), "the old run\n");
  const std::vector<std::string> writing = Listing();
  ASSERT_EQ(writing.size(), 2u);
  EXPECT_EQ(writing[0], "trace");
  // rfind with position 0 can match only at the start, so this asks whether the name begins with
  // the prefix.
  EXPECT_EQ(writing[1].rfind("trace.partial-", 0), 0u) << writing[1];
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(Read(Path("trace")), "half of a new run");
  EXPECT_EQ(Listing(), std::vector<std::string>{"trace"});
}

TEST_F(OutputFileTest, AFileGivenUpOnLeavesWhatWasThere) {
  Write(Path("show.wav"), "before");
  {
    // The inner block ends the object's life before the checks, since its destructor has to clean
    // up.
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
  EXPECT_EQ(Listing().size(), 2u) << "each has a name of its own";
  std::fputs("first", first.stream());
  std::fputs("second", second.stream());
  // Both files are open at once, so the later Commit decides what the name holds in the end.
  ASSERT_TRUE(first.Commit());
  ASSERT_TRUE(second.Commit());
  EXPECT_EQ(Read(Path("act1.png")), "second");
  EXPECT_EQ(Listing(), std::vector<std::string>{"act1.png"});
}

TEST_F(OutputFileTest, AReplacedFileKeepsItsPermissionsAndALinkKeepsPointing) {
  Write(Path("private"), "old");
  // Exactly 0600. With a common umask of 022 a new file would get 0644, so the check at the end
  // shows that the mode was carried over.
  fs::permissions(Path("private"), fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
  fs::create_symlink(Path("private"), Path("link"));
  // Renaming over the link's own name would turn it into a regular file and leave "private" old,
  // so the target has to be resolved first.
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

// Runs `body` in a child as the user nobody; its exit status.
template <typename F>
int AsNobody(F body) {
  // The child leaves by _exit, so it neither flushes stdio buffers copied from the parent nor runs
  // its exit handlers. A failed EXPECT inside the body would be lost with the child, so the body
  // must report through its return value.
  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first: once the user is no longer root, setgid would be refused. Status 100
    // stands apart from the 0 and 1 the bodies return.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  // -1 covers a failed fork, a failed wait and a child killed by a signal, none of which can pass
  // for an exit status.
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(OutputFileTest, AFileInAFolderThatIsNotWritableIsRefusedNotRewrittenInPlace) {
  // Rewritten in place, a crash would leave half of the new file and none of the old.
  Write(Path("trace"), "old");
  // Mode 0500 comes after the file is made, because nothing can be created here afterwards. Read
  // and search remain, so the checks at the end still work.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
  // Returns 0 or 1 because it may run in the child, where the exit status is all that gets back.
  const auto attempt = [this]() {
    OutputFile file(Path("trace"));
    const Result<> written = WriteText(file, "new");
    return !written && written.error().message ==
                           "cannot write " + Path("trace") +
                               ": its folder is not writable (Permission denied), and the file "
                               "is only ever replaced whole, never rewritten in place"
               ? 0
               : 1;
  };
  if (::geteuid() != 0) {
    EXPECT_EQ(attempt(), 0);
  } else {
    // Root writes any folder: the writer runs as nobody, who owns the folder and the file but
    // may not write the folder.
    ASSERT_EQ(::chown(dir_.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(Path("trace").c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(AsNobody(attempt), 0);
  }
  EXPECT_EQ(Read(Path("trace")), "old");
  EXPECT_EQ(Listing(), std::vector<std::string>{"trace"});
}

TEST_F(OutputFileTest, AnotherUsersFileInAStickyFolderIsRefusedAtOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to write as another user";
  // As in /tmp: anyone may write the file, but only its owner may replace it, which the rename
  // at the end would find only after the whole run.
  Write(Path("t"), "root's");
  ASSERT_EQ(::chmod(Path("t").c_str(), 0666), 0);
  // 01777 is the sticky bit over full access for everyone. Nobody could create a temporary file
  // here, but renaming over "t" takes the owner of the file or of the folder, and root has both.
  ASSERT_EQ(::chmod(dir_.c_str(), 01777), 0);
  EXPECT_EQ(AsNobody([this]() {
              OutputFile file(Path("t"));
              const Result<> opened = file.Open();
              return !opened && opened.error().message ==
                                    "cannot write " + Path("t") +
                                        ": it is user 0's, in a sticky folder where only they "
                                        "may replace it"
                         ? 0
                         : 1;
            }),
            0);
  EXPECT_EQ(Listing(), std::vector<std::string>{"t"});
}

// A user who owns a folder that root writes into plants links there, to a file only root may
// write. Root's write is refused before anything is made, and names the link.
TEST_F(OutputFileTest, RootFollowsNoLinkOfAnotherUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to own links as another user";
  const fs::path theirs = dir_ / "theirs";
  const fs::path precious = dir_ / "precious";
  fs::create_directory(theirs);
  Write(precious.string(), "root's own");
  ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
  // Made by nobody, as the folder's owner would.
  ASSERT_EQ(AsNobody([&]() {
              return ::symlink(precious.c_str(), (theirs / "show.wav").c_str()) == 0 &&
                             ::symlink(dir_.c_str(), (theirs / "up").c_str()) == 0 &&
                             ::symlink("show.wav", (theirs / "again").c_str()) == 0
                         ? 0
                         : 1;
            }),
            0);
  // Root's own link to nobody's: the chain is refused at nobody's.
  fs::create_symlink(theirs / "show.wav", dir_ / "mine");
  // The refused link differs from the opened path when it is a folder on the way ("up") or lies
  // behind another link ("mine").
  struct Case {
    fs::path path;
    fs::path refused_link;
  };
  const std::vector<Case> cases = {
      {theirs / "show.wav", theirs / "show.wav"},   // the file's own name
      {theirs / "up" / "precious", theirs / "up"},  // a folder on the way
      {theirs / "again", theirs / "again"},         // a relative link
      {dir_ / "mine", theirs / "show.wav"},
  };
  for (const Case& c : cases) {
    OutputFile file(c.path.string());
    const Result<> opened = file.Open();
    ASSERT_FALSE(opened) << c.path;
    EXPECT_EQ(opened.error().message, "cannot write " + c.path.string() + ": " +
                                          c.refused_link.string() +
                                          " is a symbolic link of user 65534's, not followed");
  }
  EXPECT_EQ(Read(precious.string()), "root's own");
  // The listing also shows that no temporary file was left beside the protected one.
  EXPECT_EQ(scratch_.Listing(), (std::vector<std::string>{"mine", "precious", "theirs"}));
}

TEST_F(OutputFileTest, RootReplacingAnotherUsersFileKeepsItsOwnerAndGroupButNotItsLinks) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
  Write(Path("trace"), "old");
  ASSERT_EQ(::chown(Path("trace").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(Path("trace").c_str(), 0640), 0);
  // Two names for one inode. Writing in place would change both; a rename moves only "trace" to a
  // new inode, whose link count is then 1.
  fs::create_hard_link(Path("trace"), Path("other-name"));
  OutputFile file(Path("trace"));
  ASSERT_TRUE(WriteText(file, "new"));
  struct stat after {};
  ASSERT_EQ(::stat(Path("trace").c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, kNobody);
  EXPECT_EQ(after.st_gid, kNobody);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  // A new file, as an editor's: the other name keeps what was there.
  EXPECT_EQ(after.st_nlink, 1u);
  EXPECT_EQ(Read(Path("other-name")), "old");
}

TEST_F(OutputFileTest, AStopEndsTheWaitForAFifosReader) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  StopSignal stop;
  // Opening a FIFO for writing waits for a reader. The delay lets Open most likely be waiting when
  // the stop arrives; 143 is 128 + 15, SIGTERM's status.
  std::thread stopper([&stop]() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.Request(143);
  });
  OutputFile file(Path("fifo"));
  try {
    static_cast<void>(file.Open(&stop));
    // ADD_FAILURE does not return, so the thread is still joined; destroying a joinable
    // std::thread would end the process.
    ADD_FAILURE() << "opened a FIFO that no one reads";
  } catch (const StopRequested& request) {
    EXPECT_EQ(request.exit_status, 143);
  }
  stopper.join();
}

TEST_F(OutputFileTest, AStopEndsAWriteThatAReaderDoesNotTake) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  StopSignal stop;
  std::thread stopper([&stop]() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.Request(130);
  });
  // More than the pipe holds, and no one reading it.
  const std::vector<uint8_t> bytes(1 << 20, 'x');
  // Here the stop comes back as an error number, where Open throws StopRequested.
  EXPECT_EQ(WriteAll(fds[1], bytes, &stop), ECANCELED);
  stopper.join();
  ::close(fds[0]);
  // With SIGPIPE at its default action the write would kill the test instead of returning EPIPE.
  // The stop is still requested in this second call, so the broken pipe is reported ahead of it.
  const sighandler_t before = std::signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(WriteAll(fds[1], bytes, &stop), EPIPE) << "a closed reader is a failure";
  std::signal(SIGPIPE, before);
  ::close(fds[1]);
}

TEST_F(OutputFileTest, AScratchFileHasNoNameInItsFolder) {
  const int folder = ::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  {
    // The descriptor is the file's only hold: once UniqueFd closes it at the end of the block, the
    // data is gone.
    Result<UniqueFd> scratch = OpenScratchFile(folder, dir_.string());
    ASSERT_TRUE(scratch);
    ASSERT_EQ(::write(scratch.value().get(), "data", 4), 4);
    EXPECT_EQ(Listing(), std::vector<std::string>{});
  }
  ::close(folder);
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
    // The failure may come from Open or from Commit; either way the message must be the same.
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
  // These 14 bytes fit in the stdio buffer, so the device refuses them only when Commit flushes.
  std::fputs("more than fits", file.stream());
  const Result<> committed = file.Commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().message, "cannot write /dev/full: No space left on device");
}

TEST_F(OutputFileTest, WholeFilesOfBytes) {
  // The zero would cut the data short if it were handled as a C string, and 255 checks that high
  // bytes survive the trip through char.
  const std::vector<uint8_t> bytes = {0x89, 'P', 'N', 'G', 0, 255};
  ASSERT_TRUE(WriteWholeFile(Path("act1.png"), bytes));
  const std::string read = Read(Path("act1.png"));
  EXPECT_EQ(std::vector<uint8_t>(read.begin(), read.end()), bytes);
  EXPECT_EQ(Listing(), std::vector<std::string>{"act1.png"});
}

}  // namespace
}  // namespace platform
