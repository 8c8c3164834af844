/*
 * Builds one escape sequence for a foreground, a background or both: AppendColorSgr writes its
 * start, separator and end, and AppendColor turns each display colour into parameters through the
 * table for the depth.
 */
#include "platform/terminal/colors.h"

#include "platform/terminal/sequences.h"

namespace platform::terminal {
namespace {

// One colour's parameters: "38;2;r;g;b", "38;5;n" or "31"/"91" (base 30 foreground, 40 back).
void AppendColor(std::string& out, int color, int base, ColorDepth depth) {
  const auto index = static_cast<std::size_t>(color);
  switch (depth) {
    case ColorDepth::TrueColor: {
      const Rgb rgb = kPalette[index];
      AppendDecimal(out, base + 8);
      out += ";2;";
      AppendDecimal(out, rgb.red);
      out += ';';
      AppendDecimal(out, rgb.green);
      out += ';';
      AppendDecimal(out, rgb.blue);
      return;
    }
    case ColorDepth::Palette256:
      AppendDecimal(out, base + 8);
      out += ";5;";
      AppendDecimal(out, kPalette256ForDisplay[index]);
      return;
    case ColorDepth::Basic16: {
      // Display colour 1 (blue) is terminal colour 4, so 34 as a foreground; display colour 9 is
      // 12, so 30 + 60 + 12 - 8 = 94.
      const int ansi = kAnsiForDisplay[index];
      // Bright colours have their own codes (90-97, 100-107) so no bold is needed.
      AppendDecimal(out, ansi < 8 ? base + ansi : base + 60 + ansi - 8);
      return;
    }
  }
}

}  // namespace

void AppendColorSgr(std::string& out, int foreground, int background, ColorDepth depth) {
  // An SGR sequence without parameters is a reset, so with no colour to set nothing may be sent.
  if (foreground == kNoColor && background == kNoColor) return;
  out += "\x1b[";
  if (foreground != kNoColor) AppendColor(out, foreground, 30, depth);
  if (foreground != kNoColor && background != kNoColor) out += ';';
  if (background != kNoColor) AppendColor(out, background, 40, depth);
  out += 'm';
}

}  // namespace platform::terminal
