#include "platform/terminal/terminal_display.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "machine/fatal_error.h"
#include "platform/terminal/sequences.h"

namespace platform::terminal {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

// How long a terminal asked to grow gets to do so; those that can, do it within a few
// milliseconds.
constexpr auto kResizeWait = 250ms;
// The frame under way may take this long to leave when the terminal is given back.
constexpr auto kDrainLimit = 500ms;

std::string_view Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view{} : std::string_view{value};
}

// The codeset of the user's locale, read without changing the program's own locale.
std::string LocaleCodeset() {
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return "";
  std::string codeset = nl_langinfo_l(CODESET, locale);
  freelocale(locale);
  return codeset;
}

std::string SizeText(TerminalSize size) {
  return std::to_string(size.columns) + " x " + std::to_string(size.rows);
}

[[noreturn]] void CannotServe(const std::string& what) {
  throw machine::FatalError(machine::kIllegalFunctionCall,
                            "terminal: " + what + ": " + std::strerror(errno));
}

}  // namespace

TerminalDisplay::TerminalDisplay(const machine::TextScreen& screen, StopSignal& stop,
                                 TerminalOptions options)
    : screen_(screen), stop_(stop), options_(options) {
  depth_ = options_.color_depth.value_or(ComputeColorSupport(Getenv("TERM"), Getenv("COLORTERM")));
  charset_ = options_.charset.value_or(ChooseCharset(LocaleCodeset()));
}

TerminalDisplay::~TerminalDisplay() {
  Restore();
}

DisplayCounters TerminalDisplay::counters() const {
  return {frames_drawn_.load(std::memory_order_relaxed),
          frames_skipped_.load(std::memory_order_relaxed),
          bytes_sent_.load(std::memory_order_relaxed)};
}

TerminalSize TerminalDisplay::QuerySize() const {
  winsize size{};
  if (ioctl(options_.output_fd, TIOCGWINSZ, &size) != 0 &&
      (!input_is_terminal_ || ioctl(options_.input_fd, TIOCGWINSZ, &size) != 0)) {
    return {};
  }
  return {size.ws_col, size.ws_row};
}

std::string TerminalDisplay::RestoreBytes() const {
  std::string bytes;
  bytes += kCancelSequence;
  bytes += kEndSynchronized;
  bytes += kResetColors;
  bytes += kAutoWrapOn;
  bytes += kShowCursor;
  bytes += kLeaveAlternateScreen;
  if (resize_asked_) bytes += ResizeRequest(original_size_.columns, original_size_.rows);
  return bytes;
}

void TerminalDisplay::Open() {
  if (opened_) return;
  opened_ = true;
  input_is_terminal_ = isatty(options_.input_fd) == 1;
  output_is_terminal_ = isatty(options_.output_fd) == 1;
  // Nothing to take over: EnterTextMode says so.
  if (!output_is_terminal_) return;

  int wake[2] = {-1, -1};
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) CannotServe("cannot make a pipe");
  wake_read_fd_ = wake[0];
  shared_.wake_fd = wake[1];
  shared_.output_fd = options_.output_fd;
  shared_.input_fd = input_is_terminal_ ? options_.input_fd : -1;
  shared_.termios_fd = input_is_terminal_ ? options_.input_fd : options_.output_fd;
  if (tcgetattr(shared_.termios_fd, &shared_.saved_termios) != 0) {
    CannotServe("cannot read the terminal settings");
  }
  shared_.saved_output_flags = fcntl(options_.output_fd, F_GETFL);
  if (input_is_terminal_) shared_.saved_input_flags = fcntl(options_.input_fd, F_GETFL);
  original_size_ = QuerySize();
  shared_.SetRestoreBytes(RestoreBytes());

  // Attached first: from the moment the terminal is taken, any way out gives it back.
  rescue_ = MakeTerminalRescue(shared_);
  SignalHandling::Attach(rescue_);
  TakeOver();
  blink_epoch_ = steady_clock::now();
  thread_ = std::thread(&TerminalDisplay::Run, this);
}

