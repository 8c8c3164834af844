#pragma once

#include <cstdint>

#include "machine/clock.h"
#include "machine/text_screen.h"
#include "music/music_sequencer.h"
#include "show/random.h"
#include "show/show_observer.h"

namespace show {

// How many acts the show has, numbered from 1.
inline constexpr int kActCount = 4;

// The four acts: the greeting, the colour band, the cycling blocks and the particles, each a
// song under an animated effect and each closed by a blur fade.
class Show {
 public:
  Show(machine::TextScreen& screen, music::MusicSequencer& music, machine::Clock& clock,
       ShowObserver* observer = nullptr)
      : screen_(screen), music_(music), clock_(clock), observer_(observer) {}

  // The whole show; returns the exit status of its normal end.
  int RunShow();
  void Act(const int16_t& n);

  void GreetingScene();
  void ColourBandScene();
  void CyclingBlocksScene();
  void ParticleScene();
  void BlurFade();

  // Seconds since midnight with hundredths.
  float ReadClock();
  // Busy-waits until the clock has advanced by at least `seconds`.
  void WaitSeconds(const int16_t& seconds);

  // One band step of the colour-band scene: each of width and start moves by -1 or +1 as its
  // draw is below 0.5 or not, the width kept to 1-16 and the start fitted to the new width.
  static void StepBand(int& bandWidth, int& bandStart, bool widthUp, bool startUp);

  // Attribute byte of a cell, as a real, and its store of the low 8 bits of a value.
  float GetCellAttr(const int16_t& row, const int16_t& column);
  void SetCellAttr(const int16_t& row, const int16_t& column, const int16_t& value);

  RandomSource& random() { return random_; }

 private:
  // A step of a scene: pump the music, then report whether the song has been issued (and clear
  // the flag for the next act).
  void Pump();
  bool SongIssued();
  // Clock difference since t0, carried across midnight.
  double SecondsSince(float t0);

  machine::TextScreen& screen_;
  music::MusicSequencer& music_;
  machine::Clock& clock_;
  ShowObserver* observer_ = nullptr;
  RandomSource random_;
};

}  // namespace show
