/*
 * Turns the show's events into lines of tab-separated text, gathered in one buffer and written out
 * in large pieces. Each event handler appends a whole line and then checks the buffer's size, so a
 * write falls between lines of the trace. The first failed write is remembered: later text is
 * dropped, and Exit, called last, writes what remains and reports that failure.
 */
#include "app/trace_writer.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <span>

#include "platform/output_file.h"

namespace app {
namespace {

constexpr std::size_t kFlushBytes = 1 << 16;

}  // namespace

TraceWriter::TraceWriter(std::FILE* out, const machine::TextScreen& screen, std::string name)
    : out_(out), screen_(screen), name_(std::move(name)) {
  // Room for the line that crosses the threshold: 65,535 bytes waiting plus a screen line of some
  // 16,000 hex digits still fits in 131,072 without reallocating.
  buffer_.reserve(kFlushBytes * 2);
  buffer_ += "show-trace\t1\n";
}

TraceWriter::~TraceWriter() = default;

void TraceWriter::Number(int64_t value) {
  // The longest int64_t takes 20 characters with its sign, so to_chars cannot run out of room and
  // its error code needs no check.
  std::array<char, 24> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  buffer_.append(digits.data(), result.ptr);
}

void TraceWriter::Write() {
  // Emptied even after a failure, or the buffer would grow until the run ends.
  if (write_error_ != 0) {
    buffer_.clear();
    return;
  }
  const int fd = fileno(out_);
  int error = 0;
  if (stop_ != nullptr && fd >= 0) {
    // Past the stream's buffer, which is then never used: a write into a pipe that its reader
    // does not drain waits beside the stop, not in the kernel (platform::WriteAll).
    error = platform::WriteAll(
        fd, std::span(reinterpret_cast<const uint8_t*>(buffer_.data()), buffer_.size()), stop_);
  } else if (std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size()) {
    // A failure that leaves errno at 0 must still be recorded as nonzero, since 0 means no
    // failure.
    error = errno != 0 ? errno : EIO;
  }
  if (error != 0) {
    write_error_ = error;
    if (stop_ != nullptr) stop_->Request(stop_status_);
  }
  buffer_.clear();
}

void TraceWriter::FlushIfFull() {
  if (buffer_.size() >= kFlushBytes) Write();
}

void TraceWriter::OnPlay(int64_t now_cycles, std::string_view music) {
  buffer_ += "play\t";
  Number(now_cycles);
  buffer_ += '\t';
  buffer_ += music;
  buffer_ += '\n';
  FlushIfFull();
}

void TraceWriter::OnRecord(const machine::ToneRecord& record) {
  buffer_ += "tone\t";
  Number(record.start_cycles);
  buffer_ += '\t';
  Number(record.pitch_hz);
  buffer_ += '\t';
  Number(record.duration_ticks);
  buffer_ += '\n';
  FlushIfFull();
}

void TraceWriter::OnMilestone(int act, show::Milestone milestone, uint64_t draws) {
  static constexpr std::string_view kHex = "0123456789abcdef";
  buffer_ += "screen\tact";
  Number(act);
  buffer_ += milestone == show::Milestone::SceneEnd ? "-scene\t" : "-fade\t";
  Number(static_cast<int64_t>(draws));
  buffer_ += '\t';
  for (const uint8_t byte : screen_.Cells()) {
    // High half first: the byte 0x1F becomes "1f".
    buffer_ += kHex[byte >> 4];
    buffer_ += kHex[byte & 0xF];
  }
  buffer_ += '\n';
  FlushIfFull();
}

void TraceWriter::OnJump(const Jump& jump) {
  // The records sounding at the target were traced when the simulated machine queued them.
  buffer_ += "jump\t";
  Number(jump.from_cycles);
  buffer_ += '\t';
  Number(jump.to_cycles);
  buffer_ += '\n';
  FlushIfFull();
}

platform::Result<> TraceWriter::Exit(int code) {
  buffer_ += "exit\t";
  Number(code);
  buffer_ += '\n';
  Write();
  // Text that fwrite left in the stream may fail only here; an earlier error is kept.
  if (std::fflush(out_) != 0 && write_error_ == 0) write_error_ = errno != 0 ? errno : EIO;
  if (write_error_ == ECANCELED) {
    return platform::Error{"cannot write " + name_ +
                           ": its reader took nothing until the run was stopped"};
  }
  if (write_error_ != 0) {
    return platform::Error{"cannot write " + name_ + ": " + std::strerror(write_error_)};
  }
  return {};
}

}  // namespace app
