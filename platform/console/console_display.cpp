/*
 * Shows the text screen in a Windows console buffer of its own and turns console keys into player
 * commands or a stop. The show thread posts one request at a time through Ask and blocks until the
 * console thread, looping in Run, replies or the limit passes; mutex_ guards the request and the
 * answer, and an event wakes the loop. Between requests the loop draws due frames, reads input and
 * follows the pause. EnterTextMode opens the console on first use. Restore joins the console
 * thread before it closes the handles that thread uses, and hands back the user's buffer, input
 * mode and title.
 */
#include "platform/console/console_display.h"

#include <windows.h>

#include <mmsystem.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "machine/fatal_error.h"
#include "platform/cp437.h"
#include "platform/palette.h"
#include "platform/terminal/size_negotiation.h"
#include "platform/windows_text.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace platform::console {
namespace {

using std::chrono::steady_clock;
using terminal::Key;

// How long ShowFinalFrame waits for its answer before it goes on to Restore regardless.
constexpr std::chrono::milliseconds kFinalFrameLimit{1000};
// A console window just opened may not know its largest size yet (wine's, before its window is
// mapped): the size is asked again this long, while the prompt is up.
constexpr std::chrono::milliseconds kGrowRetry{2000};
// Input events read at once; a burst of more is read in the next turn.
constexpr DWORD kInputBatch = 64;
constexpr wchar_t kPausedTitle[] = L"show (paused)";
// How long the thread sleeps with nothing to draw: requests and keys wake it sooner.
constexpr DWORD kIdleWaitMs = 100;

HANDLE AsHandle(void* handle) {
  return static_cast<HANDLE>(handle);
}

std::string SetTextModeCall(int columns, int rows) {
  return "SetTextMode(" + std::to_string(columns) + ", " + std::to_string(rows) + ")";
}

// The console's attribute: foreground in bits 0-3, background in bits 4-6, the order of the
// colours (blue, green, red, intensity) that of the screen's attribute byte. Bit 7 is the
// console's bright background, never the screen's blink, which Visible has applied.
WORD ConsoleAttribute(const terminal::VisibleCell& cell) {
  // A cell with no ink takes its background as foreground too, so the glyph is written but cannot
  // be seen. Foreground 7 on background 1 gives 7 | 16 = 0x17.
  const int foreground =
      cell.foreground == terminal::VisibleCell::kNoInk ? cell.background : cell.foreground;
  return static_cast<WORD>(foreground | (cell.background << 4));
}

// The virtual key is looked at first because the arrows and Home carry no character. Only plain
// ASCII reaches the decoder.
Key KeyOf(const KEY_EVENT_RECORD& event, terminal::KeyDecoder& decoder) {
  switch (event.wVirtualKeyCode) {
    case VK_ESCAPE:
      return Key::Quit;
    case VK_RIGHT:
      return Key::NextAct;
    case VK_LEFT:
      return Key::PreviousAct;
    case VK_HOME:
      return Key::Restart;
    default:
      break;
  }
  const wchar_t c = event.uChar.UnicodeChar;
  // Shift, Ctrl and the like come with no character: not keys of their own.
  if (c == 0) return Key::None;
  // An ESC character can also come from another key, such as Ctrl-[; it counts as some key, not as
  // Quit, and is kept from the decoder.
  if (c >= 0x80 || c == 0x1b) return Key::Other;
  return decoder.Feed(static_cast<uint8_t>(c));
}

}  // namespace

ConsoleDisplay::ConsoleDisplay(const machine::TextScreen& screen, StopSignal& stop,
                               ConsoleOptions options)
    : screen_(screen), stop_(stop), options_(options) {}

ConsoleDisplay::~ConsoleDisplay() {
  Restore();
}

// ---- The show thread ----

