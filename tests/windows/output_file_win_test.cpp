// The output file on Windows: the same promise as on POSIX, on the system's own calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/output_file.h"
#include "tests/support/scratch_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Exercises OutputFile and WriteWholeFile on real files in a scratch folder. The tests write
// through the file's stream, then commit or let the object go, and read the folder back. Path()
// and Listing() work on the same folder, so an exact listing also catches a temporary file left
// behind.
class OutputFileWinTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (scratch_.path() / name).string(); }
  static std::string Read(const std::string& path) {
    // Binary, so that a CR LF on disk reaches the comparison instead of being read as a plain LF.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static Result<> WriteText(OutputFile& file, const std::string& text) {
    PLATFORM_TRY(file.Open());
    std::fwrite(text.data(), 1, text.size(), file.stream());
    return file.Commit();
  }
  std::vector<std::string> Listing() const { return scratch_.Listing(); }

  test_support::ScratchDir scratch_{"output-file-win-test"};
};

// std::rename cannot replace a file on Windows, and a text-mode stream writes CR LF: either
// would break a second run of --trace or every line of the first.
TEST_F(OutputFileWinTest, AnExistingFileIsReplacedWholeAndLineEndsStayAsWritten) {
  // The old text is the longer one, so writing over it in place would leave its tail. The unnamed
  // stream closes at the end of this statement, before the file is replaced.
  std::ofstream(Path("show.trace"), std::ios::binary) << "the old run, longer than the new\n";
  OutputFile file(Path("show.trace"));
  ASSERT_TRUE(file.Open());
  std::fputs("line 1\nline 2\n", file.stream());
  // Empties the stream's buffer, so the checks below see the new text written out but not yet
  // committed.
  std::fflush(file.stream());
  EXPECT_EQ(Read(Path("show.trace")), "the old run, longer than the new\n");
  EXPECT_EQ(Listing().size(), 2u) << "written beside, under a name of its own";
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(Read(Path("show.trace")), "line 1\nline 2\n");
  EXPECT_EQ(Listing(), std::vector<std::string>{"show.trace"});
}

TEST_F(OutputFileWinTest, AFileGivenUpOnLeavesWhatWasThere) {
  std::ofstream(Path("show.wav"), std::ios::binary) << "before";
  {
    // The inner scope destroys the file without a Commit() before the folder is checked.
    OutputFile file(Path("show.wav"));
    ASSERT_TRUE(file.Open());
    std::fputs("interrupted", file.stream());
  }
  EXPECT_EQ(Read(Path("show.wav")), "before");
  EXPECT_EQ(Listing(), std::vector<std::string>{"show.wav"});
}

// Device names are devices in every folder: a rename would put a file where none can be.
TEST_F(OutputFileWinTest, DeviceNamesAreWrittenInPlace) {
  for (const std::string& name : {Path("NUL"), Path("nul.trace"), std::string("\\\\.\\NUL")}) {
    OutputFile file(name);
    EXPECT_TRUE(WriteText(file, "nothing")) << name;
  }
  // An empty listing shows that no ordinary file was made under a device's name.
  EXPECT_EQ(Listing(), std::vector<std::string>{});
}

TEST_F(OutputFileWinTest, FailuresNameThePathAndTheSystemsReasonOnOneLine) {
  fs::create_directory(scratch_.path() / "taken");
  // The first path lacks its parent folder; the second is itself a folder.
  for (const std::string& path : {Path("missing\\trace"), Path("taken")}) {
    OutputFile file(path);
    Result<> written = file.Open();
    // The failure may come from either step, so Commit() runs only if Open() succeeded.
    if (written) written = file.Commit();
    ASSERT_FALSE(written) << path;
    const std::string& message = written.error().message;
    const std::string prefix = "cannot write " + path + ": ";
    EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
    EXPECT_GT(message.size(), prefix.size()) << "a reason follows";
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;
    EXPECT_NE(message.back(), '.') << message;
  }
  EXPECT_EQ(Listing(), std::vector<std::string>{"taken"});
}

TEST_F(OutputFileWinTest, WholeFilesOfBytes) {
  // Text mode would write each '\n' as CR LF and stop reading at 0x1a; the 0 would cut short
  // anything handled as a C string.
  const std::vector<uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 255};
  ASSERT_TRUE(WriteWholeFile(Path("act1.png"), bytes));
  const std::string read = Read(Path("act1.png"));
  EXPECT_EQ(std::vector<uint8_t>(read.begin(), read.end()), bytes);
}

}  // namespace
}  // namespace platform
