#pragma once

#include <cstdint>
#include <string>

#include "machine/clock.h"
#include "machine/tone_player.h"

namespace music {

// The sequencer's state, named as the show knows it.
struct SequencerState {
  // -1 once the current song's last slot has been issued; only scenes clear it.
  int16_t musicDone = 0;
  // The last slot issued, counting from 1; 0 before a song's first slot.
  int16_t musicPos = 0;
  int16_t voice1Octave = 0;
  int16_t voice2Octave = 0;
  std::string voice1Slices;
  std::string voice2Slices;
  std::string voice1Source;
  std::string voice2Source;
};

// The two-voice sequencer. A song's two melodies become two slice strings of 1/64 slots; the
// pump then issues slot after slot, voice 1's and then voice 2's, as separate very short notes,
// so that a single-voice player sounds both. All its state is SequencerState's, whose fields
// are its own by the same names.
class MusicSequencer : public SequencerState {
 public:
  // The clock is charged for the time each pump call takes; the player gets the music.
  MusicSequencer(machine::TonePlayer& player, machine::Clock& clock)
      : player_(player), clock_(clock) {}

  // Loads the song of act n (1 to 4); any other n loads an empty song at tempo 220.
  void SetUpSong(const int16_t& n);
  void LoadVoices(const int16_t& tempo, const int16_t& octave1, const int16_t& octave2,
                  const std::string& source1, const std::string& source2);
  void ExpandVoices();

  // Tops up the player's queue until four notes or pauses wait, and sets musicDone to -1 in the
  // call that issues the song's last slot. Scenes call it once per step.
  void PumpMusic();

  // All of its state, to be kept and put back (a run taken up at an act's start).
  const SequencerState& state() const { return *this; }
  void Restore(const SequencerState& state) { static_cast<SequencerState&>(*this) = state; }

 private:
  void IssueSlot(char slot, int16_t& octave);

  machine::TonePlayer& player_;
  machine::Clock& clock_;
};

}  // namespace music
