// The output file on Windows: the same promise as on POSIX (whole or not at all), written
// beside the target under a name of our own (CREATE_NEW), flushed to the disk and moved into
// place with MoveFileExW, which replaces an existing file as rename(2) does. Every stream is
// binary: a text-mode stream would turn each line end of a trace into CR LF.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include "platform/output_file.h"
#include "platform/signals.h"
#include "platform/windows_text.h"

namespace platform {
namespace {

// Names that are devices in every folder (NUL, CON, COM1 ...), with or without an extension,
// and the \\.\ device namespace: written in place, never replaced by a file.
bool NamesDevice(const std::string& path) {
  if (path.rfind("\\\\.\\", 0) == 0) return true;
  const std::size_t slash = path.find_last_of("\\/:");
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  name = name.substr(0, name.find('.'));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  constexpr std::array<std::string_view, 6> kDevices = {"CON", "NUL",    "PRN",
                                                        "AUX", "CONIN$", "CONOUT$"};
  if (std::find(kDevices.begin(), kDevices.end(), name) != kDevices.end()) return true;
  return name.size() == 4 && (name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0) &&
         name[3] >= '1' && name[3] <= '9';
}

Error WindowsFailure(const std::string& path, DWORD error) {
  return Error{"cannot write " + path + ": " + SystemMessage(error)};
}

// Twelve letters no one can guess, for the name of a file we create (std::random_device is the
// system's generator, rand_s, in mingw's runtime).
std::string RandomLetters() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string letters;
  for (int i = 0; i < 12; ++i) letters += kLetters[random() % (sizeof kLetters - 1)];
  return letters;
}

// Every write to a file or a pipe at most this long, the stop looked at between them.
constexpr std::size_t kWriteChunkBytes = 64 * 1024;

}  // namespace

void UniqueFd::Reset() {
  if (fd_ >= 0) _close(fd_);
  fd_ = -1;
}

int WriteAll(int fd, std::span<const uint8_t> bytes, const StopSignal* stop) {
  while (!bytes.empty()) {
    if (stop != nullptr && stop->requested()) return ECANCELED;
    const std::size_t chunk = std::min(bytes.size(), kWriteChunkBytes);
    const int written = _write(fd, bytes.data(), static_cast<unsigned>(chunk));
    if (written < 0) return errno;
    if (written == 0) return EIO;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return 0;
}

Result<ScratchFile> ScratchFile::Create(const std::string& folder) {
  std::error_code ignored;
  const std::filesystem::path absolute = std::filesystem::absolute(folder, ignored);
  DWORD error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
    const std::string path = (absolute / (".show-scratch-" + RandomLetters())).string();
    const HANDLE handle = CreateFileW(WidenAnsi(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
      ScratchFile file;
      file.path_ = path;
      file.removed_on_abrupt_end_ = SignalHandling::RemoveOnAbruptEnd(file.path_.c_str());
      return file;
    }
    error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) error = ERROR_FILE_EXISTS;
  }
  return Error{"cannot write in " + folder + ": " + SystemMessage(error)};
}

ScratchFile::ScratchFile(ScratchFile&& other) noexcept
    : path_(std::move(other.path_)), removed_on_abrupt_end_(other.removed_on_abrupt_end_) {
  other.path_.clear();
  other.removed_on_abrupt_end_ = false;
}

ScratchFile& ScratchFile::operator=(ScratchFile&& other) noexcept {
  if (this != &other) {
    Remove();
    path_ = std::move(other.path_);
    removed_on_abrupt_end_ = other.removed_on_abrupt_end_;
    other.path_.clear();
    other.removed_on_abrupt_end_ = false;
  }
  return *this;
}

void ScratchFile::Remove() {
  if (path_.empty()) return;
  DeleteFileW(WidenAnsi(path_).c_str());
  if (removed_on_abrupt_end_) SignalHandling::Forget(path_.c_str());
  removed_on_abrupt_end_ = false;
  path_.clear();
}

Result<> OutputFile::OpenInPlace() {
  in_place_ = true;
  stream_ = _wfopen(WidenAnsi(path_).c_str(), L"wb");
  if (stream_ == nullptr) return Failure(errno);
  return {};
}

// A stop is not looked at: Windows opens a pipe or a device at once.
Result<> OutputFile::Open(const StopSignal*) {
  if (is_stdout_) {
    in_place_ = true;
    // Standard output starts in text mode; the trace's bytes must go out as they are.
    _setmode(_fileno(stdout), _O_BINARY);
    stream_ = stdout;
    return {};
  }
  if (NamesDevice(path_)) return OpenInPlace();
  const std::wstring wide_path = WidenAnsi(path_);
  const DWORD attributes = GetFileAttributesW(wide_path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return WindowsFailure(path_, ERROR_DIRECTORY);
  }
  // A new name no one can guess beside the target. Deletion is shared, so that the crash
  // handling can remove it while it is still open; reading and writing, so that ffmpeg can write
  // the recording's video into it by its name and read it back (writing_path).
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD error = 0;
  for (int attempt = 0; handle == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
    temp_path_ = path_ + ".partial-" + RandomLetters();
    handle = CreateFileW(WidenAnsi(temp_path_).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    error = GetLastError();
    if (handle == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS &&
        error != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  if (handle == INVALID_HANDLE_VALUE) {
    temp_path_.clear();
    return WindowsFailure(path_, error);
  }
  final_path_ = path_;
  removed_on_abrupt_end_ = SignalHandling::RemoveOnAbruptEnd(temp_path_.c_str());
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    Discard();
    return Failure(errno);
  }
  stream_ = _fdopen(fd, "wb");
  if (stream_ == nullptr) {
    const int error_number = errno;
    _close(fd);
    Discard();
    return Failure(error_number);
  }
  return {};
}

bool OutputFile::SyncToDisk(std::FILE* stream) {
  return _commit(_fileno(stream)) == 0;
}

Result<> OutputFile::Commit() {
  PLATFORM_TRY(CloseStream());
  if (is_stdout_ || in_place_) return {};
  if (!MoveFileExW(WidenAnsi(temp_path_).c_str(), WidenAnsi(final_path_).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    Discard();
    return WindowsFailure(path_, error);
  }
  ForgetTemporary();
  temp_path_.clear();
  return {};
}

void OutputFile::Discard() {
  if (stream_ != nullptr && !is_stdout_) std::fclose(stream_);
  stream_ = nullptr;
  if (!temp_path_.empty()) {
    DeleteFileW(WidenAnsi(temp_path_).c_str());
    ForgetTemporary();
    temp_path_.clear();
  }
}

void OutputFile::ForgetTemporary() {
  if (removed_on_abrupt_end_) SignalHandling::Forget(temp_path_.c_str());
  removed_on_abrupt_end_ = false;
}

std::string OutputFile::writing_path() const {
  std::error_code ignored;
  return std::filesystem::absolute(temp_path_, ignored).string();
}

}  // namespace platform
