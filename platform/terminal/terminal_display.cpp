#include "platform/terminal/terminal_display.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "machine/fatal_error.h"
#include "platform/terminal/capabilities.h"
#include "platform/terminal/sequences.h"

namespace platform::terminal {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

// The frame under way may take this long to leave when the terminal is given back.
constexpr auto kDrainLimit = 500ms;
// A terminal that takes nothing cannot hold the end of the show for longer.
constexpr auto kFinalFrameLimit = 1000ms;

constexpr auto kFrameStep = std::chrono::duration_cast<steady_clock::duration>(kFramePeriod);
// A terminal that went away without a hangup (the program in a session of its own, its terminal
// closed) ends the show as a hangup would.
constexpr int kTerminalGoneStatus = 128 + SIGHUP;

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
  facts.colors_chosen = options.color_depth;
  TerminalChoices chosen = ChooseForTerminal(facts);
  chosen.charset = options.charset.value_or(chosen.charset);
  chosen.resize = options.resize_request.value_or(chosen.resize);
  return chosen;
}

}  // namespace

TerminalDisplay::TerminalDisplay(const machine::TextScreen& screen, StopSignal& stop,
                                 TerminalOptions options)
    : screen_(screen),
      stop_(stop),
      options_(options),
      takeover_(options.input_fd, options.output_fd),
      writer_(options.output_fd) {
  const TerminalChoices chosen = Choose(options_);
  depth_ = chosen.depth;
  charset_ = chosen.charset;
  resize_ = chosen.resize;
  can_draw_ = chosen.can_draw;
}

TerminalDisplay::~TerminalDisplay() {
  Restore();
}

// ---- The show thread ----

void TerminalDisplay::Open() {
  if (lifetime_ != Lifetime::New) return;
  lifetime_ = Lifetime::Open;
  keyboard_ = isatty(options_.input_fd) == 1 ? Keyboard::Present : Keyboard::Absent;
  output_is_terminal_ = isatty(options_.output_fd) == 1;
  // Told before anything else opens (the sound, the terminal's thread): the show cannot be
  // drawn here at all.
  if (!output_is_terminal_) {
    throw machine::FatalError(machine::kIllegalFunctionCall,
                              SetTextModeCall() +
                                  ": standard output is not a terminal (over ssh, ask for one: "
                                  "ssh -t; --trace FILE, --record DIR or --window play without "
                                  "one)");
  }
  if (!can_draw_) {
    const char* term = std::getenv("TERM");
    throw machine::FatalError(
        machine::kIllegalFunctionCall,
        SetTextModeCall() + ": the terminal (TERM=" + (term != nullptr ? term : "") +
            ") cannot put the cursor where a cell is (--trace FILE, --record DIR or --window "
            "play without one)");
  }

  int wake[2] = {-1, -1};
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw machine::FatalError(
        machine::kIllegalFunctionCall,
        std::string("terminal: cannot make a pipe (pipe2): ") + std::strerror(errno));
  }
  wake_read_fd_ = wake[0];
  wake_write_fd_ = wake[1];
  takeover_.Open(keyboard_, wake_write_fd_);
  writer_.Send(takeover_.TakeOverBytes());
  blink_epoch_ = steady_clock::now();
  try {
    thread_ = std::thread(&TerminalDisplay::Run, this);
  } catch (const std::system_error& error) {
    // No thread to be had (a process limit): the terminal goes back as it was found.
    writer_.CountSentElsewhere(takeover_.GiveBack());
    takeover_.Close();
    throw machine::FatalError(machine::kIllegalFunctionCall,
                              std::string("terminal: cannot start the terminal's thread: ") +
                                  std::strerror(error.code().value()));
  }
}

TerminalDisplay::Answered TerminalDisplay::Ask(Request request, TerminalSize needed,
                                               std::optional<std::chrono::milliseconds> limit) {
  std::unique_lock lock(mutex_);
  request_ = request;
  requested_size_ = needed;
  answer_ = Answer::None;
  WakeThread();
  const auto answered = [this] { return answer_ != Answer::None; };
  if (limit) {
    answered_.wait_for(lock, *limit, answered);
  } else {
    answered_.wait(lock, answered);
  }
  return {std::exchange(answer_, Answer::None), answer_size_};
}

void TerminalDisplay::WakeThread() const {
  const char what = 'M';
  // A full pipe already holds a wake-up.
  [[maybe_unused]] const ssize_t written = write(wake_write_fd_, &what, 1);
}

