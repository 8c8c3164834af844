#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/terminal/size_negotiation.h"

namespace platform::terminal {

// What the show thread asks of the terminal thread, one thing at a time, and waits for (Quit
// excepted): the request and the answer are under one mutex, a byte on the wake-up pipe tells
// the terminal thread to look.
enum class Request : uint8_t { None, TextMode, FinalFrame, Key, Quit };
enum class Answer : uint8_t { None, Fits, TooSmall, GaveUp, Done };

struct Asked {
  Request request = Request::None;
  TerminalSize needed{};  // TextMode's size
};

// The answer and the terminal's size when it was given.
struct Answered {
  Answer answer = Answer::None;
  TerminalSize size{};
};

class TerminalRequests {
 public:
  // Before the terminal thread starts.
  void SetWakeFd(int wake_write_fd) { wake_write_fd_ = wake_write_fd; }

  // Show thread: asks and waits for the answer, `limit` at most when given.
  Answered Ask(Request request, TerminalSize needed = {},
               std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    std::unique_lock lock(mutex_);
    asked_ = {request, needed};
    answer_ = Answer::None;
    Wake();
    const auto answered = [this] { return answer_ != Answer::None; };
    if (limit) {
      answered_.wait_for(lock, *limit, answered);
    } else {
      answered_.wait(lock, answered);
    }
    return {std::exchange(answer_, Answer::None), answer_size_};
  }
  // Show thread: the terminal thread is to end; nothing is awaited.
  void Quit() {
    {
      std::lock_guard lock(mutex_);
      asked_ = {Request::Quit, {}};
    }
    Wake();
  }

  // Terminal thread: the request waiting, if any, taken.
  Asked Take() {
    std::lock_guard lock(mutex_);
    const Asked taken = asked_;
    asked_.request = Request::None;
    return taken;
  }
  void Reply(Answer answer, TerminalSize size) {
    {
      std::lock_guard lock(mutex_);
      answer_ = answer;
      answer_size_ = size;
    }
    answered_.notify_all();
  }

 private:
  void Wake() const {
    const char what = 'M';
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t written = write(wake_write_fd_, &what, 1);
  }

  int wake_write_fd_ = -1;
  std::mutex mutex_;
  std::condition_variable answered_;
  Asked asked_{};
  Answer answer_ = Answer::None;
  TerminalSize answer_size_{};
};

}  // namespace platform::terminal
