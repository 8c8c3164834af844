#include "app/sound_report.h"

#include <cstdio>

#include "app/messages.h"
#include "app/options.h"
#include "platform/printable.h"

namespace app {
namespace {

constexpr std::size_t kColumns = kLineColumns;

}  // namespace

std::string SoundNotesText(const std::vector<std::string>& notes) {
  std::string out;
  // A device's own reason can run long: it is broken at spaces like every message of the
  // program's own accord. Its words are the sound server's: control characters escaped.
  for (const std::string& note : notes)
    out += FitToColumns(std::string(kProgramName) + ": " + platform::Printable(note));
  return out;
}

std::string SoundStatsBlock(const platform::SoundStats& stats) {
  if (!stats.played) return "sound: none, the show played in silence\n";
  char header[kColumns + 2];
  std::snprintf(header, sizeof header, "%-5s%10s%11s%9s%18s%10s%10s\n", "sound", "buffers",
                "underruns", "resyncs", "largest-error-ms", "rate-ppm", "dropped");
  char row[kColumns + 2];
  std::snprintf(row, sizeof row, "%-5s%10llu%11llu%9llu%18.2f%10lld%10llu\n", "",
                static_cast<unsigned long long>(stats.buffers),
                static_cast<unsigned long long>(stats.underruns),
                static_cast<unsigned long long>(stats.resyncs), stats.largest_error_ms,
                static_cast<long long>(stats.rate_correction_ppm),
                static_cast<unsigned long long>(stats.dropped_records));
  return std::string(header) + row;
}

}  // namespace app