void TerminalDisplay::EnterTextMode(int columns, int rows) {
  Open();
  const std::string call =
      "SetTextMode(" + std::to_string(columns) + ", " + std::to_string(rows) + ")";
  if (!output_is_terminal_) {
    throw machine::FatalError(machine::kIllegalFunctionCall,
                              call + ": standard output is not a terminal");
  }
  const Answered answered = Ask(Request::TextMode, {columns, rows});
  if (answered.answer == Answer::Fits) return;
  // Ctrl-C or a signal at the prompt ends the show as it would anywhere else: no error.
  if (const std::optional<int> status = stop_.requested()) throw StopRequested{*status};
  if (answered.answer == Answer::GaveUp) gave_up_at_prompt_ = true;
  throw machine::FatalError(machine::kIllegalFunctionCall, call + TooSmallText(answered.size));
}

void TerminalDisplay::ShowFinalFrame() {
  if (thread_.joinable()) static_cast<void>(Ask(Request::FinalFrame, {}, kFinalFrameLimit));
  Restore();
}

bool TerminalDisplay::CanWaitForKey() const {
  return lifetime_ == Lifetime::Open && keyboard_ == Keyboard::Present && output_is_terminal_ &&
         !gave_up_at_prompt_ && thread_.joinable();
}

void TerminalDisplay::WaitForKey() {
  if (CanWaitForKey()) static_cast<void>(Ask(Request::Key));
}

DisplayCounters TerminalDisplay::counters() const {
  DisplayCounters counters = writer_.counters();
  counters.large_transitions = large_transitions_.load(std::memory_order_relaxed);
  return counters;
}

