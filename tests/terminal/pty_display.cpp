/*
 * Runs a terminal display in-process on a pseudo-terminal and plays the far side of it. A reader
 * thread collects what the display writes from the master side, and sends its answers to the
 * queries found there back through the same master, so they reach the slave as typed keys would.
 * The output and the palette are shared under one mutex; tests get copies, and the waiting methods
 * poll those. The last part joins such a pty to a screen and a display, and compares what was
 * written with the screen's cells.
 */
#include "tests/terminal/pty_display.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <stdexcept>

namespace terminal_test {
namespace {

using namespace std::chrono_literals;
using platform::terminal::TerminalSize;

winsize WindowSize(TerminalSize size) {
  winsize window{};
  window.ws_col = static_cast<unsigned short>(size.columns);
  window.ws_row = static_cast<unsigned short>(size.rows);
  return window;
}

platform::terminal::TerminalOptions OnPty(const Pty& pty, int no_keys_fd, const PtySetup& setup) {
  platform::terminal::TerminalOptions options;
  options.calm = setup.calm;
  options.color_depth = setup.colors;
  options.charset = platform::terminal::Charset::Utf8;
  options.resize_request = setup.resize;
  // Without keys the display reads /dev/null, which is at end of file at once; its output still
  // goes to the pty.
  options.input_fd = setup.keys == Keys::None ? no_keys_fd : pty.slave();
  options.output_fd = pty.slave();
  options.player = setup.player;
  options.frame_clock = setup.frame_clock;
  return options;
}

}  // namespace

Pty::Pty(TerminalSize size) {
  winsize window = WindowSize(size);
  if (openpty(&master_, &slave_, nullptr, nullptr, &window) != 0) {
    throw std::runtime_error("openpty");
  }
  // Started last, since Read() needs master_. If openpty fails, the throw comes before there is a
  // thread to join.
  reader_ = std::thread([this] { Read(); });
}

Pty::~Pty() {
  done_ = true;
  if (reader_.joinable()) reader_.join();
  close(slave_);
  if (master_ >= 0) close(master_);
}

void Pty::Hangup() {
  done_ = true;
  // The reader uses master_ without a lock, so it must have ended before the descriptor is closed
  // and the field overwritten.
  if (reader_.joinable()) reader_.join();
  close(master_);
  // Tells the destructor that the master is closed already.
  master_ = -1;
}

void Pty::Type(std::string_view keys) {
  // A short write fails the test, but ASSERT_EQ returns from Type() only; the caller runs on.
  ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

void Pty::Resize(TerminalSize size) {
  const winsize window = WindowSize(size);
  ioctl(master_, TIOCSWINSZ, &window);
}

std::string Pty::output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

// 15 s: what is waited for comes within a second unless something is wrong, but under
// ThreadSanitizer on a loaded machine a take-over and its first frame once took over 5 s.
bool Pty::WaitFor(const std::function<bool(const std::string&)>& done) const {
  for (auto deadline = std::chrono::steady_clock::now() + 15s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
    // The predicate gets a copy and runs without mutex_ held, so the reader can go on. It is tried
    // before the first sleep: a condition already met returns at once.
    if (done(output())) return true;
  }
  return false;
}

bool Pty::WaitForText(std::string_view text) const {
  return WaitFor([text](const std::string& out) { return out.find(text) != std::string::npos; });
}

void Pty::WaitForQuiet() const {
  std::size_t seen = output().size();
  // Ten equal readings in a row, 20 ms apart, make about 200 ms of quiet; any growth starts the
  // count again. There is no time limit.
  for (int calm = 0; calm < 10; std::this_thread::sleep_for(20ms)) {
    const std::size_t now = output().size();
    calm = now == seen ? calm + 1 : 0;
    seen = now;
  }
}

termios Pty::Settings() const {
  termios settings{};
  tcgetattr(slave_, &settings);
  return settings;
}

void Pty::Read() {
  char buffer[4096];
  // Answers held back by answer_delay_ms_, each with the time it is due.
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> held;
  while (!done_) {
    // Only the front is looked at, so answers keep their order even if the delay is shortened
    // meanwhile. This comes before the pause check: answers that are due go out while reading is
    // paused.
    while (!held.empty() && held.front().first <= std::chrono::steady_clock::now()) {
      [[maybe_unused]] const ssize_t written =
          write(master_, held.front().second.data(), held.front().second.size());
      held.pop_front();
    }
    if (paused_) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    pollfd in{master_, POLLIN, 0};
    // The short timeouts bound how late done_ and paused_ are noticed; with answers held it is 1
    // ms, to send them close to their due time.
    if (poll(&in, 1, held.empty() ? 10 : 1) <= 0) continue;
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) continue;
    std::string answers;
    {
      // Appending and scanning share one lock, as AnswerQuestions() needs; the answers are written
      // later, outside it.
      std::lock_guard lock(mutex_);
      output_.append(buffer, static_cast<std::size_t>(n));
      answers = AnswerQuestions();
    }
    if (!answers.empty()) {
      held.emplace_back(
          std::chrono::steady_clock::now() + std::chrono::milliseconds(answer_delay_ms_.load()),
          std::move(answers));
    }
  }
}

std::array<std::string, 16> Pty::palette() const {
  std::lock_guard lock(mutex_);
  return palette_;
}

std::string Pty::AnswerQuestions() {
  // Read once, so one scan keeps to one mode even if Answer() is called meanwhile.
  const Answers answering = answers_;
  const bool has_palette =
      answering == Answers::WithPalette || answering == Answers::KeepingPalette;
  std::string answers;
  std::size_t at = scanned_;
  for (; (at = output_.find('\x1b', at)) != std::string::npos; ++at) {
    const std::string_view rest = std::string_view(output_).substr(at);
    // As every terminal does: the device attributes and the status report, each once for each
    // request read.
    constexpr std::array<std::string_view, 3> kShort = {"\x1b[c", "\x1b[5n", "\x1b[>0q"};
    // What is left is only the start of a question, such as ESC [ alone: stop here, so that the
    // next read completes it.
    if (std::any_of(kShort.begin(), kShort.end(), [&rest](std::string_view question) {
          return rest.size() < question.size() && question.starts_with(rest);
        })) {
      break;
    }
    // The scan still moves on, so questions passed over now stay unanswered after a later change
    // of mode.
    if (answering == Answers::None) continue;
    if (rest.starts_with("\x1b[c")) answers += "\x1b[?62;22c";
    if (rest.starts_with("\x1b[5n")) answers += "\x1b[0n";
    if (rest.starts_with("\x1b[>0q") && answering == Answers::AsXterm) {
      answers += "\x1bP>|XTerm(388)\x1b\\";
    }
    if (!has_palette || !(rest.starts_with("\x1b]") || rest.starts_with("\x1bP"))) continue;
    // The string ends at BEL or at the ESC of its terminator; the search starts at 1 to pass its
    // own ESC. For ESC ]4;3;? BEL, end is 7 and the body is "4;3;?".
    const std::size_t end = rest.find_first_of("\a\x1b", 1);
    if (end == std::string_view::npos) break;  // the rest of it is still to come
    const std::string_view body = rest.substr(2, end - 2);
    if (body == "$qm" && answering == Answers::KeepingPalette) answers += "\x1bP0$r\x1b\\";
    if (body == "104") palette_ = OwnPalette();
    if (body.starts_with("104;")) palette_.at(std::stoul(std::string(body.substr(4)))) = kOwnEntry;
    if (!body.starts_with("4;")) continue;
    // In "4;3;?" the separator is at 3, giving entry 3 and colour "?", a read-back. Entries must
    // be 0 to 15, as at() throws beyond that.
    const std::size_t separator = body.find(';', 2);
    const std::size_t entry = std::stoul(std::string(body.substr(2, separator - 2)));
    const std::string_view colour = body.substr(separator + 1);
    if (colour == "?") {
      answers += "\x1b]4;" + std::to_string(entry) + ";" + palette_.at(entry) + "\a";
    } else if (answering == Answers::WithPalette) {
      palette_.at(entry) = colour;
    }
  }
  // Either everything is scanned, or the next scan starts again at the ESC of the unfinished
  // sequence.
  scanned_ = at == std::string::npos ? output_.size() : at;
  return answers;
}

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc);
}