void TerminalDisplay::ApplyRawMode() {
  termios raw = shared_.saved_termios;
  // Keys one by one and unechoed; Ctrl-C and Ctrl-Z stay signals, and NOFLSH keeps them from
  // throwing away the frame under way, which would leave the terminal out of step with what
  // the renderer believes it shows. Ctrl-S and Ctrl-Q are keys, not a pause of the output.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);
  raw.c_lflag |= ISIG | NOFLSH;
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(shared_.termios_fd, TCSANOW, &raw);
}

void TerminalDisplay::TakeOver() {
  shared_.terminal_taken.store(true);
  ApplyRawMode();
  // Non-blocking, so a terminal that cannot take a frame never holds the terminal thread.
  fcntl(options_.output_fd, F_SETFL, shared_.saved_output_flags | O_NONBLOCK);
  if (input_is_terminal_) fcntl(options_.input_fd, F_SETFL, shared_.saved_input_flags | O_NONBLOCK);
  std::string bytes;
  bytes += kEnterAlternateScreen;
  bytes += kHideCursor;
  bytes += kAutoWrapOff;
  if (resize_asked_) bytes += ResizeRequest(needed_columns_, needed_rows_);
  Send(bytes);
  shown_.Forget();
  redraw_in_full_ = true;
}

void TerminalDisplay::GiveBack() {
  RestoreTerminal(shared_);
  bytes_sent_.fetch_add(shared_.restore_view().size(), std::memory_order_relaxed);
  shared_.terminal_taken.store(false);
}

void TerminalDisplay::WakeThread() const {
  const char what = 'M';
  [[maybe_unused]] const ssize_t written = write(shared_.wake_fd, &what, 1);
}

void TerminalDisplay::EnterTextMode(int columns, int rows) {
  Open();
  const std::string call =
      "SetTextMode(" + std::to_string(columns) + ", " + std::to_string(rows) + ")";
  if (!output_is_terminal_) {
    throw machine::FatalError(machine::kIllegalFunctionCall,
                              call + ": standard output is not a terminal");
  }
  std::unique_lock lock(mutex_);
  needed_columns_ = columns;
  needed_rows_ = rows;
  text_mode_requested_ = true;
  answer_ = Answer::None;
  WakeThread();
  answered_.wait(lock, [this] { return answer_ != Answer::None; });
  const Answer answer = std::exchange(answer_, Answer::None);
  if (answer == Answer::Fits) return;
  if (answer == Answer::GaveUp) gave_up_at_prompt_ = true;
  throw machine::FatalError(machine::kIllegalFunctionCall,
                            call + " on a terminal of " + SizeText(answer_size_) + " cells, " +
                                SizeText({columns, rows}) + " needed");
}

void TerminalDisplay::ShowFinalFrame() {
  if (thread_.joinable()) {
    std::unique_lock lock(mutex_);
    final_frame_requested_ = true;
    answer_ = Answer::None;
    WakeThread();
    // A terminal that takes nothing cannot hold the end of the show for long.
    answered_.wait_for(lock, 1s, [this] { return answer_ == Answer::Done; });
    answer_ = Answer::None;
  }
  Restore();
}

bool TerminalDisplay::CanWaitForKey() const {
  return opened_ && !restored_ && input_is_terminal_ && output_is_terminal_ &&
         !gave_up_at_prompt_ && thread_.joinable();
}

void TerminalDisplay::WaitForKey() {
  if (!CanWaitForKey()) return;
  std::unique_lock lock(mutex_);
  key_requested_ = true;
  answer_ = Answer::None;
  WakeThread();
  answered_.wait(lock, [this] { return answer_ == Answer::Done; });
  answer_ = Answer::None;
}

void TerminalDisplay::Restore() {
  if (!opened_ || restored_) return;
  restored_ = true;
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      quit_requested_ = true;
    }
    WakeThread();
    thread_.join();
  }
  if (!output_is_terminal_) return;
  GiveBack();
  SignalHandling::Detach();
  close(wake_read_fd_);
  close(shared_.wake_fd);
  wake_read_fd_ = -1;
  shared_.wake_fd = -1;
}

