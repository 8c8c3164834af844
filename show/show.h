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

// Where Act takes an act up: at its start (its song set up, its scene from the top), or at a
// step of its scene, from the top of the scene's loop with the show's state as the previous
// step left it. Only the colour band (act 2) is taken up at a step: a race from its start to
// its end draws 26 million cells, 81 ms on a desktop core, where the race through act 4 from
// its start takes 0.9 ms and the whole of act 1 from the program's start 1.6 ms.
enum class ActEntry : uint8_t { AtStart, AtStep };

// The four acts: the greeting, the colour band, the cycling blocks and the particles, each a
// song under an animated effect and each closed by a blur fade.
class Show {
 public:
  Show(machine::TextScreen& screen, music::MusicSequencer& music, machine::Clock& clock,
       ShowObserver* observer = nullptr)
      : screen_(screen), music_(music), clock_(clock), observer_(observer) {}

  // The whole show; returns the exit status of its normal end.
  int RunShow();
  // Act n from `entry`, through its fade. AtStep is act 2's only.
  void Act(const int16_t& n, ActEntry entry = ActEntry::AtStart);

  void GreetingScene();
  void ColourBandScene();
  // The colour band's steps until its song has been issued, from the band as it stands.
  void ColourBandSteps();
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

  // The colour band's loop state: the band's width and its first colour. Reals holding whole
  // numbers; kept as integers, which represent them exactly.
  struct ColourBand {
    int bandWidth = 16;
    int bandStart = 1;
    friend constexpr bool operator==(const ColourBand&, const ColourBand&) = default;
  };

  RandomSource& random() { return random_; }
  ColourBand& band() { return band_; }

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
  ColourBand band_;
};

}  // namespace show
