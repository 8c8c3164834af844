#include "platform/terminal/terminal_takeover.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "machine/fatal_error.h"
#include "platform/terminal/sequences.h"

namespace platform::terminal {
namespace {

// `what` failed just now, with errno telling why.
Error Failed(const char* what) {
  const int error = errno;
  return Error{std::string(what) + ": " + std::strerror(error)};
}

[[noreturn]] void CannotServe(const Error& error) {
  throw machine::FatalError(machine::kIllegalFunctionCall, "terminal: " + error.message);
}

}  // namespace

void TerminalTakeover::Open(Keyboard keyboard, int wake_fd) {
  keyboard_ = keyboard;
  const bool has_keys = keyboard == Keyboard::Present;
  shared_.wake_fd = wake_fd;
  shared_.output_fd = output_fd_;
  shared_.input_fd = has_keys ? input_fd_ : -1;
  shared_.termios_fd = has_keys ? input_fd_ : output_fd_;
  if (tcgetattr(shared_.termios_fd, &shared_.saved_termios) != 0) {
    CannotServe(Failed("cannot read the terminal settings (tcgetattr)"));
  }
  shared_.saved_output_flags = fcntl(output_fd_, F_GETFL);
  if (shared_.saved_output_flags < 0) {
    CannotServe(Failed("cannot read the output's file flags (fcntl F_GETFL)"));
  }
  if (has_keys) {
    shared_.saved_input_flags = fcntl(input_fd_, F_GETFL);
    if (shared_.saved_input_flags < 0) {
      CannotServe(Failed("cannot read the input's file flags (fcntl F_GETFL)"));
    }
  }
  original_size_ = QuerySize();
  size_now_ = original_size_;

  // Attached first: from the moment the terminal is taken, any way out gives it back. No
  // restoring bytes yet: none of the take-over's bytes has been sent.
  rescue_ = MakeTerminalRescue(shared_);
  SignalHandling::Attach(rescue_);
  attached_ = true;
  shared_.terminal_taken.store(true);
  Result<> taken = ApplyRawMode();
  if (taken) taken = SetFileFlags();
  if (!taken) {
    Close();
    CannotServe(taken.error());
  }
  shared_.SetRestoreBytes(RestoreBytes());
}

std::string TerminalTakeover::TakeOverBytes() const {
  std::string bytes;
  bytes += kEnterAlternateScreen;
  bytes += kHideCursor;
  bytes += kAutoWrapOff;
  bytes += kPushTitle;
  bytes += ReportingOffBytes();
  if (!palette_restore_.empty()) bytes += SetPaletteBytes();
  if (set_size_back_) bytes += ResizeRequest(grow_to_->columns, grow_to_->rows);
  return bytes;
}

std::string TerminalTakeover::RestoreBytes() const {
  std::string bytes;
  bytes += kCancelSequence;
  bytes += kEndSynchronized;
  bytes += kResetColors;
  // Cleared first: GNU screen with altscreen off (its default) ignores the alternate screen,
  // and would keep the last picture with the prompt mid-way down it.
  bytes += "\x1b[H";
  bytes += kClearScreen;
  bytes += kAutoWrapOn;
  bytes += kShowCursor;
  bytes += kLeaveAlternateScreen;
  bytes += checked_entry_restore_;
  bytes += palette_restore_;
  bytes += reporting_on_;
  bytes += kPopTitle;
  if (SetsSizeBack()) bytes += ResizeRequest(original_size_.columns, original_size_.rows);
  return bytes;
}

Result<> TerminalTakeover::TakeOverAgain() {
  shared_.terminal_taken.store(true);
  PLATFORM_TRY(ApplyRawMode());
  return SetFileFlags();
}

Result<> TerminalTakeover::ApplyRawMode() const {
  termios raw = shared_.saved_termios;
  // Keys one by one and unechoed; Ctrl-C and Ctrl-Z stay signals, and NOFLSH keeps them from
  // throwing away the frame under way, which would leave the terminal out of step with what
  // the renderer believes it shows. Ctrl-S and Ctrl-Q are keys, not a pause of the output.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);
  raw.c_lflag |= ISIG | NOFLSH;
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(shared_.termios_fd, TCSANOW, &raw) != 0) {
    return Failed("cannot set the terminal's modes (tcsetattr)");
  }
  return {};
}

