// Any two melody sources either expand into two aligned slice strings or end in the one fatal
// error with "Illegal function call", "Division by zero" or "Overflow".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "machine/fatal_error.h"
#include "music/voice_expansion.h"

namespace {

// The song book's longest source is under 250 characters; a few thousand cover every path
// while keeping the quadratic blank removal fast.
constexpr std::size_t kMaxInput = 4096;

bool IsOctaveMark(char c) {
  return c == '<' || c == '>';
}

void CheckAligned(const std::string& v1, const std::string& v2) {
  if (v1.size() != v2.size()) std::abort();
  if (v1.size() > music::kMaxSlots) std::abort();
  for (std::size_t i = 0; i < v1.size(); ++i) {
    // A hold mark always stands opposite an octave mark.
    if (v1[i] == '-' && !IsOctaveMark(v2[i])) std::abort();
    if (v2[i] == '-' && !IsOctaveMark(v1[i])) std::abort();
    // An octave mark stands opposite a hold mark, except one of voice 2's past the end of
    // voice 1, which stands opposite fill.
    if (IsOctaveMark(v1[i]) && v2[i] != '-') std::abort();
    if (IsOctaveMark(v2[i]) && v1[i] != '-' && v1[i] != ' ') std::abort();
    const char c = v1[i];
    if (!(c == ' ' || c == '-' || IsOctaveMark(c) || (c >= 'a' && c <= 'g') ||
          (c >= 'A' && c <= 'G'))) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return -1;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first NUL separates the two voices; without one, voice 2 is empty.
  const std::size_t split = std::min(input.find('\0'), input.size());
  std::string source1(input.substr(0, split));
  std::string source2(split < input.size() ? input.substr(split + 1) : std::string_view{});
  std::string slices1;
  std::string slices2;
  try {
    music::ExpandVoices(source1, source2, slices1, slices2);
  } catch (const machine::FatalError& error) {
    const std::string& m = error.message();
    if (m != machine::kIllegalFunctionCall && m != machine::kDivisionByZero &&
        m != machine::kOverflow) {
      std::abort();
    }
    return 0;
  }
  if (source1.find(' ') != std::string::npos || source2.find(' ') != std::string::npos)
    std::abort();
  CheckAligned(slices1, slices2);
  return 0;
}
