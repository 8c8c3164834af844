// The child program on Windows: started by CreateProcessW with its input a pipe, its output on
// NUL and its standard error in a temporary file that goes when closed. Windows hands a program
// one command line, not a list, so each argument is quoted the way the C runtime splits it
// again (backslashes doubled only before a quote).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/subprocess.h"
#include "platform/windows_text.h"

namespace app {
namespace {

constexpr auto kStopCheck = std::chrono::milliseconds(20);
// The pipe's buffer: one frame of video (640 x 400 x 3 bytes) is a few writes of it.
constexpr DWORD kPipeBytes = 64 * 1024;
// Whoever we end gets the status a POSIX shell shows for SIGTERM.
constexpr UINT kKilledStatus = 143;

HANDLE AsHandle(void* handle) {
  return static_cast<HANDLE>(handle);
}

void CloseIfOpen(void*& handle) {
  if (handle != nullptr) CloseHandle(AsHandle(handle));
  handle = nullptr;
}

std::wstring Quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

HANDLE OpenInheritable(const wchar_t* path, DWORD access, DWORD creation, DWORD flags) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     creation, flags, nullptr);
}

}  // namespace

std::wstring CommandLineOf(const std::vector<std::string>& argv) {
  std::wstring command_line;
  for (const std::string& arg : argv) {
    if (!command_line.empty()) command_line.push_back(L' ');
    command_line += Quoted(platform::WidenAnsi(arg));
  }
  return command_line;
}