PtyDisplay::PtyDisplay(PtySetup setup)
    : no_keys_fd_(setup.keys == Keys::None ? open("/dev/null", O_RDONLY | O_CLOEXEC) : -1),
      pty(setup.size),
      display(screen, stop, OnPty(pty, no_keys_fd_, setup)) {
  // Before the display opens, as in the show.
  if (setup.signals == Signals::Handled) signals.emplace(stop);
  screen.SetDevice(&display);
}

PtyDisplay::~PtyDisplay() {
  // Done while the pty's reader is still running, so what the display writes here is still
  // drained.
  display.Restore();
  if (no_keys_fd_ >= 0) close(no_keys_fd_);
}

void PtyDisplay::Start() {
  display.Open();
  screen.SetTextMode(machine::kScreenColumns, machine::kScreenRows);
}

std::optional<int> PtyDisplay::WaitForStop() const {
  for (int i = 0; i < 100 && !stop.requested(); ++i) std::this_thread::sleep_for(10ms);
  return stop.requested();
}

std::string PtyDisplay::CompareWithScreen(ModelTerminal& terminal) const {
  // Feeds the output from its very beginning, so a model used in an earlier call gets the same
  // bytes again.
  terminal.Feed(pty.output());
  // Given back, the terminal has been cleared: the last picture is the last whole frame.
  if (!terminal.alternate_screen()) terminal.ShowLastFrame();
  return CompareWithCells(terminal, screen.Cells(), platform::terminal::BlinkPhase::Shown,
                          platform::terminal::ColorDepth::TrueColor,
                          platform::terminal::Charset::Utf8);
}

}  // namespace terminal_test
