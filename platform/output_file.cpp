#include "platform/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/signals.h"

namespace platform {
namespace {

// As the kernel's own bound on the links one lookup may follow.
constexpr int kMaxLinks = 40;
// How often a wait on a reader looks at the stop.
constexpr int kStopCheckMs = 20;

std::string Reason(int error_number) {
  // A stream's error flag can outlive the errno of the write that set it.
  return std::strerror(error_number != 0 ? error_number : EIO);
}

Error CannotWrite(const std::string& path, int error_number) {
  return Error{"cannot write " + path + ": " + Reason(error_number)};
}

bool Trusted(const struct stat& link) {
  return link.st_uid == 0 || link.st_uid == ::geteuid();
}

bool OnProc([[maybe_unused]] int folder) {
#ifdef __linux__
  struct statfs fs {};
  return ::fstatfs(folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
#else
  // The browser build's files are the host's, reached through Node: no /proc of its own.
  return false;
#endif
}

// The names of `path` in reverse order, the first to walk last; empty names and "." dropped.
void PushNames(const std::string& path, std::vector<std::string>& names) {
  std::vector<std::string> in_order;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) {
      std::string name = path.substr(start, end - start);
      if (name != ".") in_order.push_back(std::move(name));
    }
    start = end + 1;
  }
  names.insert(names.end(), in_order.rbegin(), in_order.rend());
}

std::string Joined(const std::string& walked, const std::string& name) {
  if (walked.empty()) return name;
  return walked.back() == '/' ? walked + name : walked + "/" + name;
}

// Twelve letters no one can guess, for the name of a file we create.
std::string RandomLetters() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  uint8_t bytes[12] = {};
#ifdef __linux__
  const bool random =
      ::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bytes);
#else
  const bool random = ::getentropy(bytes, sizeof bytes) == 0;
#endif
  if (!random) {
    // No entropy yet (early boot): the clock and the address space, still O_EXCL.
    uint64_t mix =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (reinterpret_cast<uintptr_t>(&mix) << 16) ^ static_cast<uint64_t>(::getpid());
    for (uint8_t& byte : bytes) {
      mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
      byte = static_cast<uint8_t>(mix >> 56);
    }
  }
  std::string letters;
  for (const uint8_t byte : bytes) letters += kLetters[byte % (sizeof kLetters - 1)];
  return letters;
}

}  // namespace