// ---- The terminal thread ----

void TerminalDisplay::Reply(Answer answer) {
  {
    std::lock_guard lock(mutex_);
    answer_ = answer;
    answer_size_ = size_;
  }
  answered_.notify_all();
}

void TerminalDisplay::Send(std::string_view bytes) {
  if (output_broken_) return;
  if (pending_.empty()) pending_is_frame_ = false;
  pending_ += bytes;
}

void TerminalDisplay::WriteSome() {
  while (pending_sent_ < pending_.size()) {
    const ssize_t n =
        write(options_.output_fd, pending_.data() + pending_sent_, pending_.size() - pending_sent_);
    if (n > 0) {
      pending_sent_ += static_cast<std::size_t>(n);
      bytes_sent_.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return;
    } else {
      // The terminal has gone (hung up): nothing more can be shown.
      output_broken_ = true;
      break;
    }
  }
  if (pending_is_frame_ && !output_broken_) frames_drawn_.fetch_add(1, std::memory_order_relaxed);
  pending_.clear();
  pending_sent_ = 0;
  pending_is_frame_ = false;
  if (options_.calm == Calm::On)
    next_frame_ = std::max(next_frame_, steady_clock::now() + kCalmFramePeriod);
  if (awaiting_final_frame_ && final_frame_rendered_) {
    awaiting_final_frame_ = false;
    Reply(Answer::Done);
  }
}

void TerminalDisplay::Drain(std::chrono::milliseconds limit) {
  const auto deadline = steady_clock::now() + limit;
  while (!pending_.empty() && !output_broken_) {
    WriteSome();
    if (pending_.empty()) return;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
    if (left <= 0ms) return;
    pollfd out{options_.output_fd, POLLOUT, 0};
    poll(&out, 1, static_cast<int>(left.count()) + 1);
  }
}

void TerminalDisplay::RenderNow(SteadyTime now, Redraw redraw) {
  screen_.CopyCells(cells_);
  // The one blink rule of every display: two cycles a second, one in two seconds when calm.
  const int64_t elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - blink_epoch_).count();
  const RenderSettings settings = {
      .blink =
          BlinkPhaseAt(elapsed_ms, options_.calm == Calm::On ? kCalmBlinkCycleMs : kBlinkCycleMs),
      .depth = depth_,
      .charset = charset_,
      .size = size_,
      .redraw = redraw_in_full_ ? Redraw::Full : redraw};
  redraw_in_full_ = false;
  frame_missed_ = false;
  next_frame_ = now + (options_.calm == Calm::On
                           ? std::chrono::duration_cast<steady_clock::duration>(kCalmFramePeriod)
                           : std::chrono::duration_cast<steady_clock::duration>(kFramePeriod));
  RenderFrame(shown_, cells_, settings, pending_);
  pending_is_frame_ = !pending_.empty();
  if (pending_.empty()) {
    if (awaiting_final_frame_ && final_frame_rendered_) {
      awaiting_final_frame_ = false;
      Reply(Answer::Done);
    }
    return;
  }
  WriteSome();
}

void TerminalDisplay::DrawPrompt() {
  const std::string lines[] = {
      "The terminal has " + SizeText(size_) + " cells;",
      "the show needs " + SizeText({needed_columns_, needed_rows_}) + ".",
      "Make it larger, or press q to quit.",
  };
  std::string bytes;
  bytes += kBeginSynchronized;
  bytes += kResetColors;
  bytes += kClearScreen;
  // One column short of the edge, so the text never reaches where a wrap could start.
  const auto width = static_cast<std::size_t>(std::max(0, size_.columns - 1));
  for (int row = 1; row <= std::min(size_.rows, 3); ++row) {
    bytes += "\x1b[";
    AppendDecimal(bytes, row);
    bytes += 'H';
    bytes += lines[row - 1].substr(0, width);
  }
  bytes += kEndSynchronized;
  shown_.Forget();
  Send(bytes);
  WriteSome();
}

