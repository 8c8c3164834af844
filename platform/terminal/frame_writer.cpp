/*
 * Moves queued bytes to a non-blocking descriptor. Send and SendFrame only add to pending_;
 * WriteSome pushes it out, advancing sent_, and Drain repeats that, polling between tries, until a
 * deadline. Once the batch is out or the output has failed, Finish counts a completed frame and
 * Discard resets the state for the next batch.
 */
#include "platform/terminal/frame_writer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace platform::terminal {

using namespace std::chrono_literals;

void FrameWriter::Send(std::string_view bytes) {
  if (broken_ || bytes.empty()) return;
  if (pending_.empty()) batch_ = Batch::Control;
  pending_ += bytes;
}

void FrameWriter::SendFrame(std::string& frame) {
  if (broken_ || frame.empty()) {
    frame.clear();
    return;
  }
  // With nothing pending, sent_ is 0, so the buffers can trade places; otherwise appending keeps
  // sent_ valid for the bytes already out.
  if (pending_.empty()) {
    pending_.swap(frame);
  } else {
    pending_ += frame;
  }
  frame.clear();
  batch_ = Batch::Frame;
}

Flush FrameWriter::WriteSome() {
  while (sent_ < pending_.size() && !broken_) {
    const ssize_t n = write(output_fd_, pending_.data() + sent_, pending_.size() - sent_);
    if (n > 0) {
      sent_ += static_cast<std::size_t>(n);
      bytes_sent_.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return Flush::Waiting;
    } else {
      // The terminal has gone (hung up, closed): nothing more can be shown.
      broken_ = true;
    }
  }
  // Also reached after a failed write, where broken_ keeps the dropped frame from being counted.
  Finish();
  return Flush::Done;
}

Flush FrameWriter::Drain(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (WriteSome() == Flush::Done) return Flush::Done;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return Flush::Waiting;
    pollfd out{output_fd_, POLLOUT, 0};
    // The time left was cut to whole milliseconds, so 3.7 ms polls for 4 instead of waking early
    // at 3. Whatever ends the wait, the next WriteSome finds out the output's state.
    poll(&out, 1, static_cast<int>(left.count()) + 1);
  }
}

void FrameWriter::Discard() {
  pending_.clear();
  sent_ = 0;
  batch_ = Batch::Control;
}

void FrameWriter::FrameTimePassed() {
  if (busy() && batch_ == Batch::Frame) frames_skipped_.fetch_add(1, std::memory_order_relaxed);
}

void FrameWriter::CountSentElsewhere(std::size_t bytes) {
  bytes_sent_.fetch_add(bytes, std::memory_order_relaxed);
}

DisplayCounters FrameWriter::counters() const {
  return {.frames_drawn = frames_drawn_.load(std::memory_order_relaxed),
          .frames_skipped = frames_skipped_.load(std::memory_order_relaxed),
          .bytes_sent = bytes_sent_.load(std::memory_order_relaxed),
          .frames_waited = frames_waited_.load(std::memory_order_relaxed)};
}

void FrameWriter::Finish() {
  // This test must come before Discard, which clears pending_ and batch_.
  if (batch_ == Batch::Frame && !broken_ && !pending_.empty()) {
    frames_drawn_.fetch_add(1, std::memory_order_relaxed);
  }
  Discard();
}

}  // namespace platform::terminal
