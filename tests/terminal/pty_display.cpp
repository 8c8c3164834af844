#include "tests/terminal/pty_display.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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
  options.color_depth = platform::terminal::ColorDepth::TrueColor;
  options.charset = platform::terminal::Charset::Utf8;
  options.resize_request = setup.resize;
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
  if (reader_.joinable()) reader_.join();
  close(master_);
  master_ = -1;
}

void Pty::Type(std::string_view keys) {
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

bool Pty::WaitFor(const std::function<bool(const std::string&)>& done) const {
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
    if (done(output())) return true;
  }
  return false;
}

bool Pty::WaitForText(std::string_view text) const {
  return WaitFor([text](const std::string& out) { return out.find(text) != std::string::npos; });
}

void Pty::WaitForQuiet() const {
  std::size_t seen = output().size();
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
  while (!done_) {
    if (paused_) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    pollfd in{master_, POLLIN, 0};
    if (poll(&in, 1, 10) <= 0) continue;
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) continue;
    std::lock_guard lock(mutex_);
    output_.append(buffer, static_cast<std::size_t>(n));
  }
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
  terminal.Feed(pty.output());
  return CompareWithCells(terminal, screen.Cells(), platform::terminal::BlinkPhase::Shown,
                          platform::terminal::ColorDepth::TrueColor,
                          platform::terminal::Charset::Utf8);
}

}  // namespace terminal_test
