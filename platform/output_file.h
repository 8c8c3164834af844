#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "platform/result.h"
#include "platform/stop_signal.h"

namespace platform {

// A file descriptor of the program's own, closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.Release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset();

 private:
  int fd_ = -1;
};

#ifdef _WIN32
// A scratch file on Windows, for data another program (ffmpeg) writes and reads back by its
// name: created empty under a name of random letters in `folder` (CREATE_NEW, so nothing of
// anyone else's is ever opened in its place), handed on as a plain absolute path, and removed
// when it goes or when the program ends at once. Links of other users are not looked at here.
class ScratchFile {
 public:
  [[nodiscard]] static Result<ScratchFile> Create(const std::string& folder);
  ScratchFile() = default;
  ~ScratchFile() { Remove(); }
  ScratchFile(ScratchFile&& other) noexcept;
  ScratchFile& operator=(ScratchFile&& other) noexcept;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& path() const { return path_; }
  void Remove();

 private:
  std::string path_;
  bool removed_on_abrupt_end_ = false;
};
#else
// How an output path is walked, one name at a time from a folder already open (openat on its
// descriptor, never a path handed whole to the kernel):
//  - a symbolic link is followed only when it belongs to the user running the program or to
//    root; one of anyone else's is refused ("cannot write D/t: D/t is a symbolic link of user
//    1000's, not followed"), stricter than the kernel's protected_symlinks, which trusts links
//    made by their folder's owner. A user who owns a folder that root writes into cannot turn
//    the write onto a file of their choosing;
//  - a link of /proc (/dev/stdout's /proc/self/fd/1) is the kernel's to follow;
//  - with CreateFolders::Yes, a missing folder is made (0777 less the umask), as mkdir -p.
enum class CreateFolders : uint8_t { No, Yes };

// An open folder (O_PATH) an output was found in, and the name in it.
struct OutputPlace {
  UniqueFd folder;
  std::string name;       // "." when the path names a folder
  bool via_proc = false;  // `name` is a link of /proc's, which the kernel follows
};
[[nodiscard]] Result<OutputPlace> FindOutputPlace(const std::string& path,
                                                  CreateFolders create = CreateFolders::No);
// The folder at `path`, walked as above (made where missing, with CreateFolders::Yes); the
// error names the path and why it cannot take files.
[[nodiscard]] Result<UniqueFd> OpenOutputFolder(const std::string& path, CreateFolders create);
// A file of no name in `folder`, for scratch data that must never outlive the run nor be found
// by anyone else: O_TMPFILE, or where the file system has none, a name of random letters
// (O_CREAT | O_EXCL | O_NOFOLLOW) removed at once.
[[nodiscard]] Result<UniqueFd> OpenScratchFile(int folder, const std::string& shown_folder);
#endif

// Writes all of `bytes` to `fd`. With a stop, a reader that takes nothing (a pipe's reader that
// sleeps, a FIFO no one drains) never holds the stop back: the write waits in poll, looking at
// the stop every 20 ms, and gives up with ECANCELED once one is asked. 0, or the errno of the
// failure. On Windows, which cannot wait for room in a pipe it did not make, the stop is looked
// at between writes of 64 KB: a reader that takes nothing holds one write in the system.
[[nodiscard]] int WriteAll(int fd, std::span<const uint8_t> bytes, const StopSignal* stop);

// The one way the program writes a file: whole or not at all. The bytes go to a temporary file
// of an unpredictable name beside the final one (FILE.partial-XXXXXXXXXXXX in the same folder,
// created O_EXCL | O_NOFOLLOW, so the rename stays on one file system and no one can have put
// anything under that name first), are flushed to the disk and only then renamed into place
// on the folder's descriptor, so a failed or interrupted run never leaves half a file under the
// final name nor clobbers what was there, and a folder swapped for a link meanwhile changes
// nothing. A file that is replaced is a new file: it keeps its permissions and, where the
// process may (root), its owner and group; its other hard links keep the old contents.
//
// Where renaming cannot work the file is written in place: "-" is standard output; a path that
// names something other than a regular file (/dev/null, a FIFO, a terminal) is written
// directly, since a rename would replace the device with a file. A FIFO that no one reads yet
// is waited for without holding a stop back. An existing file in a folder the program may not
// write is refused: writing it in place would leave half a file after a crash. A symbolic link
// is followed (see FindOutputPlace), so the link stays and its target is replaced. A signal that
// ends the program at once (a crash, a second Ctrl-C) removes the temporary file from its
// handler.
class OutputFile {
 public:
  explicit OutputFile(std::string path);
  // Removes the temporary file unless committed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file (or opens the target, where it is written in place). A stop
  // asked while waiting for a FIFO's reader is thrown as StopRequested.
  [[nodiscard]] Result<> Open(const StopSignal* stop = nullptr);
  // Where the bytes go, once open.
  std::FILE* stream() const { return stream_; }
  // The descriptor under the stream, for a file that another program writes (ffmpeg, through
  // /proc/self/fd): it writes there, and Commit puts the result in place.
  int fd() const { return stream_ != nullptr ? fileno(stream_) : -1; }
#ifdef _WIN32
  // The temporary file's absolute path, for a file that another program writes by its name:
  // it is shared for writing, and Commit puts what was written there in place.
  std::string writing_path() const;
#endif
  // Flushes, syncs and renames into place; on failure removes the temporary file. The error
  // names the path and the system's reason.
  [[nodiscard]] Result<> Commit();
  // Gives up: the temporary file goes, the final one is left as it was.
  void Discard();

  const std::string& path() const {
    return path_;
  }

 private:
  [[nodiscard]] Error Failure(int error_number) const;
  // Flushes, syncs to the disk (unless written in place) and closes the stream; on failure
  // gives up (Discard) and names the first step that failed.
  [[nodiscard]] Result<> CloseStream();
  // The system's own: the file's data on the disk.
  static bool SyncToDisk(std::FILE* stream);
  void ForgetTemporary();

  std::string path_;
#ifdef _WIN32
  [[nodiscard]] Result<> OpenInPlace();

  std::string final_path_;  // the link's target when path_ is a link
  std::string temp_path_;   // also what the handler removes
#else
  [[nodiscard]] Result<> OpenInPlace(int flags, const StopSignal* stop);
  [[nodiscard]] Result<> OpenTemporary(const struct stat* replaced);

  OutputPlace place_;
  std::string temp_name_;
  std::string temp_proc_path_;  // the temporary file by the folder's descriptor, for a handler
#endif
  std::FILE* stream_ = nullptr;
  bool is_stdout_ = false;
  bool in_place_ = false;
  bool removed_on_abrupt_end_ = false;  // the signal handling knows temp_proc_path_
};

// Writes `bytes` as the whole of the file at `path`, through an OutputFile.
[[nodiscard]] Result<> WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace platform
