#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/palette.h"
#include "platform/terminal/frame_renderer.h"

namespace platform::terminal {

// Questions a terminal may answer on its input, asked once at take-over. Each is one that
// capable terminals answer and others ignore, and the last is the primary device-attributes
// request (CSI c), which every terminal answers: once its answer is in, every answer that will
// come has come, so a terminal that says nothing costs a round trip, never a timeout.
//
//   XTVERSION       CSI > 0 q              its name: DCS > | xterm(388) ST
//   DECRQSS         an SGR of 24-bit colour set, then DCS $ q m ST: the SGR it reports back
//                   holds the colour exactly only where it renders 24-bit colour
//   XTGETTCAP       DCS + q 524742 ST (RGB), DCS + q 5463 ST (Tc): its own terminfo's word
//   OSC 4           ESC ] 4 ; n ; ? BEL for its 16 palette entries: where all 16 are read back,
//                   they can be given back exactly as read
//   OSC 4 check     entry kCheckedEntry set to kCheckedColor and read back again: the palette
//                   is set to the show's colours only where the change came back, for zutty
//                   reads its palette back but keeps it whatever it is told
//   CSI 19 t        the most cells its window can take on the screen: CSI 9 ; rows ; cols t
//   DECRQM          CSI ? n $ p for the mouse and focus reporting modes, turned off at
//                   take-over and on again at give-back where they were on
//   DA1             CSI c
std::string ProbeBytes();

// The palette entry the questions change and read back again, and what it is set to: entry 3,
// where the show's brown is drawn, one step of blue away from the brown so that no terminal's
// own palette already holds it and only a change can come back. It is given back as read,
// at once where the show's palette is not used (CheckedEntryRestoreBytes).
inline constexpr int kCheckedEntry = 3;
inline constexpr Rgb kCheckedColor = {0xAA, 0x55, 0x01};

// The status request sent after each frame (DSR, CSI 5 n): every terminal answers CSI 0 n once
// it has read everything before it.
inline constexpr std::string_view kStatusRequest = "\x1b[5n";

// The mouse and focus reporting modes a program before may have left on, in DECSET numbers:
// X10 clicks, normal, button-event and any-event tracking, and the UTF-8, SGR and urxvt
// encodings, focus events.
inline constexpr std::array<int, 8> kReportingModes = {9, 1000, 1002, 1003, 1005, 1006, 1015, 1004};

// The bytes that turn every mode of kReportingModes off.
std::string ReportingOffBytes();

// What the terminal answered, fed one answer at a time as KeyDecoder::reply() holds it.
class TerminalAnswers {
 public:
  // An answer to a question of ProbeBytes (others are ignored); returns true for the answer to
  // the status request (CSI 0 n), which the frame flow counts.
  bool Take(std::string_view reply);

  // The device attributes came: everything asked before has been answered or will not be.
  bool complete() const { return complete_; }
  // It renders 24-bit colour: DECRQSS gave the colour back exactly, or XTGETTCAP said RGB or Tc.
  bool true_color() const { return true_color_; }
  // Its 16 palette entries were all read back (each as the terminal wrote it,
  // "rgb:cdcd/0000/0000").
  bool palette_read() const;
  const std::array<std::string, 16>& palette() const { return palette_; }
  // kCheckedEntry, set by the questions, came back changed to kCheckedColor.
  bool palette_takes_changes() const { return palette_takes_changes_; }
  // DECRQSS was answered as a request it does not serve (DCS 0 $ r ST): the terminal parses
  // and answers control strings, yet said nothing of the colour asked about.
  bool sgr_report_refused() const { return sgr_report_refused_; }
  // Its name (XTVERSION), printable ASCII only.
  const std::optional<std::string>& name() const { return name_; }
  // CSI 19 t: the most cells its window can take.
  const std::optional<TerminalSize>& screen_cells() const { return screen_cells_; }
  // The reporting modes (as kReportingModes numbers) it said were on.
  std::string ReportingOnBytes() const;
  // It keeps a stack of titles (xterm's CSI 22 t and CSI 23 t), known from its name: the title
  // can be changed there and given back.
  bool title_stack() const;

 private:
  void TakeString(std::string_view body);
  void TakeCsi(std::string_view body);

  bool complete_ = false;
  bool true_color_ = false;
  bool palette_takes_changes_ = false;
  bool sgr_report_refused_ = false;
  std::array<std::string, 16> palette_{};
  std::optional<std::string> name_{};
  std::optional<TerminalSize> screen_cells_{};
  std::array<bool, kReportingModes.size()> reporting_on_{};
};

// OSC 4s setting the terminal's palette entries to the show's sixteen colours, each display
// colour at the terminal entry its 16-colour SGR names (colors.h), so the short codes draw the
// exact colours.
std::string SetPaletteBytes();

// OSC 4s giving back the entries exactly as `answers` read them; OSC 104 (the terminal's own
// defaults) where they were not all read.
std::string RestorePaletteBytes(const TerminalAnswers& answers);

// The OSC 4 giving kCheckedEntry back as `answers` first read it; OSC 104 for that entry (the
// terminal's own default) where it was not read.
std::string CheckedEntryRestoreBytes(const TerminalAnswers& answers);

}  // namespace platform::terminal
