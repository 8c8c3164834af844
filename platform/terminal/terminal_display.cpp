/*
 * Runs the show thread's half of the terminal: it checks that the output can be drawn on, takes it
 * over, starts the thread that runs TerminalLoop, and hands that thread requests. Size checks, the
 * final frame and key waits block in TerminalRequests until the loop replies. The take-over and
 * the writer are used here only before that thread starts or after it is joined, apart from the
 * counters. Restoring ends the thread first, then gives the terminal back.
 */
#include "platform/terminal/terminal_display.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "machine/fatal_error.h"
#include "platform/terminal/capabilities.h"

namespace platform::terminal {
namespace {

using namespace std::chrono_literals;

// A terminal that takes nothing cannot hold the end of the show for longer.
constexpr auto kFinalFrameLimit = 1000ms;

std::string SetTextModeCall() {
  return "SetTextMode(" + std::to_string(machine::kScreenColumns) + ", " +
         std::to_string(machine::kScreenRows) + ")";
}

TerminalChoices Choose(const TerminalOptions& options) {
  // The environment and terminfo are read only where the options leave something to choose.
  TerminalFacts facts;
  if (!options.color_depth || !options.charset || !options.resize_request) {
    facts = ReadTerminalFacts(options.output_fd);
  }
  // An explicit depth is passed in as a fact, so the chooser sees it, while charset and resize
  // simply override its result below.
  facts.colors_chosen = options.color_depth;
  TerminalChoices chosen = ChooseForTerminal(facts);
  chosen.charset = options.charset.value_or(chosen.charset);
  chosen.resize = options.resize_request.value_or(chosen.resize);
  return chosen;
}

}  // namespace

TerminalDisplay::TerminalDisplay(const machine::TextScreen& screen, StopSignal& stop,
                                 TerminalOptions options)
    : stop_(stop),
      options_(options),
      chosen_(Choose(options)),
      takeover_(options.input_fd, options.output_fd),
      writer_(options.output_fd),
      loop_(screen, stop, options, chosen_, takeover_, writer_, requests_) {}

TerminalDisplay::~TerminalDisplay() {
  Restore();
}

// ---- The show thread ----

void TerminalDisplay::Open() {
  if (lifetime_ != Lifetime::New) return;
  // Set before the checks, so an Open() that throws is not tried again: a later call returns at
  // once, which is why EnterTextMode() tests the output itself.
  lifetime_ = Lifetime::Open;
  keyboard_ = isatty(options_.input_fd) == 1 ? Keyboard::Present : Keyboard::Absent;
  output_is_terminal_ = isatty(options_.output_fd) == 1;
  // Told before anything else opens (the sound, the terminal's thread): the show cannot be
  // drawn here at all.
  if (!output_is_terminal_) {
    throw machine::FatalError(machine::kIllegalFunctionCall,
                              SetTextModeCall() +
                                  ": standard output is not a terminal (--trace FILE, --record "
                                  "DIR or --window play without one)");
  }
  if (!chosen_.can_draw) {
    const char* term = std::getenv("TERM");
    throw machine::FatalError(
        machine::kIllegalFunctionCall,
        SetTextModeCall() + ": the terminal (TERM=" + (term != nullptr ? term : "") +
            ") cannot put the cursor where a cell is (--trace FILE, --record DIR or --window "
            "play without one)");
  }

  int wake[2] = {-1, -1};
  // Non-blocking, so a write to a full pipe fails instead of stalling its caller; close-on-exec
  // keeps both ends out of programs started later.
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw machine::FatalError(
        machine::kIllegalFunctionCall,
        std::string("terminal: cannot make a pipe (pipe2): ") + std::strerror(errno));
  }
  wake_read_fd_ = wake[0];
  wake_write_fd_ = wake[1];
  requests_.SetWakeFd(wake_write_fd_);
  takeover_.Open(keyboard_, wake_write_fd_);
  // Sent ahead of Prepare(), whose questions to the terminal must follow the take-over bytes.
  writer_.Send(takeover_.TakeOverBytes());
  loop_.Prepare(keyboard_, wake_read_fd_);
  try {
    thread_ = std::thread(&TerminalLoop::Run, &loop_);
  } catch (const std::system_error& error) {
    // No thread to be had (a process limit): the terminal goes back as it was found.
    writer_.CountSentElsewhere(takeover_.GiveBack());
    takeover_.Close();
    throw machine::FatalError(machine::kIllegalFunctionCall,
                              std::string("terminal: cannot start the terminal's thread: ") +
                                  std::strerror(error.code().value()));
  }
}

void TerminalDisplay::EnterTextMode(int columns, int rows) {
  Open();
  const std::string call =
      "SetTextMode(" + std::to_string(columns) + ", " + std::to_string(rows) + ")";
  if (!output_is_terminal_) {
    throw machine::FatalError(machine::kIllegalFunctionCall,
                              call + ": standard output is not a terminal");
  }
  const Answered answered = requests_.Ask(Request::TextMode, {columns, rows});
  if (answered.answer == Answer::Fits) return;
  // Ctrl-C or a signal at the prompt ends the show as it would anywhere else: no error.
  if (const std::optional<int> status = stop_.requested()) throw StopRequested{*status};
  // The loop replies GaveUp for q at the prompt and also when a stop releases the waiter; the stop
  // has been ruled out above, so this was the user's key.
  if (answered.answer == Answer::GaveUp) gave_up_at_prompt_ = true;
  throw machine::FatalError(machine::kIllegalFunctionCall, call + TooSmallText(answered.size));
}

void TerminalDisplay::ShowFinalFrame() {
  // The answer is ignored because the terminal is restored either way; without a running thread
  // nobody would reply.
  if (thread_.joinable())
    static_cast<void>(requests_.Ask(Request::FinalFrame, {}, kFinalFrameLimit));
  Restore();
}

bool TerminalDisplay::CanWaitForKey() const {
  return lifetime_ == Lifetime::Open && keyboard_ == Keyboard::Present && output_is_terminal_ &&
         !gave_up_at_prompt_ && thread_.joinable();
}

void TerminalDisplay::WaitForKey() {
  // No limit is passed: the loop also answers when a stop is requested or the terminal goes away.
  if (CanWaitForKey()) static_cast<void>(requests_.Ask(Request::Key));
}

DisplayCounters TerminalDisplay::counters() const {
  DisplayCounters counters = writer_.counters();
  counters.large_transitions = loop_.large_transitions();
  return counters;
}

void TerminalDisplay::Restore() {
  if (lifetime_ != Lifetime::Open) return;
  lifetime_ = Lifetime::Restored;
  if (thread_.joinable()) {
    requests_.Quit();
    // Joined before anything is given back, since the loop still drains its output (500 ms) and
    // reads late answers (1000 ms) after Quit.
    thread_.join();
  }
  if (!output_is_terminal_) return;
  writer_.CountSentElsewhere(takeover_.GiveBack());
  takeover_.Close();
  // Closed last, because the requests and the take-over were both handed the write end. The ends
  // are still -1 if Open() threw before making the pipe.
  for (int* fd : {&wake_read_fd_, &wake_write_fd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

}  // namespace platform::terminal