void ConsoleDisplay::Open() {
  // EnterTextMode calls this for each mode change; only the first call does the work.
  if (opened_) return;
  opened_ = true;
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  // GetConsoleMode succeeds only on a console handle, so it doubles as the test for output sent to
  // a file or pipe. The same test below decides whether there is a keyboard.
  DWORD output_mode = 0;
  if (output == INVALID_HANDLE_VALUE || output == nullptr ||
      !GetConsoleMode(output, &output_mode)) {
    throw machine::FatalError(machine::kIllegalFunctionCall,
                              SetTextModeCall(machine::kScreenColumns, machine::kScreenRows) +
                                  ": standard output is not a console (--trace FILE, --record "
                                  "DIR or --window play without one)");
  }
  // The buffer shown now, by a handle of its own: standard output may be a handle that follows
  // whichever buffer is active (wine's is), which could not make this one active again.
  HANDLE shown =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  output_ = shown != INVALID_HANDLE_VALUE ? shown : output;
  owns_output_ = shown != INVALID_HANDLE_VALUE;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD input_mode = 0;
  keyboard_ =
      input != INVALID_HANDLE_VALUE && input != nullptr && GetConsoleMode(input, &input_mode);
  if (keyboard_) {
    input_ = input;
    saved_input_mode_ = input_mode;
  }
  // A separate buffer leaves the contents of the user's own untouched; giving back is just making
  // the old one active again.
  HANDLE buffer =
      CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (buffer == INVALID_HANDLE_VALUE) {
    throw machine::FatalError(
        machine::kIllegalFunctionCall,
        "console: cannot make a screen buffer: " + SystemMessage(GetLastError()));
  }
  buffer_ = buffer;
  // Auto-reset: a request posted while the console thread is busy leaves the event set, so its
  // next wait returns at once and the wake-up is not lost.
  wake_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  frame_timer_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                        TIMER_ALL_ACCESS);
  if (frame_timer_ == nullptr) {
    // Before Windows 10 1803: a plain timer, on a 1 ms tick while the show plays.
    fine_tick_ = timeBeginPeriod(1) == TIMERR_NOERROR;
    frame_timer_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  }

  std::array<wchar_t, 512> title{};
  if (GetConsoleTitleW(title.data(), static_cast<DWORD>(title.size())) > 0) {
    saved_title_ = title.data();
  }

  // Attached before our buffer becomes active, and after output_ and the saved input mode are set,
  // so a signal arriving right after the switch can already undo it.
  rescue_.give_back = &ConsoleDisplay::GiveBack;
  rescue_.wake = &ConsoleDisplay::Wake;
  rescue_.context = this;
  SignalHandling::Attach(rescue_);
  attached_ = true;
  SetConsoleActiveScreenBuffer(buffer);
  // Once active (wine's console applies them only then): the screen's own sixteen colours,
  // in our buffer only: the user's stays as it was.
  CONSOLE_SCREEN_BUFFER_INFOEX info{};
  info.cbSize = sizeof info;
  if (GetConsoleScreenBufferInfoEx(buffer, &info)) {
    for (std::size_t i = 0; i < kPalette.size(); ++i) {
      info.ColorTable[i] = RGB(kPalette[i].red, kPalette[i].green, kPalette[i].blue);
    }
    info.wAttributes = 0;
    // Windows reads back a window one smaller than the one it sets; wine does not, and refuses
    // a window larger than the buffer.
    CONSOLE_SCREEN_BUFFER_INFOEX widened = info;
    ++widened.srWindow.Right;
    ++widened.srWindow.Bottom;
    if (!SetConsoleScreenBufferInfoEx(buffer, &widened))
      SetConsoleScreenBufferInfoEx(buffer, &info);
  }
  CONSOLE_CURSOR_INFO cursor{};
  cursor.dwSize = 1;
  cursor.bVisible = FALSE;
  SetConsoleCursorInfo(buffer, &cursor);
  if (keyboard_) {
    // Keys one by one, unechoed, with the size changes; Ctrl-C stays the stop it is (processed
    // input), and a click selects nothing (quick edit off).
    SetConsoleMode(AsHandle(input_),
                   ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS);
    // Keys typed before the show opened are dropped, or they would act as commands to it.
    FlushConsoleInputBuffer(AsHandle(input_));
  }
  // The thread starts last: Run uses the handles, the keyboard flag and the presenter without a
  // lock, so they must be ready by then.
  presenter_.Begin();
  try {
    thread_ = std::thread(&ConsoleDisplay::Run, this);
  } catch (const std::system_error& error) {
    // thread_ is not joinable here, so Restore skips the join and only undoes what was set up
    // above.
    Restore();
    throw machine::FatalError(
        machine::kIllegalFunctionCall,
        std::string("console: cannot start the console's thread: ") + error.what());
  }
}

