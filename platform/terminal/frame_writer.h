#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/display.h"

namespace platform::terminal {

// What a call to write the bytes under way left behind.
enum class Flush : uint8_t {
  Done,     // all of them are out, or the output has gone and they never will be
  Waiting,  // the terminal takes no more for now (EAGAIN): the rest goes out once it has room
};

// The bytes on their way to a non-blocking output, one batch at a time, and what went out.
// A batch is a frame (rendered cells) or control bytes (take-over, prompt, resize request);
// bytes sent while a batch is under way join it. A frame counts as drawn only once all of it
// is out. A write that fails other than EAGAIN or EINTR means the terminal has gone: the batch
// is dropped and nothing is sent from then on.
//
// Terminal thread, or whoever owns the output; the counters may be read from any thread.
class FrameWriter {
 public:
  explicit FrameWriter(int output_fd) : output_fd_(output_fd) {}
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // Control bytes: they start a batch that is not a frame, or join the one under way.
  void Send(std::string_view bytes);
  // A frame's bytes: taken from `frame` (left empty, holding an earlier buffer's memory, so a
  // steady show allocates nothing). A batch under way becomes part of the frame.
  void SendFrame(std::string& frame);
  // Writes as much of the batch as the output takes now.
  Flush WriteSome();
  // Waits up to `limit` for the batch to go out.
  Flush Drain(std::chrono::milliseconds limit);
  // Drops what is left of the batch, as if it had gone out; not counted as drawn.
  void Discard();
  // A frame time has passed while the batch was still going out: a frame skipped, if the
  // batch is one.
  void FrameTimePassed();
  // A frame time has passed while the terminal had not yet answered for the frames before
  // (FrameFlow): a frame that waited for the terminal.
  void FrameWaited() { frames_waited_.fetch_add(1, std::memory_order_relaxed); }
  // Bytes that went to the output by another way (the restoring bytes).
  void CountSentElsewhere(std::size_t bytes);

  bool busy() const { return !pending_.empty(); }
  bool broken() const { return broken_; }
  int fd() const { return output_fd_; }
  DisplayCounters counters() const;

 private:
  enum class Batch : uint8_t { Control, Frame };

  void Finish();

  int output_fd_;
  std::string pending_{};  // the batch under way; empty when there is none
  std::size_t sent_ = 0;   // how much of it is out
  Batch batch_ = Batch::Control;
  bool broken_ = false;

  std::atomic<uint64_t> frames_drawn_ = 0;
  std::atomic<uint64_t> frames_skipped_ = 0;
  std::atomic<uint64_t> frames_waited_ = 0;
  std::atomic<uint64_t> bytes_sent_ = 0;
};

}  // namespace platform::terminal
