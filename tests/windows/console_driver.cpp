// Drives the program in a Windows console as a user at its keyboard would, for
// tests/windows/run.sh: starts it in this console, waits until the script says go (a file
// appears), then presses q or Ctrl-C, waits for the program to end and writes what it found
// to RESULT: the exit status, and whether the console was given back (this console's input
// mode as it was, and its own screen buffer active again, the text written there before still
// shown).
//
//   console_driver.exe RESULT GO q|ctrl-c PROGRAM [ARGUMENT]...
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/subprocess.h"

namespace {

constexpr wchar_t kMarker[] = L"the console before the show";
// Below the cursor's row, where the show's last words (an error) would go.
constexpr COORD kMarkerAt{0, 10};
constexpr DWORD kGoTimeoutMs = 60'000;
constexpr DWORD kEndTimeoutMs = 20'000;

BOOL WINAPI IgnoreControl(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

void PressKey(HANDLE input, wchar_t character, WORD virtual_key) {
  INPUT_RECORD records[2] = {};
  for (int i = 0; i < 2; ++i) {
    records[i].EventType = KEY_EVENT;
    records[i].Event.KeyEvent.bKeyDown = i == 0;
    records[i].Event.KeyEvent.wRepeatCount = 1;
    records[i].Event.KeyEvent.wVirtualKeyCode = virtual_key;
    records[i].Event.KeyEvent.uChar.UnicodeChar = character;
  }
  DWORD written = 0;
  WriteConsoleInputW(input, records, 2, &written);
}

// The text where the marker was written, in the active screen buffer.
std::wstring ShownMarker() {
  HANDLE active =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  std::wstring text(sizeof kMarker / sizeof kMarker[0] - 1, L' ');
  DWORD read = 0;
  ReadConsoleOutputCharacterW(active, text.data(), static_cast<DWORD>(text.size()), kMarkerAt,
                              &read);
  CloseHandle(active);
  text.resize(read);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: console_driver RESULT GO q|ctrl-c PROGRAM [ARGUMENT]...\n");
    return 2;
  }
  const std::string result_path = argv[1];
  const std::string go_path = argv[2];
  const std::string action = argv[3];
  const std::vector<std::string> program(argv + 4, argv + argc);
  // Ctrl-C goes to every program of the console: this one stays.
  SetConsoleCtrlHandler(IgnoreControl, TRUE);

  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode_before = 0;
  GetConsoleMode(input, &mode_before);
  DWORD written = 0;
  WriteConsoleOutputCharacterW(output, kMarker, sizeof kMarker / sizeof kMarker[0] - 1, kMarkerAt,
                               &written);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  std::wstring command_line = app::CommandLineOf(program);
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    std::fprintf(stderr, "console_driver: cannot start %s\n", program[0].c_str());
    return 1;
  }
  for (DWORD waited = 0; waited < kGoTimeoutMs; waited += 50) {
    if (GetFileAttributesA(go_path.c_str()) != INVALID_FILE_ATTRIBUTES) break;
    if (WaitForSingleObject(info.hProcess, 50) == WAIT_OBJECT_0) break;
  }
  if (action == "q") {
    PressKey(input, L'q', 'Q');
  } else {
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  }
  const bool ended = WaitForSingleObject(info.hProcess, kEndTimeoutMs) == WAIT_OBJECT_0;
  DWORD status = 0;
  if (!ended) TerminateProcess(info.hProcess, 99);
  GetExitCodeProcess(info.hProcess, &status);
  DWORD mode_after = 0;
  GetConsoleMode(input, &mode_after);

  std::FILE* result = std::fopen(result_path.c_str(), "wb");
  if (result == nullptr) return 1;
  const std::wstring shown = ShownMarker();
  std::fprintf(result, "ended %d\nstatus %lu\nmode_given_back %d\nscreen_given_back %d\n",
               ended ? 1 : 0, status, mode_after == mode_before ? 1 : 0, shown == kMarker ? 1 : 0);
  if (shown != kMarker) std::fprintf(result, "shown instead: '%ls'\n", shown.c_str());
  std::fclose(result);
  return 0;
}
