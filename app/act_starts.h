#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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

// What the show holds at an act's start, besides the clock's time: the screen, the random
// draws, the music and the tone player, and the newest records (those sounding at a jump's
// target). Taken right after the fade before it, where the show calls Act for the next act.
struct ActStart {
  int act = 1;
  int64_t cycles = 0;
  machine::TextScreen::State screen;
  show::RandomSource random;
  music::SequencerState music;
  machine::TonePlayer::State tones;
  std::array<machine::ToneRecord, kRecentRecords> recent{};
  std::size_t received = 0;
};

// The act starts as bytes, for a host that ships them made beforehand (the page's build): a
// header (a tag, the format's version, the body's length and its digest) and the body. The
// steady show is the same on every run, so a build's act starts are the same everywhere; a
// host built with them takes only bytes whose digest is the one it was built with, so a file
// left from another build, or damaged on the way, is refused rather than shown.
std::vector<uint8_t> EncodeActStarts(std::span<const ActStart> starts);
// The digest the header carries, of an encoding EncodeActStarts made.
uint64_t ActStartsDigest(std::span<const uint8_t> encoded);
// The act starts `encoded` holds (acts 2 up, in order), or why they are refused: not act
// starts, another version, cut short, a digest other than `expected_digest`, or a field out
// of its range.
platform::Result<std::vector<ActStart>> DecodeActStarts(std::span<const uint8_t> encoded,
                                                        uint64_t expected_digest);

}  // namespace app