void TerminalDisplay::CheckSize() {
  const auto now = steady_clock::now();
  size_ = QuerySize();
  if (size_.Holds(needed_columns_, needed_rows_)) {
    mode_ = Mode::Showing;
    redraw_in_full_ = true;
    next_frame_ = now;
    Reply(Answer::Fits);
    return;
  }
  if (mode_ == Mode::Idle && !resize_asked_) {
    // Many terminals refuse; those that grow send SIGWINCH.
    resize_asked_ = true;
    shared_.SetRestoreBytes(RestoreBytes());
    Send(ResizeRequest(needed_columns_, needed_rows_));
    WriteSome();
    mode_ = Mode::AwaitingResize;
    resize_deadline_ = now + kResizeWait;
    return;
  }
  if (mode_ == Mode::AwaitingResize && now < resize_deadline_) return;
  if (!input_is_terminal_) {
    mode_ = Mode::Idle;
    Reply(Answer::TooSmall);
    return;
  }
  mode_ = Mode::Prompting;
  DrawPrompt();
}

void TerminalDisplay::HandleKey(Key key) {
  if (key == Key::None) return;
  if (awaiting_key_) {
    awaiting_key_ = false;
    Reply(Answer::Done);
    return;
  }
  if (mode_ == Mode::Prompting || mode_ == Mode::AwaitingResize) {
    if (key == Key::Quit) {
      mode_ = Mode::Idle;
      Reply(Answer::GaveUp);
    }
    return;
  }
  if (key == Key::Quit) stop_.Request(0);
}

void TerminalDisplay::InputClosed() {
  // No key will come: whoever waits for one waits no longer.
  input_closed_ = true;
  ReleaseWaiters();
}

void TerminalDisplay::ReleaseWaiters() {
  if (awaiting_key_) {
    awaiting_key_ = false;
    Reply(Answer::Done);
  } else if (mode_ == Mode::Prompting || mode_ == Mode::AwaitingResize) {
    mode_ = Mode::Idle;
    Reply(Answer::GaveUp);
  }
}

void TerminalDisplay::Suspend() {
  if (suspended_) return;
  Drain(kDrainLimit);
  pending_.clear();
  pending_sent_ = 0;
  GiveBack();
  suspended_ = true;
  if (shared_.continue_count.load() == shared_.continue_count_at_suspend.load()) {
    SignalHandling::StopProcessForSuspend();
  }
  Resume();
}

void TerminalDisplay::Resume() {
  // Still in the background (continued with bg): the terminal is not ours to take. The next
  // SIGCONT (fg) comes back here.
  const pid_t foreground = tcgetpgrp(shared_.termios_fd);
  if (foreground >= 0 && foreground != getpgrp()) return;
  if (suspended_) {
    suspended_ = false;
    TakeOver();
  } else {
    // Stopped from outside: whoever had the terminal meanwhile may have changed it.
    ApplyRawMode();
    shown_.Forget();
    redraw_in_full_ = true;
  }
  next_frame_ = steady_clock::now();
  size_ = QuerySize();
  if (mode_ == Mode::Prompting) DrawPrompt();
}

void TerminalDisplay::HandleWake(char what) {
  switch (what) {
    case kWakeResize:
      if (mode_ == Mode::Showing) {
        const TerminalSize size = QuerySize();
        if (size != size_) {
          size_ = size;
          redraw_in_full_ = true;
          next_frame_ = steady_clock::now();
        }
      } else if (mode_ == Mode::Prompting || mode_ == Mode::AwaitingResize) {
        CheckSize();
      }
      return;
    case kWakeSuspend:
      Suspend();
      return;
    case kWakeContinue:
      Resume();
      return;
    case kWakeStop:
      ReleaseWaiters();
      return;
    default:
      return;
  }
}

