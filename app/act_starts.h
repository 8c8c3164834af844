#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "machine/clock.h"
#include "machine/text_screen.h"
#include "machine/tone_player.h"
#include "music/music_sequencer.h"
#include "platform/result.h"
#include "show/random.h"
#include "show/show.h"

namespace app {

// The records that can sound at one instant or wait behind it: the player's queue and the one
// sounding. A jump's sound picks up the newest this many.
inline constexpr std::size_t kRecentRecords = 64;
static_assert(kRecentRecords > machine::TonePlayer::kQueueCapacity + 1);

// Inside act 2, a state is kept at the end of the first step at or after each whole
// kStepStateSpacingCycles from the act's start, up to kStepStates of them. A seek into act 2
// otherwise races from the act's start: 26 million cells to its end, 81 ms on a desktop core
// and 100-190 ms on the page. A second apart (act 2's scene lasts 11.6 s: 11 of them), a race
// from the latest is at most a second's steps, about 7 ms (a jump to act 2's end took 5.3 ms
// instead of 81), and each costs 12 kB in memory (190 kB for the 16 at most) and 0.25 kB
// gzipped in act-starts.bin, which carries no cells of its text area (act_starts.cpp).
inline constexpr int64_t kStepStateSpacingCycles = machine::kTimerHz;
inline constexpr std::size_t kStepStates = 16;

// What the show holds where a run can be taken up, besides the clock's time: the screen, the
// random draws, the music and the tone player, the colour band, and the newest records (those
// sounding at a jump's target). An act's start is taken right after the fade before it, where
// the show calls Act for the next act; a step state at the end of a step of act 2 that the
// scene goes on from (its song not yet issued), where the show goes on at the top of its loop.
// Decoded, a step state's text area is blank: the step taken up from it draws it whole before
// anything can be seen.
struct ActStart {
  show::ActEntry entry = show::ActEntry::AtStart;
  int act = 1;
  int64_t cycles = 0;
  machine::TextScreen::State screen;
  show::RandomSource random;
  music::SequencerState music;
  machine::TonePlayer::State tones;
  show::Show::ColourBand band;
  std::array<machine::ToneRecord, kRecentRecords> recent{};
  std::size_t received = 0;
};

// The act starts and step states as bytes, for a host that ships them made beforehand (the
// page's build): a header (a tag, the format's version, the body's length and its digest) and
// the body. The
// steady show is the same on every run, so a build's act starts are the same everywhere; a
// host built with them takes only bytes whose digest is the one it was built with, so a file
// left from another build, or damaged on the way, is refused rather than shown.
std::vector<uint8_t> EncodeActStarts(std::span<const ActStart> starts);
// The digest the header carries, of an encoding EncodeActStarts made.
uint64_t ActStartsDigest(std::span<const uint8_t> encoded);
// The act starts `encoded` holds (acts 2 up, in order, act 2's step states after its start in
// time order), or why they are refused: not act starts, another version, cut short, a digest
// other than `expected_digest`, or a field out of its range.
platform::Result<std::vector<ActStart>> DecodeActStarts(std::span<const uint8_t> encoded,
                                                        uint64_t expected_digest);

}  // namespace app
