#include "platform/terminal/terminal_loop.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <utility>

#include "platform/terminal/sequences.h"
#include "platform/terminal/terminal_signals.h"

namespace platform::terminal {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

// The frame under way may take this long to leave when the terminal is given back.
constexpr auto kDrainLimit = 500ms;
constexpr auto kFrameStep =
    std::chrono::duration_cast<steady_clock::duration>(kTerminalFramePeriod);
// Answers to questions sent just before the end (a status request after the last frames) may
// take a slow link's round trip to come: read here, they never reach the shell as typed text.
constexpr auto kLastAnswersWait = 1000ms;
// A terminal that went away without a hangup (the program in a session of its own, its terminal
// closed) ends the show as a hangup would.
constexpr int kTerminalGoneStatus = 128 + SIGHUP;

}  // namespace

TerminalLoop::TerminalLoop(const machine::TextScreen& screen, StopSignal& stop,
                           const TerminalOptions& options, const TerminalChoices& chosen,
                           TerminalTakeover& takeover, FrameWriter& writer,
                           TerminalRequests& requests)
    : stop_(stop),
      options_(options),
      chosen_(chosen),
      takeover_(takeover),
      writer_(writer),
      requests_(requests),
      depth_(chosen.depth),
      presenter_(screen, options.frame_clock != nullptr ? *options.frame_clock : steady_clock_,
                 options.calm, options.player) {}

void TerminalLoop::Prepare(Keyboard keyboard, int wake_read_fd) {
  keyboard_ = keyboard;
  wake_read_fd_ = wake_read_fd;
  link_ = TerminalLink(keyboard, options_.color_depth, chosen_.depth);
  const std::string questions = link_.Ask(steady_clock::now());
  if (!questions.empty()) takeover_.CheckingPalette();
  writer_.Send(questions);
  presenter_.Begin();
}

void TerminalLoop::SettleIfAnswered(SteadyTime now) {
  if (settled_ || !link_.Settled(now)) return;
  settled_ = true;
  const ColorPlan plan = link_.plan();
  depth_ = plan.depth;
  takeover_.Answered(link_.answers());
  // The palette changed by the questions is the show's now, or given back at once.
  const std::string palette = plan.show_palette ? takeover_.UseShowPalette(link_.answers())
                                                : takeover_.KeepOwnPalette(link_.answers());
  if (!palette.empty()) {
    writer_.Send(palette);
    WriteSome();
  }
  if (wait_ == Wait::TextMode && state_ == State::Idle) CheckSize();
}

void TerminalLoop::AwaitAnswers(std::chrono::milliseconds limit) {
  if (keyboard_ == Keyboard::Absent || input_closed_) return;
  const auto deadline = steady_clock::now() + limit;
  while ((link_.flow().unanswered() > 0 || !link_.Settled(steady_clock::now())) &&
         link_.flow().mode() != FrameFlow::Mode::Silent) {
    const auto now = steady_clock::now();
    if (now >= deadline) return;
    pollfd in{options_.input_fd, POLLIN, 0};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    if (poll(&in, 1, static_cast<int>(left)) <= 0) return;
    uint8_t input[256];
    const ssize_t n = read(options_.input_fd, input, sizeof input);
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      static_cast<void>(keys_.Feed(input[i]));
      if (!keys_.reply().empty()) link_.Take(keys_.reply(), steady_clock::now());
    }
  }
}

// ---- Requests, keys and signals ----

void TerminalLoop::Reply(Answer answer) {
  wait_ = Wait::Nothing;
  requests_.Reply(answer, size_);
}