Result<> TerminalTakeover::SetFileFlags() const {
  // Non-blocking, so a terminal that cannot take a frame never holds the terminal thread.
  if (fcntl(output_fd_, F_SETFL, shared_.saved_output_flags | O_NONBLOCK) != 0) {
    return Failed("cannot make the output non-blocking (fcntl F_SETFL)");
  }
  if (keyboard_ == Keyboard::Present &&
      fcntl(input_fd_, F_SETFL, shared_.saved_input_flags | O_NONBLOCK) != 0) {
    return Failed("cannot make the input non-blocking (fcntl F_SETFL)");
  }
  return {};
}

void TerminalTakeover::Answered(const TerminalAnswers& answers) {
  reporting_on_ = answers.ReportingOnBytes();
  shared_.SetRestoreBytes(RestoreBytes());
}

void TerminalTakeover::CheckingPalette() {
  checked_entry_restore_ = CheckedEntryRestoreBytes(TerminalAnswers{});
  shared_.SetRestoreBytes(RestoreBytes());
}

std::string TerminalTakeover::UseShowPalette(const TerminalAnswers& answers) {
  checked_entry_restore_.clear();
  palette_restore_ = RestorePaletteBytes(answers);
  shared_.SetRestoreBytes(RestoreBytes());
  return SetPaletteBytes();
}

std::string TerminalTakeover::KeepOwnPalette(const TerminalAnswers& answers) {
  if (checked_entry_restore_.empty()) return {};
  checked_entry_restore_.clear();
  shared_.SetRestoreBytes(RestoreBytes());
  return CheckedEntryRestoreBytes(answers);
}

std::string TerminalTakeover::AskToGrow(TerminalSize needed) {
  grow_to_ = needed;
  // Set back to the size it has now, not the one found at take-over: a terminal may grow by
  // itself meanwhile.
  original_size_ = size_now_;
  return ResizeRequest(needed.columns, needed.rows);
}

void TerminalTakeover::GrewAsAsked() {
  grown_ = true;
  shared_.SetRestoreBytes(RestoreBytes());
}

void TerminalTakeover::SizeNow(TerminalSize size) {
  size_now_ = size;
  if (grown_) shared_.SetRestoreBytes(RestoreBytes());
}

std::size_t TerminalTakeover::GiveBack(Wait wait) {
  if (!shared_.terminal_taken.load()) return 0;
  // The size as it is now, should a resize not have been read yet.
  if (grown_) SizeNow(QuerySize());
  set_size_back_ = SetsSizeBack();
  // Standard error is often the same terminal, and shares the output's non-blocking flag: the
  // line is tried once while it is still set, so a stalled terminal cannot hold the end.
  const int wait_ms = wait == Wait::AtEnd ? kRestoreWaitAtEndMs : kRestoreWaitFromHandlerMs;
  const int error_flags = fcntl(STDERR_FILENO, F_GETFL);
  const bool restored = RestoreTerminal(shared_, wait_ms);
  if (!restored && wait == Wait::AtEnd && error_flags >= 0) {
    fcntl(STDERR_FILENO, F_SETFL, error_flags | O_NONBLOCK);
    [[maybe_unused]] const ssize_t written =
        write(STDERR_FILENO, kRecoveryLine.data(), kRecoveryLine.size());
    fcntl(STDERR_FILENO, F_SETFL, error_flags);
  }
  shared_.terminal_taken.store(false);
  return shared_.restore_view().size();
}

void TerminalTakeover::StopUnlessContinued() const {
  if (shared_.continue_count.load() == shared_.continue_count_at_suspend.load()) {
    SignalHandling::StopProcessForSuspend();
  }
}

bool TerminalTakeover::InForeground() const {
  const pid_t foreground = tcgetpgrp(shared_.termios_fd);
  return foreground < 0 || foreground == getpgrp();
}

TerminalSize TerminalTakeover::QuerySize() const {
  winsize size{};
  if (ioctl(output_fd_, TIOCGWINSZ, &size) != 0 &&
      (keyboard_ == Keyboard::Absent || ioctl(input_fd_, TIOCGWINSZ, &size) != 0)) {
    return {};
  }
  return {size.ws_col, size.ws_row};
}

void TerminalTakeover::Close() {
  GiveBack();
  if (attached_) SignalHandling::Detach();
  attached_ = false;
}

}  // namespace platform::terminal