void TerminalDisplay::Restore() {
  if (lifetime_ != Lifetime::Open) return;
  lifetime_ = Lifetime::Restored;
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      request_ = Request::Quit;
    }
    WakeThread();
    thread_.join();
  }
  if (!output_is_terminal_) return;
  writer_.CountSentElsewhere(takeover_.GiveBack());
  takeover_.Close();
  for (int* fd : {&wake_read_fd_, &wake_write_fd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

// ---- The terminal thread: requests, keys and signals ----

void TerminalDisplay::Reply(Answer answer) {
  wait_ = Wait::Nothing;
  {
    std::lock_guard lock(mutex_);
    answer_ = answer;
    answer_size_ = size_;
  }
  answered_.notify_all();
}

bool TerminalDisplay::HandleRequests() {
  Request request = Request::None;
  TerminalSize needed;
  {
    std::lock_guard lock(mutex_);
    request = std::exchange(request_, Request::None);
    needed = requested_size_;
  }
  switch (request) {
    case Request::None:
      return true;
    case Request::Quit:
      return false;
    case Request::TextMode:
      needed_ = needed;
      wait_ = Wait::TextMode;
      if (state_ != State::Suspended) CheckSize();
      return true;
    case Request::FinalFrame:
      if (state_ == State::Showing) {
        wait_ = Wait::FinalFrameToDraw;
      } else {
        Reply(Answer::Done);
      }
      return true;
    case Request::Key:
      if (stop_.requested() || writer_.broken()) {
        Reply(Answer::Done);
      } else {
        wait_ = Wait::Key;
      }
      return true;
  }
  return true;
}

void TerminalDisplay::HandleKey(Key key) {
  if (key == Key::None) return;
  if (wait_ == Wait::Key) {
    Reply(Answer::Done);
  } else if (Negotiating()) {
    if (key == Key::Quit) GiveUpTextMode();
  } else if (key == Key::Quit) {
    stop_.Request(0);
  } else if (options_.player != nullptr) {
    options_.player->Press(PlayerKeyOf(key));
  }
}

void TerminalDisplay::FollowPause() {
  if (options_.player == nullptr || writer_.broken()) return;
  const bool paused = options_.player->paused();
  if (paused == title_says_paused_) return;
  title_says_paused_ = paused;
  if (paused) {
    writer_.Send(charset_ == Charset::Utf8 ? kPausedTitleUtf8 : kPausedTitleAscii);
  } else {
    writer_.Send(kPlayingTitle);
  }
  WriteSome();
}

void TerminalDisplay::ReleaseWaiters() {
  if (wait_ == Wait::Key) {
    Reply(Answer::Done);
  } else if (wait_ == Wait::TextMode) {
    GiveUpTextMode();
  }
}

void TerminalDisplay::GiveUpTextMode() {
  // Suspended, the state to return to is never a size check (see Suspend).
  if (Negotiating()) state_ = State::Idle;
  Reply(Answer::GaveUp);
}

void TerminalDisplay::HandleWake(char what) {
  switch (what) {
    case kWakeResize:
      if (state_ == State::Showing) {
        const TerminalSize size = takeover_.QuerySize();
        takeover_.SizeNow(size);
        if (size != size_) {
          // Centred anew: every cell of the terminal is drawn again.
          size_ = size;
          schedule_.redraw = Redraw::Full;
          schedule_.next = steady_clock::now();
        }
      } else if (Negotiating()) {
        CheckSize();
      }
      // Suspended: the size is read again on resuming.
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

void TerminalDisplay::CheckSize() {
  const auto now = steady_clock::now();
  size_ = takeover_.QuerySize();
  takeover_.SizeNow(size_);
  switch (DecideSize({.size = size_,
                      .needed = needed_,
                      .grow_deadline = grow_deadline_,
                      .now = now,
                      .keyboard = keyboard_,
                      .resize = resize_})) {
    case SizeDecision::Fits:
      if (state_ == State::AwaitingResize && size_ == needed_) takeover_.GrewAsAsked();
      state_ = writer_.broken() ? State::OutputGone : State::Showing;
      schedule_.redraw = Redraw::Full;
      schedule_.next = now;
      Reply(Answer::Fits);
      return;
    case SizeDecision::AskToGrow:
      grow_deadline_ = now + kGrowWait;
      writer_.Send(takeover_.AskToGrow(needed_));
      WriteSome();
      state_ = State::AwaitingResize;
      return;
    case SizeDecision::KeepWaiting:
      state_ = State::AwaitingResize;
      return;
    case SizeDecision::Prompt:
      state_ = State::Prompting;
      shown_.Forget();
      writer_.Send(PromptScreen(size_, needed_));
      WriteSome();
      return;
    case SizeDecision::Fail:
      state_ = State::Idle;
      Reply(Answer::TooSmall);
      return;
  }
}

void TerminalDisplay::Suspend() {
  if (state_ == State::Suspended) return;
  if (writer_.Drain(kDrainLimit) == Flush::Done) AllOut();
  writer_.Discard();
  writer_.CountSentElsewhere(takeover_.GiveBack());
  // Given back, the title is the one found; resumed, the pause's is set again.
  title_says_paused_ = false;
  // A size check under way is made again on resuming: the terminal may change meanwhile.
  resume_to_ = Negotiating() ? State::Idle : state_;
  state_ = State::Suspended;
  takeover_.StopUnlessContinued();
  Resume();
}

void TerminalDisplay::Resume() {
  // Still in the background (continued with bg): the terminal is not ours to take. The next
  // SIGCONT (fg) comes back here.
  if (!takeover_.InForeground()) return;
  if (state_ == State::Suspended) {
    state_ = resume_to_;
    // A failure here has no one to hear of it: the show goes on (keys may echo), and giving
    // the terminal back restores the settings as found all the same.
    static_cast<void>(takeover_.TakeOverAgain());
    writer_.Send(takeover_.TakeOverBytes());
  } else {
    // Stopped from outside: whoever had the terminal meanwhile may have changed it. Ignored
    // when it fails, as above.
    static_cast<void>(takeover_.ApplyRawMode());
  }
  shown_.Forget();
  schedule_.redraw = Redraw::Full;
  schedule_.next = steady_clock::now();
  size_ = takeover_.QuerySize();
  takeover_.SizeNow(size_);
  if (wait_ == Wait::TextMode) CheckSize();
}

// ---- The terminal thread: frames ----

void TerminalDisplay::WriteSome() {
  if (writer_.WriteSome() == Flush::Done) AllOut();
}

void TerminalDisplay::AllOut() {
  if (writer_.broken()) {
    if (state_ == State::Showing) state_ = State::OutputGone;
    TerminalGone();
  }
  if (wait_ == Wait::FinalFrameGoingOut) Reply(Answer::Done);
}

void TerminalDisplay::TerminalGone() {
  if (!stop_.requested()) stop_.Request(kTerminalGoneStatus);
  ReleaseWaiters();
}

void TerminalDisplay::DrawIfDue(SteadyTime now) {
  if (!writer_.busy()) {
    if (wait_ == Wait::FinalFrameToDraw) {
      // Held by the calm rule, it is tried again at the next frame time.
      if (RenderNow(now) == Rendered::Held) return;
      wait_ = Wait::FinalFrameGoingOut;
      // Answered once it is all out (AllOut), or now: out already, or nothing changed.
      if (!writer_.busy()) Reply(Answer::Done);
    } else if (now >= schedule_.next || schedule_.missed) {
      // On time, or at once after a frame the terminal was slow to take: the newest cells.
      RenderNow(now);
    }
  } else if (now >= schedule_.next) {
    // The terminal is still taking the last frame: this one is dropped, and the newest cells
    // go out as soon as it is done.
    writer_.FrameTimePassed();
    schedule_.missed = true;
    schedule_.next = now + kFrameStep;
  }
}

TerminalDisplay::Rendered TerminalDisplay::RenderNow(SteadyTime now) {
  // While the player hides a jump's screens, the cells shown stay (and blink) as they were.
  static_cast<void>(CopyCellsToShow(screen_, options_.player, cells_));
  // The one blink rule of every display: two cycles a second, one in two seconds when calm.
  const int64_t elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - blink_epoch_).count();
  const BlinkPhase blink =
      BlinkPhaseAt(elapsed_ms, options_.calm == Calm::On ? kCalmBlinkCycleMs : kBlinkCycleMs);
  schedule_.missed = false;
  schedule_.next = now + kFrameStep;
  bool large = false;
  if (options_.calm == Calm::On) {
    const uint64_t before = calm_policy_.large_transitions();
    if (calm_policy_.Consider(sent_cells_, sent_phase_, cells_, blink, elapsed_ms) ==
        CalmPolicy::Verdict::Hold) {
      return Rendered::Held;
    }
    large = calm_policy_.large_transitions() != before;
  } else {
    large = CalmPolicy::TransitionCells(sent_cells_, sent_phase_, cells_, blink) >
            CalmPolicy::kLargeAreaCells;
  }
  const RenderSettings settings = {.blink = blink,
                                   .depth = depth_,
                                   .charset = charset_,
                                   .size = size_,
                                   .redraw = std::exchange(schedule_.redraw, Redraw::Changes)};
  RenderFrame(shown_, cells_, settings, frame_);
  sent_cells_ = cells_;
  sent_phase_ = blink;
  if (frame_.empty()) return Rendered::Unchanged;
  if (large) large_transitions_.fetch_add(1, std::memory_order_relaxed);
  writer_.SendFrame(frame_);
  WriteSome();
  return Rendered::Sent;
}

int TerminalDisplay::PollTimeoutMs(SteadyTime now) const {
  std::optional<SteadyTime> wake_at;
  const auto consider = [&wake_at](SteadyTime t) { wake_at = wake_at ? std::min(*wake_at, t) : t; };
  if (state_ == State::Showing) consider(schedule_.next);
  if (state_ == State::AwaitingResize && grow_deadline_) consider(*grow_deadline_);
  if (keys_.waiting_for_more()) consider(escape_deadline_);
  if (!wake_at) return -1;
  if (*wake_at <= now) return 0;
  // Rounded up, so the wait never ends just before the moment it waits for.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*wake_at - now).count());
}

void TerminalDisplay::Run() {
  while (HandleRequests()) {
    auto now = steady_clock::now();
    if (state_ == State::AwaitingResize && grow_deadline_ && now >= *grow_deadline_) CheckSize();
    if (keys_.waiting_for_more() && now >= escape_deadline_) HandleKey(keys_.Timeout());
    if (state_ == State::Showing) {
      FollowPause();
      DrawIfDue(now);
    }

    const bool reading_keys =
        keyboard_ == Keyboard::Present && !input_closed_ && state_ != State::Suspended;
    pollfd fds[3] = {{wake_read_fd_, POLLIN, 0},
                     {reading_keys ? options_.input_fd : -1, POLLIN, 0},
                     {writer_.busy() ? writer_.fd() : -1, POLLOUT, 0}};
    now = steady_clock::now();
    if (poll(fds, 3, PollTimeoutMs(now)) < 0) continue;  // EINTR: a signal; look again

    if ((fds[0].revents & POLLIN) != 0) {
      char wakes[64];
      const ssize_t n = read(wake_read_fd_, wakes, sizeof wakes);
      for (ssize_t i = 0; i < n; ++i) HandleWake(wakes[i]);
    }
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && state_ != State::Suspended) {
      uint8_t input[256];
      const ssize_t n = read(options_.input_fd, input, sizeof input);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        // The terminal has gone: a terminal in raw mode reads nothing (0) only once its other
        // side is closed, or fails (EIO). No key will come, whoever waits for one waits no
        // longer, and there is nobody to show the show to.
        input_closed_ = true;
        TerminalGone();
        continue;
      }
      for (ssize_t i = 0; i < n; ++i) HandleKey(keys_.Feed(input[i]));
      if (keys_.waiting_for_more()) {
        escape_deadline_ =
            steady_clock::now() + std::chrono::milliseconds(KeyDecoder::kEscapeWaitMs);
      }
    }
    if ((fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) WriteSome();
  }
  writer_.Drain(kDrainLimit);
}

}  // namespace platform::terminal
