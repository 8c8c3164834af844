// Any byte string given to the tone player either plays or ends in the one fatal error with
// "Illegal function call"; nothing crashes, hangs or grows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "machine/fatal_error.h"
#include "machine/simulated_clock.h"
#include "machine/tone_player.h"

namespace {

// Long enough for every command and a full queue; the player keeps no state that grows.
constexpr std::size_t kMaxInput = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return -1;
  machine::SimulatedClock clock;
  machine::TonePlayer player(clock);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // A newline splits the input into several calls, so state carries from one call to the next.
  std::size_t begin = 0;
  try {
    while (begin <= input.size()) {
      const std::size_t end = std::min(input.find('\n', begin), input.size());
      player.PlayMusic(input.substr(begin, end - begin));
      const int16_t waiting = player.QueuedNotes();
      if (waiting < 0 || waiting > machine::TonePlayer::kQueueCapacity) std::abort();
      begin = end + 1;
    }
  } catch (const machine::FatalError& error) {
    if (error.message() != machine::kIllegalFunctionCall) std::abort();
  }
  return 0;
}
