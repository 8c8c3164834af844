#include "platform/terminal/frame_flow.h"

#include <algorithm>

namespace platform::terminal {

void FrameFlow::DropOldest() {
  first_ = (first_ + 1) % kMostUnanswered;
  --unanswered_;
}

bool FrameFlow::MayDraw(Time now, std::optional<int> queued_bytes) {
  if (mode_ != Mode::Silent && unanswered_ == kMostUnanswered) {
    if (mode_ == Mode::Unknown && now - Oldest() >= kSilence) {
      // Nothing answers: the pty's queue and the writer are all there is to go by.
      mode_ = Mode::Silent;
      unanswered_ = 0;
    } else if (mode_ == Mode::Answering && now - Oldest() >= kLostAnswer) {
      DropOldest();
    } else {
      return false;
    }
  }
  if (mode_ == Mode::Silent) return !queued_bytes || *queued_bytes <= kMostQueuedBytes;
  return true;
}

bool FrameFlow::Sent(Time now) {
  if (mode_ == Mode::Silent) return false;
  if (unanswered_ == kMostUnanswered) DropOldest();  // drawn past the limit: a forced frame
  sent_at_[(first_ + unanswered_) % kMostUnanswered] = now;
  ++unanswered_;
  return true;
}

void FrameFlow::Answered(Time now) {
  if (mode_ == Mode::Silent) return;  // late after all: still not to be waited for
  mode_ = Mode::Answering;
  if (unanswered_ == 0) return;  // one given up as lost
  longest_round_trip_ = std::max(longest_round_trip_, now - Oldest());
  DropOldest();
}

void FrameFlow::Restart() {
  unanswered_ = 0;
  first_ = 0;
  if (mode_ == Mode::Answering) mode_ = Mode::Unknown;
}

}  // namespace platform::terminal
