// A build step of the web page: writes show-data.js, the module through which the page's script
// knows the module's interface (app/web_interface.h) and the steady show's course for the seek
// bar. The show is the same on every run, so its map is made here once, not as the page loads
// (2.2 s of a phone's start-up when it was).
//
// It also writes the state at each act's start and act 2's step states, act-starts.bin, which
// the page hands to the module so that a first jump into an act starts from the latest of them
// before its target, and the digest the module is built with to take those bytes and no others
// (app/act_starts.h).
//
// Usage: node web_page_data.js > show-data.js
//        node web_page_data.js act-starts FILE > act_starts_digest.h

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "app/act_starts.h"
#include "app/player.h"
#include "app/web_interface.h"
#include "machine/clock.h"
#include "show/show.h"

namespace {

double Seconds(int64_t cycles) {
  return static_cast<double>(cycles) / static_cast<double>(machine::kTimerHz);
}

void PrintNames(std::string_view name, const auto& names) {
  std::printf("export const %.*s = Object.freeze([", static_cast<int>(name.size()), name.data());
  const char* comma = "";
  for (const std::string_view each : names) {
    std::printf("%s'%.*s'", comma, static_cast<int>(each.size()), each.data());
    comma = ", ";
  }
  std::printf("]);\n");
}

void PrintNumbers(std::string_view name, const auto& pairs) {
  std::printf("export const %.*s = Object.freeze({", static_cast<int>(name.size()), name.data());
  const char* comma = "";
  for (const auto& [each, value] : pairs) {
    std::printf("%s %.*s: %d", comma, static_cast<int>(each.size()), each.data(),
                static_cast<int>(value));
    comma = ",";
  }
  std::printf(" });\n");
}

// The act starts into `path` (a name beside the output, renamed by the build) and the digest
// to build the module with on stdout, as a header.
int WriteActStarts(const char* path) {
  const std::vector<uint8_t> bytes = app::EncodeActStarts(app::ActStartsOfShow());
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "web_page_data: cannot write %s\n", path);
    return 1;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !written) {
    std::fprintf(stderr, "web_page_data: cannot write %s\n", path);
    return 1;
  }
  std::printf("// Made by the build (app/web_page_data.cpp): the digest of act-starts.bin.\n");
  std::printf("#pragma once\n#include <cstdint>\n");
  std::printf("inline constexpr uint64_t kShippedActStartsDigest = 0x%016llxull;\n",
              static_cast<unsigned long long>(app::ActStartsDigest(bytes)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "act-starts") == 0) return WriteActStarts(argv[2]);
  namespace web = app::web;
  const app::ShowMap map = app::MapShow();
  std::printf("// Made by the build (app/web_page_data.cpp) from the module's own definitions.\n");
  std::printf("export const ACT_COUNT = %d;\n", show::kActCount);
  std::printf("export const TIMER_HZ = %lld;\n", static_cast<long long>(machine::kTimerHz));
  PrintNumbers("PACES", web::kPaces);
  PrintNumbers("COMMANDS", web::kCommands);
  PrintNames("RUN_STATS", web::kRunStats);
  PrintNames("ACT_FIGURES", web::kActFigures);
  // Exact in a double: seconds from whole timer cycles, printed to round-trip.
  std::printf("// The steady show's course in seconds: each act's start and the end.\n");
  std::printf("export const SHOW_MAP = Object.freeze({ actStarts: Object.freeze([");
  const char* comma = "";
  for (const int64_t start : map.act_start_cycles) {
    std::printf("%s%.17g", comma, Seconds(start));
    comma = ", ";
  }
  std::printf("]), end: %.17g,\n  actStartCycles: Object.freeze([", Seconds(map.end_cycles));
  comma = "";
  for (const int64_t start : map.act_start_cycles) {
    std::printf("%s%lld", comma, static_cast<long long>(start));
    comma = ", ";
  }
  std::printf("]), endCycles: %lld });\n", static_cast<long long>(map.end_cycles));
  return 0;
}