// Posts a request and waits for its reply. The old answer is cleared under the same lock that
// stores the request, so a reply left from an earlier call that timed out is not taken for this
// one. Returns Answer::None when the limit passes first.
ConsoleDisplay::Answer ConsoleDisplay::Ask(Request request, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  request_ = request;
  answer_ = Answer::None;
  SetEvent(AsHandle(wake_event_));
  const auto answered = [this] { return answer_ != Answer::None; };
  if (limit == std::chrono::milliseconds::max()) {
    answered_.wait(lock, answered);
  } else {
    answered_.wait_for(lock, limit, answered);
  }
  return std::exchange(answer_, Answer::None);
}

void ConsoleDisplay::EnterTextMode(int columns, int rows) {
  Open();
  {
    std::lock_guard lock(mutex_);
    needed_ = {columns, rows};
  }
  const Answer answer = Ask(Request::TextMode);
  if (answer == Answer::Fits) return;
  // Checked before the answer is interpreted: on a stop ReleaseWaiters also replies GaveUp, and
  // that must end as StopRequested rather than as an error about the size.
  if (const std::optional<int> status = stop_.requested()) throw StopRequested{*status};
  // The user has already pressed a key to leave, so CanWaitForKey refuses to ask for another.
  if (answer == Answer::GaveUp) gave_up_at_prompt_ = true;
  Size size{};
  {
    std::lock_guard lock(mutex_);
    size = answer_size_;
  }
  throw machine::FatalError(
      machine::kIllegalFunctionCall,
      SetTextModeCall(columns, rows) + terminal::TooSmallText({size.columns, size.rows}));
}

void ConsoleDisplay::ShowFinalFrame() {
  if (thread_.joinable()) static_cast<void>(Ask(Request::FinalFrame, kFinalFrameLimit));
  Restore();
}

bool ConsoleDisplay::CanWaitForKey() const {
  return opened_ && keyboard_ && !gave_up_at_prompt_;
}

void ConsoleDisplay::WaitForKey() {
  // With the thread gone or a stop under way there is nothing to wait for. A stop that comes later
  // wakes the loop, and ReleaseWaiters answers for the key.
  if (!thread_.joinable() || !CanWaitForKey() || stop_.requested()) return;
  static_cast<void>(Ask(Request::Key));
}

// Runs once, however many of ShowFinalFrame, a failed Open and the destructor call it. The order
// matters: the thread is joined before its handles are closed, and the signal handling is detached
// before the event that Wake sets goes away.
void ConsoleDisplay::Restore() {
  if (!opened_ || restored_) return;
  restored_ = true;
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      request_ = Request::Quit;
    }
    SetEvent(AsHandle(wake_event_));
    thread_.join();
  }
  if (attached_) SignalHandling::Detach();
  attached_ = false;
  GiveBack(this);
  if (!saved_title_.empty()) SetConsoleTitleW(saved_title_.c_str());
  if (buffer_ != nullptr) CloseHandle(AsHandle(buffer_));
  if (wake_event_ != nullptr) CloseHandle(AsHandle(wake_event_));
  if (owns_output_) CloseHandle(AsHandle(output_));
  owns_output_ = false;
  if (frame_timer_ != nullptr) CloseHandle(AsHandle(frame_timer_));
  frame_timer_ = nullptr;
  if (fine_tick_) timeEndPeriod(1);
  fine_tick_ = false;
  buffer_ = nullptr;
  wake_event_ = nullptr;
}

