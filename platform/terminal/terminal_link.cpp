#include "platform/terminal/terminal_link.h"

#include <sys/ioctl.h>

namespace platform::terminal {

TerminalLink::TerminalLink(Keyboard keyboard, std::optional<ColorDepth> user_depth,
                           ColorDepth environment_depth)
    : keyboard_(keyboard),
      user_depth_(user_depth),
      environment_depth_(environment_depth),
      // Nothing can be heard without a keyboard: the pty's queue and the writes pace the frames.
      flow_(keyboard == Keyboard::Present ? FrameFlow::Mode::Unknown : FrameFlow::Mode::Silent) {}

std::string TerminalLink::Ask(Time now) {
  if (keyboard_ == Keyboard::Absent || asked_at_) return {};
  asked_at_ = now;
  return ProbeBytes();
}

void TerminalLink::Take(std::string_view reply, Time now) {
  const bool was_complete = answers_.complete();
  if (answers_.Take(reply)) flow_.Answered(now);
  // The take-over's questions end with the device attributes: their round trip tells a near
  // terminal from a distant one before the first frame.
  if (!was_complete && answers_.complete() && asked_at_) flow_.Heard(now - *asked_at_);
}

bool TerminalLink::Settled(Time now) const {
  return !asked_at_ || answers_.complete() || now >= *asked_at_ + kAnswerWait;
}

std::optional<TerminalLink::Time> TerminalLink::settle_deadline() const {
  if (!asked_at_ || answers_.complete()) return std::nullopt;
  return *asked_at_ + kAnswerWait;
}

ColorPlan TerminalLink::plan() const {
  return ChooseColorPlan(user_depth_, environment_depth_, answers_);
}

bool TerminalLink::MayDraw(Time now, std::optional<int> queued_bytes) {
  // A terminal that did not even answer the device attributes will not answer status requests.
  if (asked_at_ && !answers_.complete() && now >= *asked_at_ + kAnswerWait &&
      flow_.mode() == FrameFlow::Mode::Unknown) {
    flow_ = FrameFlow(FrameFlow::Mode::Silent);
  }
  return flow_.MayDraw(now, queued_bytes);
}

std::string_view TerminalLink::Sent(Time now, std::size_t bytes) {
  return flow_.Sent(now, bytes) ? kStatusRequest : std::string_view{};
}

std::optional<int> QueuedOutputBytes(int fd) {
  int queued = 0;
  if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) return std::nullopt;
  return queued;
}

}  // namespace platform::terminal