std::optional<std::string> FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  const std::string dirs = path;
  // A name without an extension is looked for as name.exe, as the command prompt would.
  const std::string file = name.find('.') == std::string::npos ? name + ".exe" : name;
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(';', start), dirs.size());
    if (end > start) {
      std::string dir = dirs.substr(start, end - start);
      if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') {
        dir = dir.substr(1, dir.size() - 2);
      }
      const std::string candidate = dir + "\\" + file;
      const DWORD attributes = GetFileAttributesW(platform::WidenAnsi(candidate).c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return candidate;
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

Subprocess::~Subprocess() {
  Kill();
  CloseIfOpen(error_);
}

void Subprocess::Kill() {
  CloseIfOpen(input_);
  if (process_ == nullptr) return;
  TerminateProcess(AsHandle(process_), kKilledStatus);
  WaitForSingleObject(AsHandle(process_), INFINITE);
  Forget();
}

void Subprocess::Forget() {
  CloseIfOpen(process_);
  // The child has ended: closing its job ends nothing more.
  CloseIfOpen(job_);
}

platform::Result<> Subprocess::Start(const std::vector<std::string>& argv,
                                     std::span<const int> passed) {
  if (!passed.empty()) {
    return platform::Error{argv[0] + ": files are handed on by their names on this system"};
  }
  // Our end of the input overlapped, which only a named pipe can be; a name no one else can
  // have taken first (FILE_FLAG_FIRST_PIPE_INSTANCE) nor reach from another computer.
  static std::atomic<unsigned> pipes_made = 0;
  const std::wstring pipe_name = L"\\\\.\\pipe\\textshow-" +
                                 std::to_wstring(GetCurrentProcessId()) + L"-" +
                                 std::to_wstring(pipes_made.fetch_add(1));
  HANDLE write_end = CreateNamedPipeW(
      pipe_name.c_str(),
      PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kPipeBytes, 0, 0, nullptr);
  if (write_end == INVALID_HANDLE_VALUE) {
    return platform::Error{"pipe: " + platform::SystemMessage(GetLastError())};
  }
  HANDLE read_end = OpenInheritable(pipe_name.c_str(), GENERIC_READ, OPEN_EXISTING, 0);
  if (read_end == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    CloseHandle(write_end);
    return platform::Error{"pipe: " + platform::SystemMessage(error)};
  }
  HANDLE null_output = OpenInheritable(L"NUL", GENERIC_WRITE, OPEN_EXISTING, 0);
  CloseIfOpen(error_);
  wchar_t temp_dir[MAX_PATH + 1] = {};
  wchar_t temp_file[MAX_PATH + 1] = {};
  if (GetTempPathW(MAX_PATH + 1, temp_dir) != 0 &&
      GetTempFileNameW(temp_dir, L"shw", 0, temp_file) != 0) {
    HANDLE error_file = OpenInheritable(temp_file, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
    if (error_file != INVALID_HANDLE_VALUE) error_ = error_file;
  }
  // Should the program end at once (a second Ctrl-C, a crash), the system closes the job and
  // ends the child with it.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }

  std::wstring command_line = CommandLineOf(argv);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = read_end;
  startup.hStdOutput = null_output;
  startup.hStdError = error_ != nullptr ? AsHandle(error_) : null_output;
  PROCESS_INFORMATION info{};
  const std::wstring program = platform::WidenAnsi(argv[0]);
  // Suspended until it is in the job, so that nothing it starts is outside it.
  const BOOL started =
      CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                     CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup, &info);
  const DWORD error = GetLastError();
  CloseHandle(read_end);
  if (null_output != INVALID_HANDLE_VALUE) CloseHandle(null_output);
  if (!started) {
    CloseHandle(write_end);
    if (job != nullptr) CloseHandle(job);
    return platform::Error{argv[0] + ": " + platform::SystemMessage(error)};
  }
  if (job != nullptr && AssignProcessToJobObject(job, info.hProcess) == 0) {
    // A system that refuses (a job of our own inside one that forbids it): the child is still
    // ended on every ordinary way out.
    CloseHandle(job);
    job = nullptr;
  }
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  job_ = job;
  input_ = write_end;
  return {};
}

bool Subprocess::Write(std::span<const uint8_t> bytes, const platform::StopSignal* stop) {
  if (input_ == nullptr) return false;
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (done == nullptr) return false;
  bool ok = true;
  while (ok && !bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    OVERLAPPED overlapped{};
    overlapped.hEvent = done;
    ResetEvent(done);
    DWORD written = 0;
    if (!WriteFile(AsHandle(input_), bytes.data(), chunk, nullptr, &overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
      ok = false;
      break;
    }
    // A child that reads nothing never holds a stop back.
    const DWORD slice_ms = stop != nullptr ? static_cast<DWORD>(kStopCheck.count()) : INFINITE;
    while (WaitForSingleObject(done, slice_ms) == WAIT_TIMEOUT) {
      if (stop->requested()) {
        CancelIoEx(AsHandle(input_), &overlapped);
        ok = false;
        break;
      }
    }
    // Waited for even when cancelled: the system writes into `overlapped` until it is done.
    if (!GetOverlappedResult(AsHandle(input_), &overlapped, &written, TRUE) || written == 0) {
      ok = false;
    }
    bytes = bytes.subspan(std::min<std::size_t>(written, bytes.size()));
  }
  CloseHandle(done);
  return ok;
}

int Subprocess::Finish(const platform::StopSignal* stop) {
  CloseIfOpen(input_);
  if (process_ == nullptr) return -1;
  HANDLE process = AsHandle(process_);
  const DWORD slice_ms = stop != nullptr ? static_cast<DWORD>(kStopCheck.count()) : INFINITE;
  while (WaitForSingleObject(process, slice_ms) == WAIT_TIMEOUT) {
    if (const std::optional<int> stopped = stop->requested()) {
      Kill();
      throw platform::StopRequested{*stopped};
    }
  }
  DWORD status = 0;
  const bool known = GetExitCodeProcess(process, &status) != 0;
  Forget();
  // An exception code (0xC0000005 and the like) is the child's crash: "died of a signal".
  if (!known || status >= 0xC0000000u) return -1;
  return static_cast<int>(status);
}

std::string Subprocess::LastErrorLine() const {
  if (error_ == nullptr) return {};
  constexpr LONGLONG kTailBytes = 4096;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(AsHandle(error_), &size) || size.QuadPart <= 0) return {};
  LARGE_INTEGER from{};
  from.QuadPart = size.QuadPart > kTailBytes ? size.QuadPart - kTailBytes : 0;
  SetFilePointerEx(AsHandle(error_), from, nullptr, FILE_BEGIN);
  std::string tail(static_cast<std::size_t>(size.QuadPart - from.QuadPart), '\0');
  DWORD n = 0;
  if (!ReadFile(AsHandle(error_), tail.data(), static_cast<DWORD>(tail.size()), &n, nullptr) ||
      n == 0) {
    return {};
  }
  tail.resize(n);
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r' || tail.back() == ' ')) {
    tail.pop_back();
  }
  const std::size_t start = tail.find_last_of("\r\n");
  return start == std::string::npos ? tail : tail.substr(start + 1);
}

}  // namespace app