DisplayCounters ConsoleDisplay::counters() const {
  DisplayCounters counters;
  counters.frames_drawn = frames_drawn_.load();
  counters.frames_skipped = frames_skipped_.load();
  counters.bytes_sent = bytes_sent_.load();
  counters.large_transitions = presenter_.large_transitions();
  return counters;
}

// Static with a void pointer so that it fits the rescue's callback as well as Restore. It only
// sets saved values again, so running it twice leaves the same result. input_ stays null without a
// keyboard, and the mode is then left alone.
void ConsoleDisplay::GiveBack(void* self) {
  auto& display = *static_cast<ConsoleDisplay*>(self);
  if (display.output_ != nullptr) SetConsoleActiveScreenBuffer(AsHandle(display.output_));
  if (display.input_ != nullptr)
    SetConsoleMode(AsHandle(display.input_), display.saved_input_mode_);
}

// Only sets the event; the loop in Run then sees the stop itself and releases whoever waits.
void ConsoleDisplay::Wake(void* self, SignalEvent) {
  SetEvent(AsHandle(static_cast<ConsoleDisplay*>(self)->wake_event_));
}

// ---- The console thread ----

void ConsoleDisplay::Reply(Answer answer) {
  // size_ belongs to the console thread; the copy made under the lock is what the show thread
  // reads for its error text.
  std::lock_guard lock(mutex_);
  answer_ = answer;
  answer_size_ = size_;
  answered_.notify_all();
}

// Each turn serves a request, a stop, growth, a due frame and the title, then sleeps until the
// event, the frame timer, a key or kIdleWaitMs. Only HandleRequest, on Quit, ends it; a stop
// merely releases the waiters, so the final frame can still be asked for.
void ConsoleDisplay::Run() {
  next_frame_ = steady_clock::now();
  for (;;) {
    if (!HandleRequest()) return;
    if (stop_.requested()) ReleaseWaiters();
    const SteadyTime now = steady_clock::now();
    // The idle wait of 100 ms paces these attempts, so the 2000 ms allow about 20 when nothing
    // else wakes the loop. CheckSize runs only on a change, which saves redrawing the same prompt
    // every turn.
    if (state_ == State::Prompting && now < grow_until_) {
      const Size before = size_;
      TryToGrow(NeededSize());
      if (size_.columns != before.columns || size_.rows != before.rows) CheckSize();
    }
    DrawIfDue(now, false);
    FollowPause();
    // The next frame's time on the high-resolution timer: a wait's own timeout is counted in
    // the system's timer ticks, 15.6 ms unless a program asked for less, which would show at
    // most 32 frames a second.
    std::array<HANDLE, 3> handles = {AsHandle(wake_event_), AsHandle(frame_timer_), nullptr};
    // The wake event holds slot 0. The timer counts in slot 1 only when it was armed; otherwise
    // the input handle takes that slot, so the number of handles waited on has no gap.
    DWORD count = 1;
    if (state_ == State::Showing && frame_timer_ != nullptr) {
      LARGE_INTEGER due{};
      due.QuadPart = -std::max<int64_t>(
          0, std::chrono::duration_cast<std::chrono::nanoseconds>(next_frame_ - now).count() / 100);
      if (SetWaitableTimer(AsHandle(frame_timer_), &due, 0, nullptr, nullptr, FALSE)) count = 2;
    }
    if (keyboard_ && !input_closed_) handles[count++] = AsHandle(input_);
    const DWORD woke = WaitForMultipleObjects(count, handles.data(), FALSE, kIdleWaitMs);
    // A timeout lies outside the range tested, and slot 0 needs no action because the next turn
    // starts with the request. Comparing handles tells input from the timer, as either may be in
    // slot 1.
    if (woke >= WAIT_OBJECT_0 + 1 && woke < WAIT_OBJECT_0 + count &&
        handles[woke - WAIT_OBJECT_0] == AsHandle(input_)) {
      ReadInput();
    }
  }
}

