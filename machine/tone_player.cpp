#include "machine/tone_player.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "machine/fatal_error.h"

namespace machine {
namespace {

// Octave 6, C to B, in hertz; lower octaves halve these.
constexpr std::array<int32_t, 12> kTopOctaveHz = {4186, 4435, 4699, 4978, 5274, 5588,
                                                  5920, 6272, 6645, 7040, 7459, 7902};
// Semitone of c d e f g a b within the octave.
constexpr std::array<int, 7> kLetterSemitone = {0, 2, 4, 5, 7, 9, 11};
// 'a' .. 'g' to an index into kLetterSemitone.
constexpr int LetterIndex(char lower) {
  constexpr std::string_view kScale = "cdefgab";
  return static_cast<int>(kScale.find(lower));
}

// Ticks of a part that lasts `units` of the tempo's duration units.
constexpr int32_t UnitsToTicks(int32_t units) {
  return units + units / 2;
}

[[noreturn]] void Refuse(std::string_view music, std::string_view why) {
  throw FatalError(kIllegalFunctionCall,
                   "PlayMusic(\"" + std::string(music) + "\"): " + std::string(why));
}

// Reads the music string left to right, skipping blanks everywhere.
class MusicReader {
 public:
  explicit MusicReader(std::string_view text) : text_(text) {}

  bool AtEnd() {
    SkipBlanks();
    return pos_ >= text_.size();
  }
  char Next() {
    SkipBlanks();
    return static_cast<char>(std::tolower(static_cast<unsigned char>(text_[pos_++])));
  }
  bool Accept(char c) {
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // A decimal number; -1 when there is none. Large values saturate, which is out of every range.
  int Number() {
    SkipBlanks();
    int value = -1;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ' ') {
        ++pos_;
        continue;
      }
      if (c < '0' || c > '9') break;
      value = std::min(std::max(value, 0) * 10 + (c - '0'), 1'000'000);
      ++pos_;
    }
    return value;
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

int32_t TonePlayer::PitchHz(int semitone_in_octave, int octave) {
  const int shift = 6 - octave;
  const int32_t top = kTopOctaveHz[static_cast<std::size_t>(semitone_in_octave)];
  // Nearest whole hertz, halves going up.
  return shift == 0 ? top : (top + (1 << (shift - 1))) >> shift;
}

TonePlayer::Durations TonePlayer::DurationsFor(int tempo, int length) {
  const int32_t units = 96'000 / (tempo * length);
  return {.sound_ticks = UnitsToTicks(std::max(1, 7 * units / 8)),
          .gap_ticks = UnitsToTicks(units / 8),
          .pause_ticks = UnitsToTicks(units)};
}

void TonePlayer::CatchUp(int64_t now_cycles) {
  while (state_.queue_size > 0 &&
         state_.queue[static_cast<std::size_t>(state_.queue_head)].start_cycles <= now_cycles) {
    if (state_.queue[static_cast<std::size_t>(state_.queue_head)].kind != RecordKind::Gap)
      --state_.waiting_notes;
    state_.queue_head = (state_.queue_head + 1) % kQueueCapacity;
    --state_.queue_size;
  }
}

int16_t TonePlayer::QueuedNotes() {
  CatchUp(clock_.NowCycles());
  return state_.waiting_notes;
}

int64_t TonePlayer::Queue(RecordKind kind, int32_t pitch_hz, int32_t duration_ticks,
                          int64_t now_cycles) {
  CatchUp(now_cycles);
  if (state_.queue_size == kQueueCapacity) {
    // Full: wait until the oldest waiting record begins. Only this wait moves the call's instant.
    clock_.WaitUntil(state_.queue[static_cast<std::size_t>(state_.queue_head)].start_cycles);
    now_cycles = clock_.NowCycles();
    CatchUp(now_cycles);
  }
  const ToneRecord record{.start_cycles = std::max(now_cycles, state_.last_end_cycles),
                          .pitch_hz = pitch_hz,
                          .duration_ticks = duration_ticks,
                          .kind = kind};
  state_.last_end_cycles = record.end_cycles();
  if (record.start_cycles > now_cycles) {
    state_
        .queue[static_cast<std::size_t>((state_.queue_head + state_.queue_size) % kQueueCapacity)] =
        record;
    ++state_.queue_size;
    if (kind != RecordKind::Gap) ++state_.waiting_notes;
  }
  if (listener_ != nullptr) listener_->OnRecord(record);
  return now_cycles;
}

void TonePlayer::PlayMusic(std::string_view music) {
  // The whole call happens at this one instant: a live clock moves between reads, and a first
  // record starting a cycle after the call's play time would pass that cycle on to every record
  // chained after it.
  int64_t now_cycles = clock_.NowCycles();
  if (listener_ != nullptr) listener_->OnPlay(now_cycles, music);
  // The call the pump makes on every step; it changes nothing once the mode is set.
  if (music == "mb" && state_.mode == PlayMode::Background) return;

  bool queued = false;
  MusicReader reader(music);
  while (!reader.AtEnd()) {
    const char command = reader.Next();
    switch (command) {
      case 'm': {
        if (reader.AtEnd()) Refuse(music, "mode letter missing");
        const char mode = reader.Next();
        if (mode == 'b') {
          state_.mode = PlayMode::Background;
        } else if (mode == 'f') {
          state_.mode = PlayMode::Foreground;
        } else {
          Refuse(music, "unknown mode");
        }
        break;
      }
      case 't': {
        const int tempo = reader.Number();
        if (tempo < 32 || tempo > 255) Refuse(music, "tempo out of 32 to 255");
        state_.tempo = tempo;
        break;
      }
      case 'o': {
        const int octave = reader.Number();
        if (octave < 0 || octave > 6) Refuse(music, "octave out of 0 to 6");
        state_.octave = octave;
        break;
      }
      case 'p': {
        const int length = reader.Number();
        if (length < 1 || length > 64) Refuse(music, "length out of 1 to 64");
        now_cycles =
            Queue(RecordKind::Pause, 0, DurationsFor(state_.tempo, length).pause_ticks, now_cycles);
        queued = true;
        break;
      }
      case 'a':
      case 'b':
      case 'c':
      case 'd':
      case 'e':
      case 'f':
      case 'g': {
        int semitone = kLetterSemitone[static_cast<std::size_t>(LetterIndex(command))];
        if (reader.Accept('+')) {
          if (command == 'b' || command == 'e') Refuse(music, "no sharp of b or e");
          ++semitone;
        }
        const int length = reader.Number();
        if (length < 1 || length > 64) Refuse(music, "length out of 1 to 64");
        const Durations durations = DurationsFor(state_.tempo, length);
        now_cycles = Queue(RecordKind::Note, PitchHz(semitone, state_.octave),
                           durations.sound_ticks, now_cycles);
        if (durations.gap_ticks > 0) {
          now_cycles = Queue(RecordKind::Gap, 0, durations.gap_ticks, now_cycles);
        }
        queued = true;
        break;
      }
      default:
        Refuse(music, "unknown command");
    }
  }
  if (queued && state_.mode == PlayMode::Foreground) clock_.WaitUntil(state_.last_end_cycles);
}

}  // namespace machine
