#pragma once

// The terminal display on a pseudo-terminal, for the tests that drive it in-process: the test
// holds the master side, reads what the display wrote and types keys.

#include <termios.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "machine/text_screen.h"
#include "platform/signals.h"
#include "platform/stop_signal.h"
#include "platform/terminal/terminal_display.h"
#include "tests/terminal/model_terminal.h"

namespace terminal_test {

// A pseudo-terminal whose master side a reader thread drains into a buffer (unless paused).
class Pty {
 public:
  explicit Pty(platform::terminal::TerminalSize size);
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int slave() const { return slave_; }
  // Paused, nothing is read: the pty's buffer fills and the display's writes stall.
  void Pause(bool paused) { paused_ = paused; }
  // What the far side answers: as most terminals, the device attributes (CSI c) and status
  // requests (CSI 5 n); as xterm, its name too (XTVERSION), which tells it keeps a title
  // stack; as st, its palette too, read back (OSC 4 ; n ; ?) and set; as zutty, its palette
  // read back but kept whatever it is told, and DECRQSS refused; or nothing.
  enum class Answers : uint8_t { Some, AsXterm, WithPalette, KeepingPalette, None };
  void Answer(Answers answers) { answers_ = answers; }
  // The answers come this much later, as from the far end of a long link.
  void AnswerAfter(std::chrono::milliseconds delay) { answer_delay_ms_ = delay.count(); }
  // The far side's 16 palette entries now.
  static constexpr std::string_view kOwnEntry = "rgb:cdcd/cdcd/0000";
  std::array<std::string, 16> palette() const;
  void Type(std::string_view keys);
  // The terminal's new size; the test raises SIGWINCH itself.
  void Resize(platform::terminal::TerminalSize size);
  // Everything the display wrote so far.
  std::string output() const;
  // Waits (15 seconds at most) until the output so far satisfies `done`.
  bool WaitFor(const std::function<bool(const std::string&)>& done) const;
  bool WaitForText(std::string_view text) const;
  // Waits until nothing new has come for a while.
  void WaitForQuiet() const;
  termios Settings() const;
  // Closes the master side, as a terminal emulator that goes away does: the display's reads
  // and writes fail with EIO from then on.
  void Hangup();

 private:
  void Read();
  // The answers to the questions in output_ from scanned_ on; a question cut off by the end
  // of what has come so far is left for the next read. Called with mutex_ held.
  std::string AnswerQuestions();

  int master_ = -1;
  int slave_ = -1;
  std::atomic<bool> done_ = false;
  std::atomic<bool> paused_ = false;
  std::atomic<Answers> answers_ = Answers::Some;
  std::atomic<int64_t> answer_delay_ms_ = 0;
  mutable std::mutex mutex_;
  std::string output_;
  std::size_t scanned_ = 0;  // output_ before it is answered
  std::array<std::string, 16> palette_ = OwnPalette();
  std::thread reader_;

  static std::array<std::string, 16> OwnPalette() {
    std::array<std::string, 16> palette;
    palette.fill(std::string(kOwnEntry));
    return palette;
  }
};

bool SameSettings(const termios& a, const termios& b);

// Where the display reads keys: the pty, or /dev/null (no keyboard).
enum class Keys : uint8_t { FromPty, None };
// Handled: the program's signal handling is in place, as in the show.
enum class Signals : uint8_t { Default, Handled };

struct PtySetup {
  platform::terminal::TerminalSize size{machine::kScreenColumns, machine::kScreenRows};
  platform::Calm calm = platform::Calm::Off;
  platform::terminal::ResizeRequest resize = platform::terminal::ResizeRequest::Send;
  Keys keys = Keys::FromPty;
  Signals signals = Signals::Default;
  // --colors; none: as the terminal's answers say.
  std::optional<platform::terminal::ColorDepth> colors = platform::terminal::ColorDepth::TrueColor;
  // The player the keys drive, if any.
  platform::PlayerControl* player = nullptr;
  // The blink's and the calm rule's clock; none: the steady clock.
  const platform::FrameClock* frame_clock = nullptr;
};

// A text screen shown by a terminal display (truecolor, UTF-8) on a pty, with the stop the
// display raises. Members in the order they are made; the display goes first, giving the pty
// back before it closes.
class PtyDisplay {
 public:
  explicit PtyDisplay(PtySetup setup = {});
  ~PtyDisplay();
  PtyDisplay(const PtyDisplay&) = delete;
  PtyDisplay& operator=(const PtyDisplay&) = delete;

  // Opens the display and sets the 80 x 50 text mode, as the show begins.
  void Start();
  // Waits (a second at most) for a stop request; the request's status, if any.
  std::optional<int> WaitForStop() const;
  // Feeds all the display wrote into `terminal`; "" when it shows the screen's cells.
  std::string CompareWithScreen(ModelTerminal& terminal) const;

 private:
  int no_keys_fd_ = -1;  // declared first: the display's options name it

 public:
  Pty pty;
  platform::StopSignal stop;
  std::optional<platform::SignalHandling> signals;
  machine::TextScreen screen;
  platform::terminal::TerminalDisplay display;
};

}  // namespace terminal_test
