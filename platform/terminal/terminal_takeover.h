#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/result.h"
#include "platform/signals.h"
#include "platform/terminal/frame_renderer.h"
#include "platform/terminal/size_negotiation.h"
#include "platform/terminal/terminal_queries.h"
#include "platform/terminal/terminal_signals.h"

namespace platform::terminal {

// Taking a terminal over and giving it back as it was found. Taken over: the alternate screen,
// a hidden cursor, no auto-wrap, no echo, keys one by one (Ctrl-C and Ctrl-Z still signals),
// non-blocking input and output, mouse and focus reports off. Given back: the restoring bytes
// (the screen cleared first, for a terminal without an alternate screen), the palette and
// reporting modes as they were, the settings and file flags as found, and the size it had when
// it was asked to grow, where it grew when asked and still has the size it was asked for (a
// window the user has resized since keeps the user's size; one that grew by itself before the
// request, as qterminal's first 14 x 2 does, is not shrunk back). From Open on, the
// program's signal handling can give it back from any handler (terminal_signals.h), so every
// way out, a crash included, leaves the terminal as found.
//
// Open runs on the show thread before the terminal thread starts; everything else runs on the
// terminal thread, or on the show thread once that thread has ended.
class TerminalTakeover {
 public:
  TerminalTakeover(int input_fd, int output_fd) : input_fd_(input_fd), output_fd_(output_fd) {}
  ~TerminalTakeover() { Close(); }
  TerminalTakeover(const TerminalTakeover&) = delete;
  TerminalTakeover& operator=(const TerminalTakeover&) = delete;

  // Records the terminal as found and takes it over; `wake_fd` is where the signal handlers
  // tell the terminal thread of a signal. Throws machine::FatalError naming the call that
  // failed, with the terminal left as found.
  void Open(Keyboard keyboard, int wake_fd);
  // The bytes that begin every take-over (Open's and each resume's), for the frame writer:
  // mouse and focus reports off, and the show's palette where it is in use.
  std::string TakeOverBytes() const;
  // What the terminal answered to the take-over's questions: the reporting modes it had on go
  // back on at give-back.
  void Answered(const TerminalAnswers& answers);
  // The take-over's questions are about to change kCheckedEntry: until its answer is in, every
  // way out resets that entry to the terminal's default. On the show thread, as Open, before
  // the terminal thread starts.
  void CheckingPalette();
  // Sets the terminal's palette to the show's colours (the bytes returned, for the writer); it
  // is given back as `answers` read it on every way out.
  std::string UseShowPalette(const TerminalAnswers& answers);
  // The terminal keeps its own palette: the bytes that give kCheckedEntry back at once, as
  // `answers` read it (empty where the questions did not change it).
  std::string KeepOwnPalette(const TerminalAnswers& answers);
  // After Ctrl-Z and fg: the settings and flags of a take-over again.
  [[nodiscard]] Result<> TakeOverAgain();
  // After a stop from outside (SIGSTOP, then SIGCONT): whoever had the terminal meanwhile may
  // have changed its settings.
  [[nodiscard]] Result<> ApplyRawMode() const;
  // The request for the terminal to take `needed` cells.
  std::string AskToGrow(TerminalSize needed);
  // The terminal took the size it was asked for: from now on it is set back to the size found
  // when given back, as long as it keeps the size it took, and asked again when taken over
  // again after that.
  void GrewAsAsked();
  // The terminal's size as just read (at every resize), for the restoring bytes that a signal
  // handler may send.
  void SizeNow(TerminalSize size);
  // Gives the terminal back as found; the number of restoring bytes written. At the end of a
  // run (`wait` AtEnd) a terminal that takes nothing gets kRestoreWaitAtEndMs, and where it
  // still took nothing one line on standard error says how to recover it.
  enum class Wait : uint8_t { Briefly, AtEnd };
  std::size_t GiveBack(Wait wait = Wait::Briefly);
  // For Ctrl-Z, once the terminal is given back: stops the process, unless it has been
  // continued since the Ctrl-Z (a quick fg). Returns once continued.
  void StopUnlessContinued() const;
  // False while the process is in the background (continued with bg): the terminal is not
  // ours to take.
  bool InForeground() const;
  TerminalSize QuerySize() const;
  // Gives the terminal back if it is taken and detaches from the signal handling. Idempotent.
  void Close();

 private:
  [[nodiscard]] Result<> SetFileFlags() const;
  // The restoring bytes for a terminal of size_now_.
  std::string RestoreBytes() const;
  bool SetsSizeBack() const { return grown_ && grow_to_ && size_now_ == *grow_to_; }

  int input_fd_;
  int output_fd_;
  Keyboard keyboard_ = Keyboard::Absent;
  bool attached_ = false;
  TerminalSize original_size_{};
  std::optional<TerminalSize> grow_to_{};  // the size the terminal was asked to take
  bool grown_ = false;                     // and took it
  TerminalSize size_now_{};
  // The last give-back set the size back: the next take-over asks for grow_to_ again.
  bool set_size_back_ = false;
  // Empty while the terminal's own palette is in use.
  std::string palette_restore_{};
  // Set while the questions' change of kCheckedEntry has not been given back.
  std::string checked_entry_restore_{};
  std::string reporting_on_{};
  SignalShared shared_{};
  DisplayRescue rescue_{};
};

}  // namespace platform::terminal