bool TerminalLoop::HandleRequests() {
  const auto [request, needed] = requests_.Take();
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

void TerminalLoop::HandleKey(Key key) {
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

void TerminalLoop::FollowPause() {
  // The title is changed only where it can be given back: a terminal with a title stack.
  if (options_.player == nullptr || writer_.broken() || !link_.title_stack()) return;
  const bool paused = options_.player->paused();
  if (paused == title_says_paused_) return;
  title_says_paused_ = paused;
  if (paused) {
    writer_.Send(chosen_.charset == Charset::Utf8 ? kPausedTitleUtf8 : kPausedTitleAscii);
  } else {
    writer_.Send(kPlayingTitle);
  }
  WriteSome();
}

void TerminalLoop::ReleaseWaiters() {
  if (wait_ == Wait::Key) {
    Reply(Answer::Done);
  } else if (wait_ == Wait::TextMode) {
    GiveUpTextMode();
  }
}

void TerminalLoop::GiveUpTextMode() {
  // Suspended, the state to return to is never a size check (see Suspend).
  if (Negotiating()) state_ = State::Idle;
  Reply(Answer::GaveUp);
}

void TerminalLoop::HandleWake(char what) {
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

void TerminalLoop::CheckSize() {
  const auto now = steady_clock::now();
  // Checked once the answers are in: the screen's size among them.
  if (!settled_) return;
  size_ = takeover_.QuerySize();
  takeover_.SizeNow(size_);
  switch (DecideSize({.size = size_,
                      .needed = needed_,
                      .screen = link_.screen_cells(),
                      .grow_deadline = grow_deadline_,
                      .now = now,
                      .keyboard = keyboard_,
                      .resize = chosen_.resize})) {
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

void TerminalLoop::Suspend() {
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

void TerminalLoop::Resume() {
  // Still in the background (continued with bg): the terminal is not ours to take. The next
  // SIGCONT (fg) comes back here.
  if (!takeover_.InForeground()) return;
  if (state_ == State::Suspended) {
    state_ = resume_to_;
    // A failure here has no one to hear of it: the show goes on (keys may echo), and giving
    // the terminal back restores the settings as found all the same.
    static_cast<void>(takeover_.TakeOverAgain());
    writer_.Send(takeover_.TakeOverBytes());
    // Status requests sent before may never be answered.
    link_.Restart();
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

// ---- Frames ----

void TerminalLoop::WriteSome() {
  if (writer_.WriteSome() == Flush::Done) AllOut();
}

void TerminalLoop::AllOut() {
  // The frame is on the terminal once its last byte has left.
  if (!writer_.broken()) presenter_.Presented();
  if (writer_.broken()) {
    if (state_ == State::Showing) state_ = State::OutputGone;
    TerminalGone();
  }
  if (wait_ == Wait::FinalFrameGoingOut) Reply(Answer::Done);
}

void TerminalLoop::TerminalGone() {
  if (!stop_.requested()) stop_.Request(kTerminalGoneStatus);
  ReleaseWaiters();
}

void TerminalLoop::DrawIfDue(SteadyTime now) {
  if (!writer_.busy()) {
    if (wait_ == Wait::FinalFrameToDraw) {
      // Held by the calm rule, it is tried again at the next frame time.
      if (RenderNow(now) == Rendered::Held) return;
      wait_ = Wait::FinalFrameGoingOut;
      // Answered once it is all out (AllOut), or now: out already, or nothing changed.
      if (!writer_.busy()) Reply(Answer::Done);
    } else if (now >= schedule_.next || schedule_.missed) {
      if (!link_.MayDraw(now, QueuedOutputBytes(writer_.fd()))) {
        // Two frames are on their way and unanswered: this one waits, and the newest cells go
        // as soon as one is answered.
        if (now >= schedule_.next) {
          writer_.FrameWaited();
          schedule_.next = now + kFrameStep;
        }
        schedule_.missed = true;
        return;
      }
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

TerminalLoop::Rendered TerminalLoop::RenderNow(SteadyTime now) {
  schedule_.missed = false;
  schedule_.next = now + kFrameStep;
  // The gate, the blink and the calm rule: what the terminal is to show now.
  const FramePresenter::Outcome outcome = presenter_.Next();
  if (outcome == FramePresenter::Outcome::Held) return Rendered::Held;
  // Nothing changed and the terminal shows all it was to show: no bytes to make. An update that
  // left rows behind (a slow link's budget) is followed by the next until they are all shown.
  if (outcome == FramePresenter::Outcome::Unchanged && schedule_.redraw == Redraw::Changes &&
      !shown_.behind) {
    return Rendered::Unchanged;
  }
  const RenderSettings settings = {.blink = presenter_.phase(),
                                   .depth = depth_,
                                   .charset = chosen_.charset,
                                   .size = size_,
                                   .redraw = std::exchange(schedule_.redraw, Redraw::Changes),
                                   .budget_bytes = link_.budget_bytes()};
  RenderFrame(shown_, presenter_.cells(), settings, frame_);
  if (frame_.empty()) {
    presenter_.Presented();
    return Rendered::Unchanged;
  }
  // The final frame asks nothing: its answer could only come once the terminal is given back.
  if (wait_ != Wait::FinalFrameToDraw) frame_ += link_.Sent(now, frame_.size());
  writer_.SendFrame(frame_);
  WriteSome();
  return Rendered::Sent;
}

int TerminalLoop::PollTimeoutMs(SteadyTime now) const {
  std::optional<SteadyTime> wake_at;
  const auto consider = [&wake_at](SteadyTime t) { wake_at = wake_at ? std::min(*wake_at, t) : t; };
  if (state_ == State::Showing) consider(schedule_.next);
  if (state_ == State::AwaitingResize && grow_deadline_) consider(*grow_deadline_);
  if (keys_.waiting_for_more()) consider(escape_deadline_);
  if (!settled_) {
    if (const auto deadline = link_.settle_deadline()) consider(*deadline);
  }
  if (!wake_at) return -1;
  if (*wake_at <= now) return 0;
  // Rounded up, so the wait never ends just before the moment it waits for.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*wake_at - now).count());
}

void TerminalLoop::ReadKeys() {
  uint8_t input[256];
  const ssize_t n = read(options_.input_fd, input, sizeof input);
  if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
    // The terminal has gone: a terminal in raw mode reads nothing (0) only once its other
    // side is closed, or fails (EIO). No key will come, whoever waits for one waits no
    // longer, and there is nobody to show the show to.
    input_closed_ = true;
    TerminalGone();
    return;
  }
  const auto now = steady_clock::now();
  for (ssize_t i = 0; i < n; ++i) {
    HandleKey(keys_.Feed(input[i]));
    if (!keys_.reply().empty()) link_.Take(keys_.reply(), now);
  }
  if (keys_.waiting_for_more()) {
    escape_deadline_ = steady_clock::now() + std::chrono::milliseconds(KeyDecoder::kEscapeWaitMs);
  }
}

void TerminalLoop::Run() {
  while (HandleRequests()) {
    auto now = steady_clock::now();
    SettleIfAnswered(now);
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
      ReadKeys();
    }
    if ((fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) WriteSome();
  }
  writer_.Drain(kDrainLimit);
  AwaitAnswers(kLastAnswersWait);
}

}  // namespace platform::terminal
