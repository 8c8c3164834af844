// The child program on Windows: started by CreateProcessW with its input a pipe, its output on
// NUL and its standard error in a temporary file that goes when closed. Windows hands a program
// one command line, not a list, so each argument is quoted the way the C runtime splits it
// again (backslashes doubled only before a quote).
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/subprocess.h"
#include "platform/windows_text.h"

namespace app {
namespace {

constexpr auto kStopCheck = std::chrono::milliseconds(20);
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
  if (process_ == nullptr) return;
  TerminateProcess(AsHandle(process_), kKilledStatus);
  [[maybe_unused]] const int status = Finish();
}

platform::Result<> Subprocess::Start(const std::vector<std::string>& argv) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
    return platform::Error{"pipe: " + platform::SystemMessage(GetLastError())};
  }
  // Only the child's end is inherited.
  SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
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

  std::wstring command_line = CommandLineOf(argv);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = read_end;
  startup.hStdOutput = null_output;
  startup.hStdError = error_ != nullptr ? AsHandle(error_) : null_output;
  PROCESS_INFORMATION info{};
  const std::wstring program = platform::WidenAnsi(argv[0]);
  const BOOL started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info);
  const DWORD error = GetLastError();
  CloseHandle(read_end);
  if (null_output != INVALID_HANDLE_VALUE) CloseHandle(null_output);
  if (!started) {
    CloseHandle(write_end);
    return platform::Error{argv[0] + ": " + platform::SystemMessage(error)};
  }
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  input_ = write_end;
  return {};
}

bool Subprocess::Write(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    DWORD written = 0;
    if (!WriteFile(AsHandle(input_), bytes.data(), chunk, &written, nullptr) || written == 0) {
      return false;
    }
    bytes = bytes.subspan(written);
  }
  return true;
}

int Subprocess::Finish(const platform::StopSignal* stop) {
  CloseIfOpen(input_);
  if (process_ == nullptr) return -1;
  HANDLE process = AsHandle(process_);
  const DWORD slice_ms = stop != nullptr ? static_cast<DWORD>(kStopCheck.count()) : INFINITE;
  while (WaitForSingleObject(process, slice_ms) == WAIT_TIMEOUT) {
    if (const std::optional<int> stopped = stop->requested()) {
      TerminateProcess(process, kKilledStatus);
      WaitForSingleObject(process, INFINITE);
      CloseIfOpen(process_);
      throw platform::StopRequested{*stopped};
    }
  }
  DWORD status = 0;
  const bool known = GetExitCodeProcess(process, &status) != 0;
  CloseIfOpen(process_);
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
