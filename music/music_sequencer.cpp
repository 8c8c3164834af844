#include "music/music_sequencer.h"

#include <array>
#include <string_view>

#include "machine/fatal_error.h"
#include "music/song_book.h"
#include "music/voice_expansion.h"

namespace music {
namespace {

// How many notes and pauses the pump keeps waiting: enough that the speaker does not run dry
// between two scene steps, few enough that the show's end stays close to the music's.
constexpr int16_t kNotesAhead = 4;

// "o 2": the letter, then the number as the show prints integers, a blank before a value of 0
// or more and "-" before a negative one.
struct OctaveText {
  std::array<char, 8> text{};
  std::size_t size = 0;
  std::string_view view() const { return {text.data(), size}; }
};

OctaveText OctaveString(int16_t octave) {
  OctaveText out;
  out.text[out.size++] = 'o';
  out.text[out.size++] = octave < 0 ? '-' : ' ';
  const int magnitude = octave < 0 ? -octave : octave;
  std::array<char, 6> digits{};
  std::size_t count = 0;
  int rest = magnitude;
  do {
    digits[count++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest > 0);
  while (count > 0) out.text[out.size++] = digits[--count];
  return out;
}

std::string TempoString(int16_t tempo) {
  std::string text = tempo < 0 ? "t-" : "t ";
  text += std::to_string(tempo < 0 ? -tempo : tempo);
  return text;
}

int16_t StepOctave(int16_t octave, int delta) {
  const int next = octave + delta;
  if (next < INT16_MIN || next > INT16_MAX) {
    throw machine::FatalError(machine::kOverflow, "PumpMusic: octave out of 16-bit range");
  }
  return static_cast<int16_t>(next);
}

}  // namespace

void MusicSequencer::SetUpSong(const int16_t& n) {
  std::string source1;
  std::string source2;
  if (n == 1) {
    source1 = std::string(kSong1FirstHalf) + std::string(kSong1SecondHalf);
    source2 = source1;
  } else if (n == 2) {
    source1 = std::string(kSong2FirstHalf) + std::string(kSong2SecondHalf);
    source2 = source1;
  } else if (n == 3) {
    source1 = std::string(kSong3);
    source2 = source1;
  }
  LoadVoices(220, 2, 1, source1, source2);
  // Song 4 is loaded over the empty song the line above set up, before any of it plays.
  if (n == 4) LoadVoices(140, 2, 1, std::string(kSong4Melody), std::string(kSong4Drone));
}

void MusicSequencer::LoadVoices(const int16_t& tempo, const int16_t& octave1,
                                const int16_t& octave2, const std::string& source1,
                                const std::string& source2) {
  voice1Slices.clear();
  voice2Slices.clear();
  player_.PlayMusic(TempoString(tempo));
  voice1Octave = octave1;
  voice2Octave = octave2;
  voice1Source = source1;
  voice2Source = source2;
  ExpandVoices();
}

void MusicSequencer::ExpandVoices() {
  music::ExpandVoices(voice1Source, voice2Source, voice1Slices, voice2Slices);
}

void MusicSequencer::IssueSlot(char slot, int16_t& octave) {
  switch (slot) {
    case '<':
      octave = StepOctave(octave, -1);
      return;
    case '>':
      octave = StepOctave(octave, +1);
      return;
    case '-':
      return;
    case ' ':
      player_.PlayMusic("p64");
      return;
    default:
      break;
  }
  player_.PlayMusic(OctaveString(octave).view());
  // Upper case (any code below 'a') is the sharp of the letter.
  if (slot < 'a') {
    const std::array<char, 4> note = {slot, '+', '6', '4'};
    player_.PlayMusic({note.data(), note.size()});
  } else {
    const std::array<char, 3> note = {slot, '6', '4'};
    player_.PlayMusic({note.data(), note.size()});
  }
}

void MusicSequencer::PumpMusic() {
  clock_.Spend(machine::Cost::PumpCall);
  player_.PlayMusic("mb");
  const auto length = static_cast<int16_t>(voice1Slices.size());
  while (player_.QueuedNotes() < kNotesAhead && musicPos < length) {
    ++musicPos;
    const auto slot = static_cast<std::size_t>(musicPos - 1);
    IssueSlot(voice1Slices[slot], voice1Octave);
    IssueSlot(voice2Slices[slot], voice2Octave);
  }
  if (musicPos >= length) {
    musicPos = 0;
    musicDone = -1;
  }
}

}  // namespace music