bool ConsoleDisplay::HandleRequest() {
  Request request = Request::None;
  {
    std::lock_guard lock(mutex_);
    // Taken out under the lock, so each request is served once.
    request = std::exchange(request_, Request::None);
  }
  switch (request) {
    case Request::None:
      return true;
    case Request::Quit:
      return false;
    case Request::TextMode:
      // Each new mode request may try once more to enlarge the window. The reply comes from
      // CheckSize, or later, when the prompt ends.
      asked_to_grow_ = false;
      CheckSize();
      return true;
    case Request::FinalFrame:
      if (state_ == State::Showing) DrawIfDue(steady_clock::now(), true);
      // Answered even when no frame was drawn, so that the show thread does not sit out its whole
      // limit.
      Reply(Answer::Done);
      return true;
    case Request::Key:
      // No key could ever arrive in these cases, so the wait is answered at once.
      if (!keyboard_ || input_closed_ || stop_.requested()) {
        Reply(Answer::Done);
      } else {
        waiting_for_key_ = true;
      }
      return true;
  }
  return true;
}

// Ends a wait for a key and the size prompt when a stop came or the input failed. Each state is
// cleared before its reply, so calling this every turn after a stop answers only once.
void ConsoleDisplay::ReleaseWaiters() {
  if (waiting_for_key_) {
    waiting_for_key_ = false;
    Reply(Answer::Done);
  }
  if (state_ == State::Prompting) {
    state_ = State::Idle;
    Reply(Answer::GaveUp);
  }
}

void ConsoleDisplay::ReadInput() {
  std::array<INPUT_RECORD, kInputBatch> records{};
  DWORD available = 0;
  if (!GetNumberOfConsoleInputEvents(AsHandle(input_), &available)) {
    // Run stops waiting on the handle from here on.
    input_closed_ = true;
    ReleaseWaiters();
    return;
  }
  // ReadConsoleInputW blocks while the queue is empty, which would hold up frames and requests.
  if (available == 0) return;
  DWORD read = 0;
  if (!ReadConsoleInputW(AsHandle(input_), records.data(), kInputBatch, &read)) {
    input_closed_ = true;
    ReleaseWaiters();
    return;
  }
  // Dragging a window border queues many size events; they are folded into one check after the
  // whole batch.
  bool resized = false;
  for (DWORD i = 0; i < read; ++i) {
    const INPUT_RECORD& record = records[i];
    if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
      resized = true;
    } else if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) {
      const Key key = KeyOf(record.Event.KeyEvent, keys_);
      // A held key may arrive as one record with a count: 3 acts three times, and 0 is taken as
      // one press. The decoder is fed only once per record.
      for (WORD n = 0; n < std::max<WORD>(record.Event.KeyEvent.wRepeatCount, 1); ++n) {
        HandleKey(key);
      }
    }
  }
  if (resized) {
    if (state_ == State::Prompting) {
      CheckSize();
    } else if (state_ == State::Showing) {
      // Once showing, a window made too small does not bring the prompt back; the picture is only
      // placed and drawn anew.
      size_ = WindowSize();
      full_redraw_ = true;
    }
  }
}

void ConsoleDisplay::HandleKey(Key key) {
  if (key == Key::None) return;
  // Comes before the Quit test: any key, q and Escape included, ends this wait without requesting
  // a stop.
  if (waiting_for_key_) {
    waiting_for_key_ = false;
    Reply(Answer::Done);
    return;
  }
  if (key == Key::Quit) {
    // Quitting at the prompt is a refusal, not a stop: EnterTextMode reports it as the size error.
    if (state_ == State::Prompting) {
      state_ = State::Idle;
      Reply(Answer::GaveUp);
      return;
    }
    stop_.Request(0);
    return;
  }
  if (state_ == State::Showing && options_.player != nullptr) {
    options_.player->Press(terminal::PlayerKeyOf(key));
  }
}

