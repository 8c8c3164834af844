/*
 * Starts a program with its standard streams redirected, blocks until it ends and returns its
 * status. The parent opens the three handles, lends them to the child by inheritance and closes
 * its own copies before waiting, which has no time limit.
 */
#pragma once

// Windows only: runs a program as a user would, its standard input NUL and its output and
// errors in files, and returns its exit status (-1 when it could not start).
#ifdef _WIN32

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/subprocess.h"

namespace test_windows {

inline int RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& out,
                      const std::filesystem::path& err) {
  // The TRUE makes the handles inheritable; without it the child could not use them.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const auto open = [&](const wchar_t* path, DWORD access, DWORD creation) {
    return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, creation,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE in_handle = open(L"NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE out_handle = open(out.c_str(), GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err_handle = open(err.c_str(), GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_handle;
  startup.hStdOutput = out_handle;
  startup.hStdError = err_handle;
  // CreateProcessW may write into the command line, so it gets a modifiable string.
  std::wstring command_line = app::CommandLineOf(argv);
  PROCESS_INFORMATION info{};
  const std::wstring program = std::filesystem::path(argv[0]).wstring();
  const BOOL started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                      0, nullptr, nullptr, &startup, &info);
  // Runs after a failed start too; CreateFileW reports failure as INVALID_HANDLE_VALUE, not null.
  for (HANDLE handle : {in_handle, out_handle, err_handle}) {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  if (!started) return -1;
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(info.hProcess, &status);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  // A crash status turns negative: 0xC0000005 becomes -1073741819.
  return static_cast<int>(status);
}

}  // namespace test_windows

#endif