void UniqueFd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<OutputPlace> FindOutputPlace(const std::string& path, CreateFolders create) {
  if (path.empty()) return CannotWrite(path, ENOENT);
  const bool absolute = path.front() == '/';
  UniqueFd folder(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return CannotWrite(path, errno);
  std::string walked = absolute ? "/" : "";
  std::vector<std::string> names;
  PushNames(path, names);
  int links = 0;
  while (!names.empty()) {
    const std::string name = std::move(names.back());
    names.pop_back();
    const bool last = names.empty();
    struct stat seen {};
    if (::fstatat(folder.get(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return CannotWrite(path, errno);
      if (last && create == CreateFolders::No) return OutputPlace{std::move(folder), name};
      if (create == CreateFolders::No) return CannotWrite(path, ENOENT);
      // Made now; a name that appeared meanwhile is looked at again.
      if (::mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
        return Error{"cannot create " + Joined(walked, name) + ": " + Reason(errno)};
      }
      names.push_back(name);
      continue;
    }
    if (S_ISLNK(seen.st_mode)) {
      const std::string link = Joined(walked, name);
      if (!Trusted(seen)) {
        return Error{"cannot write " + path + ": " + link + " is a symbolic link of user " +
                     std::to_string(seen.st_uid) + "'s, not followed"};
      }
      if (++links > kMaxLinks) return CannotWrite(path, ELOOP);
      if (OnProc(folder.get())) {
        if (last && create == CreateFolders::No) {
          return OutputPlace{std::move(folder), name, true};
        }
        UniqueFd next(::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!next.valid()) return CannotWrite(path, errno);
        folder = std::move(next);
        walked = link;
        continue;
      }
      char target[PATH_MAX];
      const ssize_t length = ::readlinkat(folder.get(), name.c_str(), target, sizeof target);
      if (length < 0) return CannotWrite(path, errno);
      if (static_cast<std::size_t>(length) >= sizeof target) return CannotWrite(path, ENAMETOOLONG);
      const std::string to(target, static_cast<std::size_t>(length));
      if (!to.empty() && to.front() == '/') {
        folder = UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder.valid()) return CannotWrite(path, errno);
        walked.assign(1, '/');
      }
      PushNames(to, names);
      continue;
    }
    if (last && create == CreateFolders::No && !S_ISDIR(seen.st_mode)) {
      return OutputPlace{std::move(folder), name};
    }
    UniqueFd next(
        ::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return CannotWrite(path, errno);
    folder = std::move(next);
    walked = Joined(walked, name);
  }
  return OutputPlace{std::move(folder), "."};
}

Result<UniqueFd> OpenOutputFolder(const std::string& path, CreateFolders create) {
  Result<OutputPlace> place = FindOutputPlace(path, create);
  if (!place) return place.error();
  if (place.value().name != ".") return Error{"cannot record into " + path + ": not a directory"};
  UniqueFd folder = std::move(place.value().folder);
  // O_PATH opens nothing: whether files may be made here is the folder's to say.
  if (::faccessat(folder.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    return Error{"cannot write " + path + ": " + Reason(errno)};
  }
  return folder;
}

Result<UniqueFd> OpenScratchFile(int folder, const std::string& shown_folder) {
  UniqueFd file(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (file.valid()) return file;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return Error{"cannot write in " + shown_folder + ": " + Reason(errno)};
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = ".show-scratch-" + RandomLetters();
    file = UniqueFd(
        ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.valid()) {
      ::unlinkat(folder, name.c_str(), 0);
      return file;
    }
    if (errno != EEXIST) break;
  }
  return Error{"cannot write in " + shown_folder + ": " + Reason(errno)};
}

int WriteAll(int fd, std::span<const uint8_t> bytes, const StopSignal* stop) {
  struct stat target {};
  // A file on a disk takes its bytes at once; only a pipe, a FIFO or a socket can keep them
  // waiting.
  const bool may_wait = stop != nullptr && ::fstat(fd, &target) == 0 && !S_ISREG(target.st_mode) &&
                        !S_ISBLK(target.st_mode);
  while (!bytes.empty()) {
    std::size_t chunk = bytes.size();
    if (may_wait) {
      pollfd ready{.fd = fd, .events = POLLOUT, .revents = 0};
      const int polled = ::poll(&ready, 1, kStopCheckMs);
      if (polled < 0 && errno != EINTR) return errno;
      if (polled <= 0) {
        if (stop->requested()) return ECANCELED;
        continue;
      }
      // Room for one page at least, so a write of one page does not block.
      chunk = std::min<std::size_t>(chunk, PIPE_BUF);
    }
    const ssize_t written = ::write(fd, bytes.data(), chunk);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return EIO;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return 0;
}

Result<> OutputFile::OpenInPlace(int flags, const StopSignal* stop) {
  in_place_ = true;
  // Non-blocking, so a FIFO no one reads yet fails (ENXIO) rather than holding the program in
  // open; it is tried again until a reader comes or a stop is asked.
  const int open_flags =
      O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | flags | (place_.via_proc ? 0 : O_NOFOLLOW);
  int fd = -1;
  for (;;) {
    fd = ::openat(place_.folder.get(), place_.name.c_str(), open_flags);
    if (fd >= 0 || errno != ENXIO) break;
    if (stop != nullptr) ThrowIfStopped(stop);
    std::this_thread::sleep_for(std::chrono::milliseconds(kStopCheckMs));
  }
  if (fd < 0) return Failure(errno);
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    const int error_number = errno;
    ::close(fd);
    return Failure(error_number);
  }
  stream_ = ::fdopen(fd, "wb");
  if (stream_ == nullptr) {
    const int error_number = errno;
    ::close(fd);
    return Failure(error_number);
  }
  return {};
}

Result<> OutputFile::OpenTemporary(const struct stat* replaced) {
  int fd = -1;
  int error_number = 0;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp_name_ = place_.name + ".partial-" + RandomLetters();
    fd = ::openat(place_.folder.get(), temp_name_.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    error_number = errno;
    if (fd < 0 && error_number != EEXIST) break;
  }
  if (fd < 0) {
    temp_name_.clear();
    if (replaced != nullptr &&
        (error_number == EACCES || error_number == EROFS || error_number == EPERM)) {
      return Error{"cannot write " + path_ + ": its folder is not writable (" +
                   Reason(error_number) +
                   "), and the file is only ever replaced whole, never rewritten in place"};
    }
    return Failure(error_number);
  }
  temp_proc_path_ = "/proc/self/fd/" + std::to_string(place_.folder.get()) + "/" + temp_name_;
  // A signal that ends the program at once takes the temporary file with it.
  removed_on_abrupt_end_ = SignalHandling::RemoveOnAbruptEnd(temp_proc_path_.c_str());
  if (replaced != nullptr) {
    // Only root may give a file away; anyone may keep a group of their own. The permissions
    // only: a set-user-ID bit that someone else's file had is not given to what we wrote.
    if (::geteuid() == 0) {
      static_cast<void>(::fchown(fd, replaced->st_uid, replaced->st_gid));
    } else {
      static_cast<void>(::fchown(fd, static_cast<uid_t>(-1), replaced->st_gid));
    }
    if (::fchmod(fd, replaced->st_mode & 0777) != 0) {
      error_number = errno;
      ::close(fd);
      Discard();
      return Failure(error_number);
    }
  }
  stream_ = ::fdopen(fd, "wb");
  if (stream_ == nullptr) {
    error_number = errno;
    ::close(fd);
    Discard();
    return Failure(error_number);
  }
  return {};
}

Result<> OutputFile::Open(const StopSignal* stop) {
  if (is_stdout_) {
    in_place_ = true;
    stream_ = stdout;
    return {};
  }
  Result<OutputPlace> place = FindOutputPlace(path_);
  if (!place) return place.error();
  place_ = std::move(place.value());
  struct stat target {};
  const bool exists = ::fstatat(place_.folder.get(), place_.name.c_str(), &target,
                                place_.via_proc ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return Failure(errno);
  if (exists && S_ISDIR(target.st_mode)) return Failure(EISDIR);
  if (exists && !S_ISREG(target.st_mode)) return OpenInPlace(0, stop);
  // A file the shell opened for us (/dev/stdout onto `> file`): the shell has emptied it.
  if (exists && place_.via_proc) return OpenInPlace(O_TRUNC, stop);
  // In a sticky folder (/tmp) only a file's owner may replace it: told now, not after the run.
  struct stat folder {};
  if (exists && ::geteuid() != 0 && target.st_uid != ::geteuid() &&
      ::fstat(place_.folder.get(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 &&
      folder.st_uid != ::geteuid()) {
    return Error{"cannot write " + path_ + ": it is user " + std::to_string(target.st_uid) +
                 "'s, in a sticky folder where only they may replace it"};
  }
  return OpenTemporary(exists ? &target : nullptr);
}

bool OutputFile::SyncToDisk(std::FILE* stream) {
  return ::fsync(fileno(stream)) == 0;
}

Result<> OutputFile::Commit() {
  PLATFORM_TRY(CloseStream());
  if (is_stdout_ || in_place_) return {};
  // On the folder's descriptor: the folder found at Open, whatever its path names by now.
  if (::renameat(place_.folder.get(), temp_name_.c_str(), place_.folder.get(),
                 place_.name.c_str()) != 0) {
    const int rename_error = errno;
    Discard();
    return Failure(rename_error);
  }
  ForgetTemporary();
  temp_name_.clear();
  return {};
}

void OutputFile::Discard() {
  if (stream_ != nullptr && !is_stdout_) std::fclose(stream_);
  stream_ = nullptr;
  if (!temp_name_.empty()) {
    ::unlinkat(place_.folder.get(), temp_name_.c_str(), 0);
    ForgetTemporary();
    temp_name_.clear();
  }
}

void OutputFile::ForgetTemporary() {
  if (removed_on_abrupt_end_) SignalHandling::Forget(temp_proc_path_.c_str());
  removed_on_abrupt_end_ = false;
}

}  // namespace platform