ConsoleDisplay::Size ConsoleDisplay::WindowSize() const {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(AsHandle(buffer_), &info)) return {};
  // The window's edges are inclusive: columns 0 to 79 are 79 - 0 + 1 = 80.
  const Size window{info.srWindow.Right - info.srWindow.Left + 1,
                    info.srWindow.Bottom - info.srWindow.Top + 1};
  // The buffer is kept the window's size, as an alternate screen is: nothing scrolls.
  if (info.dwSize.X != window.columns || info.dwSize.Y != window.rows) {
    SMALL_RECT origin{0, 0, static_cast<SHORT>(window.columns - 1),
                      static_cast<SHORT>(window.rows - 1)};
    // The window moves to the origin first, since a buffer cannot be cut smaller than the window
    // it holds. A window at columns 10 to 89 goes to 0 to 79 before the buffer becomes 80 wide.
    SetConsoleWindowInfo(AsHandle(buffer_), TRUE, &origin);
    SetConsoleScreenBufferSize(
        AsHandle(buffer_), {static_cast<SHORT>(window.columns), static_cast<SHORT>(window.rows)});
  }
  return window;
}

void ConsoleDisplay::TryToGrow(Size needed) {
  // The window and the buffer to the size the show needs, where the screen and the font leave
  // room (conhost; Windows Terminal keeps its window as it is).
  const COORD largest = GetLargestConsoleWindowSize(AsHandle(buffer_));
  if (largest.X < needed.columns || largest.Y < needed.rows) return;
  // Grows only the side that is short: a window of 120 by 20 for a need of 80 by 25 becomes 120 by
  // 25.
  const SHORT columns = static_cast<SHORT>(std::max(size_.columns, needed.columns));
  const SHORT rows = static_cast<SHORT>(std::max(size_.rows, needed.rows));
  // The buffer goes first here, the reverse of WindowSize, because a window may not be larger than
  // its buffer.
  SetConsoleScreenBufferSize(AsHandle(buffer_), {columns, rows});
  SMALL_RECT window{0, 0, static_cast<SHORT>(columns - 1), static_cast<SHORT>(rows - 1)};
  SetConsoleWindowInfo(AsHandle(buffer_), TRUE, &window);
  // Read back rather than assumed, as the console may refuse either call.
  size_ = WindowSize();
}

// Settles a mode request in one of three ways: it fits and the show starts, it does not and the
// prompt goes up, or without a keyboard it fails at once. Also run again from the prompt whenever
// the size changes.
void ConsoleDisplay::CheckSize() {
  const Size needed = NeededSize();
  size_ = WindowSize();
  // Reads size_ afresh at each call, so the second test sees what TryToGrow achieved.
  const auto fits = [&] { return size_.columns >= needed.columns && size_.rows >= needed.rows; };
  if (!fits() && !asked_to_grow_) {
    asked_to_grow_ = true;
    grow_until_ = steady_clock::now() + kGrowRetry;
    TryToGrow(needed);
  }
  if (fits()) {
    state_ = State::Showing;
    full_redraw_ = true;
    // Makes the first frame due now, so it is offered for drawing before the show thread is let go
    // on.
    next_frame_ = steady_clock::now();
    DrawIfDue(next_frame_, false);
    Reply(Answer::Fits);
    return;
  }
  if (keyboard_ && !input_closed_) {
    // No reply here: the show thread stays blocked in Ask until the window fits, the user quits, a
    // stop comes or the input fails.
    state_ = State::Prompting;
    DrawPrompt(needed);
    return;
  }
  state_ = State::Idle;
  Reply(Answer::TooSmall);
}

void ConsoleDisplay::Clear() {
  const DWORD cells = static_cast<DWORD>(std::max(0, size_.columns * size_.rows));
  DWORD written = 0;
  FillConsoleOutputCharacterW(AsHandle(buffer_), L' ', cells, {0, 0}, &written);
  FillConsoleOutputAttribute(AsHandle(buffer_), 0, cells, {0, 0}, &written);
}