bool TerminalDisplay::HandleRequests() {
  bool text_mode = false;
  bool final_frame = false;
  bool key = false;
  {
    std::lock_guard lock(mutex_);
    if (quit_requested_) return false;
    text_mode = std::exchange(text_mode_requested_, false);
    final_frame = std::exchange(final_frame_requested_, false);
    key = std::exchange(key_requested_, false);
  }
  if (text_mode) CheckSize();
  if (final_frame) {
    if (mode_ == Mode::Showing && !suspended_ && !output_broken_) {
      awaiting_final_frame_ = true;
      final_frame_rendered_ = false;
    } else {
      Reply(Answer::Done);
    }
  }
  if (key) {
    if (stop_.requested() || output_broken_) {
      Reply(Answer::Done);
    } else {
      awaiting_key_ = true;
    }
  }
  return true;
}

int TerminalDisplay::PollTimeoutMs(SteadyTime now) const {
  std::optional<SteadyTime> wake_at;
  const auto consider = [&wake_at](SteadyTime t) { wake_at = wake_at ? std::min(*wake_at, t) : t; };
  if (mode_ == Mode::Showing && !suspended_ && !output_broken_) consider(next_frame_);
  if (mode_ == Mode::AwaitingResize) consider(resize_deadline_);
  if (keys_.waiting_for_more()) consider(escape_deadline_);
  if (!wake_at) return -1;
  if (*wake_at <= now) return 0;
  // Rounded up, so the wait never ends just before the moment it waits for.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*wake_at - now).count());
}

void TerminalDisplay::Run() {
  while (HandleRequests()) {
    auto now = steady_clock::now();
    if (mode_ == Mode::AwaitingResize && now >= resize_deadline_) CheckSize();
    if (keys_.waiting_for_more() && now >= escape_deadline_) HandleKey(keys_.Timeout());
    if (mode_ == Mode::Showing && !suspended_ && !output_broken_) {
      if (pending_.empty()) {
        if (awaiting_final_frame_ && !final_frame_rendered_) {
          final_frame_rendered_ = true;
          RenderNow(now, Redraw::Changes);
        } else if (now >= next_frame_ || (frame_missed_ && options_.calm == Calm::Off)) {
          // On time, or at once after a frame the terminal was slow to take: the newest cells.
          RenderNow(now, Redraw::Changes);
        }
      } else if (now >= next_frame_) {
        // The terminal is still taking the last frame: this one is dropped, and the newest
        // cells go out as soon as it is done.
        if (pending_is_frame_) frames_skipped_.fetch_add(1, std::memory_order_relaxed);
        frame_missed_ = true;
        next_frame_ = now + kFramePeriod;
      }
    }

    pollfd fds[3] = {{wake_read_fd_, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLOUT, 0}};
    if (input_is_terminal_ && !input_closed_ && !suspended_) fds[1].fd = options_.input_fd;
    if (!pending_.empty() && !output_broken_) fds[2].fd = options_.output_fd;
    now = steady_clock::now();
    if (poll(fds, 3, PollTimeoutMs(now)) < 0) continue;  // EINTR: a signal; look again

    if ((fds[0].revents & POLLIN) != 0) {
      char wakes[64];
      const ssize_t n = read(wake_read_fd_, wakes, sizeof wakes);
      for (ssize_t i = 0; i < n; ++i) HandleWake(wakes[i]);
    }
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !suspended_) {
      uint8_t input[256];
      const ssize_t n = read(options_.input_fd, input, sizeof input);
      for (ssize_t i = 0; i < n; ++i) HandleKey(keys_.Feed(input[i]));
      if (n > 0 && keys_.waiting_for_more()) {
        escape_deadline_ =
            steady_clock::now() + std::chrono::milliseconds(KeyDecoder::kEscapeWaitMs);
      }
      if (n == 0) InputClosed();
    }
    if ((fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) WriteSome();
  }
  Drain(kDrainLimit);
}

}  // namespace platform::terminal
