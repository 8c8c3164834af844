#include "platform/terminal/frame_flow.h"

#include <algorithm>

namespace platform::terminal {

void FrameFlow::DropOldest() {
  first_ = (first_ + 1) % kMostUnansweredUpdates;
  --unanswered_;
}

bool FrameFlow::MayDraw(Time now, std::optional<int> queued_bytes) {
  if (mode_ != Mode::Silent && unanswered_ >= most_unanswered()) {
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

bool FrameFlow::Sent(Time now, std::size_t bytes) {
  if (mode_ == Mode::Silent) return false;
  // Drawn past the limit (a forced frame), or the limit has shrunk (the budget lifted).
  while (unanswered_ >= most_unanswered()) DropOldest();
  sent_at_[(first_ + unanswered_) % kMostUnansweredUpdates] = now;
  sent_bytes_[(first_ + unanswered_) % kMostUnansweredUpdates] = bytes;
  ++unanswered_;
  return true;
}

void FrameFlow::Heard(std::chrono::steady_clock::duration round_trip) {
  quickest_round_trip_ = std::min(quickest_round_trip_.value_or(round_trip), round_trip);
  if (!last_answer_ && round_trip >= kNearRoundTrip) budget_bytes_ = kFirstBudgetBytes;
}

namespace {

std::size_t Doubled(std::size_t budget_bytes) {
  return budget_bytes >= FrameFlow::kEnoughBytes / 2 ? kWholeFrame : 2 * budget_bytes;
}

}  // namespace

void FrameFlow::Answered(Time now) {
  if (mode_ == Mode::Silent) return;  // late after all: still not to be waited for
  mode_ = Mode::Answering;
  if (unanswered_ == 0) return;  // one given up as lost
  const auto round_trip = now - Oldest();
  longest_round_trip_ = std::max(longest_round_trip_, round_trip);
  quickest_round_trip_ = std::min(quickest_round_trip_.value_or(round_trip), round_trip);
  // On an idle link the answer comes the quickest round trip after the frame plus its time on
  // the link; behind the frame before, that time starts once the one before was answered.
  Time on_link_from = Oldest() + *quickest_round_trip_;
  if (last_answer_) on_link_from = std::max(on_link_from, *last_answer_);
  const auto on_link = now - on_link_from;
  const std::size_t bytes = sent_bytes_[first_];
  if (on_link >= kMeasurable) {
    const double sample =
        static_cast<double>(bytes) / std::chrono::duration<double>(on_link).count();
    // Averaged over the last few answers: an answer held up on the way (the show's thread,
    // sshd, answers bunched in one packet) makes the next frame's time look short, and such a
    // sample alone would double the budget (through ssh at 20 kB/s: bytes half a second late).
    const double rate = rate_ ? *rate_ + (sample - *rate_) * kRateWeight : sample;
    rate_ = rate;
    const auto fits =
        static_cast<std::size_t>(rate * std::chrono::duration<double>(kUpdateTime).count());
    budget_bytes_ = std::max(kLeastBudgetBytes, std::min(Doubled(budget_bytes_), fits));
  } else if (budget_bytes_ != kWholeFrame && 2 * bytes >= budget_bytes_ &&
             round_trip - *quickest_round_trip_ < kMeasurable) {
    // Through as quickly as the link's quickest round trip, with the budget put to the test:
    // it may grow. (Not an answer that merely came on the heels of the one before, as answers
    // bunched on the way back do: its frame waited.)
    budget_bytes_ = Doubled(budget_bytes_);
  }
  last_answer_ = now;
  DropOldest();
}

void FrameFlow::Restart() {
  unanswered_ = 0;
  last_answer_.reset();
  first_ = 0;
  if (mode_ == Mode::Answering) mode_ = Mode::Unknown;
}

}  // namespace platform::terminal