void ConsoleDisplay::DrawPrompt(Size needed) {
  Clear();
  const std::array<std::string, 4> lines = {
      "The console has " + terminal::SizeText({size_.columns, size_.rows}) + " cells;",
      "the show needs " + terminal::SizeText({needed.columns, needed.rows}) + ".",
      "Make the window larger or the font smaller,",
      "or press q to quit.",
  };
  // Light grey on black, as a console starts.
  constexpr WORD kPromptAttribute = 7;
  // Lines that do not fit the height are left out, and each is cut to one less than the width: 20
  // columns leave 19 characters.
  for (std::size_t row = 0; row < lines.size() && static_cast<int>(row) < size_.rows; ++row) {
    const std::wstring text =
        WidenAnsi(lines[row].substr(0, static_cast<std::size_t>(std::max(0, size_.columns - 1))));
    DWORD written = 0;
    const COORD at{0, static_cast<SHORT>(row)};
    WriteConsoleOutputCharacterW(AsHandle(buffer_), text.c_str(), static_cast<DWORD>(text.size()),
                                 at, &written);
    FillConsoleOutputAttribute(AsHandle(buffer_), kPromptAttribute, static_cast<DWORD>(text.size()),
                               at, &written);
  }
}

void ConsoleDisplay::DrawIfDue(SteadyTime now, bool final_frame) {
  if (state_ != State::Showing) return;
  if (!final_frame && now < next_frame_) return;
  if (!final_frame) {
    // Frame times that went by while the console was busy with the one before.
    const auto late = now - next_frame_;
    // Frame times stay on their grid. Late by 2.5 periods, two frames count as skipped and
    // next_frame_ moves on by three, half a period ahead of now; late by less than one, none is
    // skipped and it moves by one.
    if (late >= kFramePeriod) {
      frames_skipped_ += static_cast<uint64_t>(late / kFramePeriod);
    }
    next_frame_ += kFramePeriod * (late / kFramePeriod + 1);
  }
  // The gate, the blink and the calm rule, as every display has them.
  const FramePresenter::Outcome outcome = presenter_.Next();
  // Returns with full_redraw_ still set, so a redraw owed after a resize happens at the next frame
  // let through.
  if (outcome == FramePresenter::Outcome::Held) return;
  if (outcome == FramePresenter::Outcome::Unchanged && !full_redraw_) return;
  const machine::CellBytes& cells = presenter_.cells();
  const BlinkPhase phase = presenter_.phase();
  // The picture may have moved within the window, and writing it covers only its own cells; the
  // rest would keep old ones.
  if (full_redraw_) Clear();
  std::array<CHAR_INFO, machine::kScreenColumns * machine::kScreenRows> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The screen's bytes come in pairs, character then attribute.
    const terminal::VisibleCell cell = terminal::Visible(cells[2 * i], cells[2 * i + 1], phase);
    out[i].Char.UnicodeChar = static_cast<WCHAR>(kCp437ToUnicode[cell.character]);
    out[i].Attributes = ConsoleAttribute(cell);
  }
  const terminal::ScreenOrigin origin = terminal::OriginIn({size_.columns, size_.rows});
  SMALL_RECT region{static_cast<SHORT>(origin.column_offset), static_cast<SHORT>(origin.row_offset),
                    static_cast<SHORT>(origin.column_offset + machine::kScreenColumns - 1),
                    static_cast<SHORT>(origin.row_offset + machine::kScreenRows - 1)};
  // The region is passed by address because the call writes back the part it really filled,
  // clipped to the buffer.
  if (WriteConsoleOutputW(AsHandle(buffer_), out.data(),
                          {machine::kScreenColumns, machine::kScreenRows}, {0, 0}, &region)) {
    ++frames_drawn_;
    bytes_sent_ += sizeof out;
  }
  presenter_.Presented();
  full_redraw_ = false;
}

void ConsoleDisplay::FollowPause() {
  if (options_.player == nullptr) return;
  const bool paused = options_.player->paused();
  // The title is set only when the pause state changes, not on every turn of the loop.
  if (paused == title_says_paused_) return;
  title_says_paused_ = paused;
  if (paused) {
    SetConsoleTitleW(kPausedTitle);
  } else if (!saved_title_.empty()) {
    SetConsoleTitleW(saved_title_.c_str());
  }
}

}  // namespace platform::console
